// Comma-separated lists of items as the command line gives them ("1-60,75",
// "400-700,850-900"): each item read by its own reader, the whole text
// refused when one item is not.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace velkaro {

// Reads every item of `text` with `read_item(first, stop, item)` (false for an
// item it refuses; `stop` is the comma after the item or the end) into
// `items`. False, with `problem` set to `empty_problem` for an empty text or
// to the quoted text otherwise, and `items` left empty, when any item fails.
template <typename Item, typename ReadItem>
bool parse_comma_list(const std::string& text, const char* empty_problem, ReadItem read_item, std::vector<Item>& items,
                      std::string& problem) {
  items.clear();
  if (text.empty()) {
    problem = empty_problem;
    return false;
  }
  const char* first = text.c_str();
  const char* const end = first + text.size();
  while (true) {
    const char* stop = std::find(first, end, ',');
    Item item{};
    if (!read_item(first, stop, item)) {
      problem = "'" + text + "'";
      items.clear();
      return false;
    }
    items.push_back(item);
    if (stop == end) return true;
    first = stop + 1;
  }
}

}  // namespace velkaro
