// The parts of a file's name that the formats look at.
#pragma once

#include <string>

namespace formats {

// The extension with its dot ("x/a.hdr" gives ".hdr"), or "" when the last
// name has none.
inline std::string extension_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

inline std::string without_extension(const std::string& path) {
  return path.substr(0, path.size() - extension_of(path).size());
}

inline std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace formats
