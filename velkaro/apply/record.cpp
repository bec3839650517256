/*
 * Turns the JSON text of an earlier run's record into a RunRecord, checking values as they are
 * copied. read_run_record loads the whole file and hands it to parse_run_record, which takes the
 * result first, then the refined values if present, then the reference's size from either the geo
 * part or the inputs. A required member that is absent or of the wrong kind ends the run, so a
 * RunRecord that comes back has its transform and size filled in. The members that tell how window
 * samples were made integers are optional and leave the defaults of RunRecord instead.
 */
#include "record.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "failure.h"

namespace velkaro {

namespace {

using nlohmann::json;

// Being noreturn, it lets the readers below use a value straight after its check, with no else
// branch.
[[noreturn]] void no_transform(const char* path, const std::string& why) {
  fail_stderr(kStatusFailure, "velkaro: the record %s holds no transform: %s\n", path, why.c_str());
}

// `object`.`key` as a finite double; `where` names the object in a complaint.
double finite_number(const json& object, const char* key, const char* where, const char* path) {
  const auto value = object.find(key);
  // The order of the tests matters: the end iterator must not be dereferenced, and get<double>()
  // throws on a string or an object, so the type is known before the value is read.
  if (value == object.end() || !value->is_number() || !std::isfinite(value->get<double>())) {
    no_transform(path, std::string(where) + "." + key + " is missing or not a finite number");
  }
  return value->get<double>();
}

// `object`.`key` as a whole number within the int range.
int whole_number(const json& object, const char* key, const char* where, const char* path) {
  const double value = finite_number(object, key, where, path);
  // The number is read as a double, so 3.0 passes as 3 while 3.5 is refused. The range is tested
  // before the cast below, since converting a double beyond the int range is undefined; 2147483648
  // therefore ends the run with the same message.
  if (value != std::floor(value) || value < INT_MIN || value > INT_MAX) {
    no_transform(path, std::string(where) + "." + key + " is not a whole number");
  }
  return static_cast<int>(value);
}

// The object under `key`, or null when there is none (or it is null);
// anything else is not a transform.
const json* object_member(const json& record, const char* key, const char* path) {
  const auto member = record.find(key);
  if (member == record.end() || member->is_null()) return nullptr;
  if (!member->is_object()) no_transform(path, std::string(key) + " is not an object");
  // The pointer leads into `record` itself, so it holds only as long as the parsed document is
  // alive and unchanged.
  return &*member;
}

// The angle is taken as it stands, in any range; apply_recorded_transform wraps it after reading.
// Shifts must be whole here, so a dy of 3.25 ends the run, though refined_values accepts one.
Trial result_values(const json& result, const char* path) {
  Trial trial;
  trial.candidate = whole_number(result, "peak", "result", path);
  trial.scale = finite_number(result, "scal", "result", path);
  trial.angle = finite_number(result, "rot", "result", path);
  trial.DY = whole_number(result, "dy", "result", path);
  trial.DX = whole_number(result, "dx", "result", path);
  // Shifts and angle may have either sign, but a scale of zero or below describes no usable
  // similarity.
  if (trial.scale <= 0.0) no_transform(path, "result.scal is not positive");
  return trial;
}

// All four similarity values are real numbers here, so fractions of a pixel survive in dy and dx.
// The two flags matter as much as the numbers: apply_recorded_transform resamples with this
// similarity only when both are false, and otherwise falls back on the result values.
RefinedAnswer refined_values(const json& refined, const char* path) {
  RefinedAnswer answer;
  answer.similarity.scale = finite_number(refined, "scal", "refined", path);
  answer.similarity.angle = finite_number(refined, "rot", "refined", path);
  answer.similarity.dy = finite_number(refined, "dy", "refined", path);
  answer.similarity.dx = finite_number(refined, "dx", "refined", path);
  answer.score = finite_number(refined, "score", "refined", path);
  const auto fallback = refined.find("fallback");
  if (fallback == refined.end() || !fallback->is_boolean()) {
    no_transform(path, "refined.fallback is missing or not true or false");
  }
  answer.fallback = fallback->get<bool>();
  // A record without the member (one made by hand) gives its refined values
  // as the answer.
  const auto grid_kept = refined.find("grid_kept");
  // A null counts as missing. Any other type than a boolean is refused rather than ignored,
  // because the flag decides which of the two transforms is applied.
  if (grid_kept != refined.end() && !grid_kept->is_null()) {
    if (!grid_kept->is_boolean()) no_transform(path, "refined.grid_kept is not true or false");
    answer.grid_kept = grid_kept->get<bool>();
  }
  if (answer.similarity.scale <= 0.0) no_transform(path, "refined.scal is not positive");
  return answer;
}

// inputs.reference.rows and .columns, each a whole number from 1.
void reference_size(const json& record, const char* path, RunRecord& out) {
  // Each level is tested with contains() before it is indexed: operator[] on a const json with an
  // absent key is undefined behaviour, not an exception. A gap at either level ends as a null
  // `reference`.
  const json* inputs = record.contains("inputs") && record["inputs"].is_object() ? &record["inputs"] : nullptr;
  const json* reference = inputs != nullptr && inputs->contains("reference") && (*inputs)["reference"].is_object()
                              ? &(*inputs)["reference"]
                              : nullptr;
  // Returns false instead of ending the run, so that every kind of bad size shares the one message
  // below. Unlike whole_number, it wants a JSON integer: 512 passes and 512.0 does not.
  const auto whole_size = [&](const char* key, int32_t& size) {
    if (reference == nullptr) return false;
    const auto value = reference->find(key);
    if (value == reference->end() || !value->is_number_integer() || value->get<int64_t>() < 1 ||
        value->get<int64_t>() > INT32_MAX) {
      return false;
    }
    size = static_cast<int32_t>(value->get<int64_t>());
    return true;
  };
  if (!whole_size("rows", out.reference_rows) || !whole_size("columns", out.reference_cols)) {
    fail_stderr(kStatusFailure,
                "velkaro: the record %s does not give the size of its reference (inputs.reference.rows and "
                "columns)\n",
                path);
  }
}

[[noreturn]] void geo_record_without(const char* path, const char* what) {
  fail_stderr(kStatusFailure, "velkaro: the record %s is of a --geo run but gives no %s; run --geo again\n", path,
              what);
}

// How the --geo run's window samples became integers. Members that are
// missing or not of their type leave the defaults: a record made by hand
// still applies, its factor then found again from the samples.
void window_samples(const json& record, RunRecord& out) {
  const json* inputs = record.contains("inputs") && record["inputs"].is_object() ? &record["inputs"] : nullptr;
  const json* target = inputs != nullptr && inputs->contains("target") && (*inputs)["target"].is_object()
                           ? &(*inputs)["target"]
                           : nullptr;
  if (target != nullptr) {
    const auto scale = target->find("sample_scale");
    // Only a positive factor is stored, so the default 0 keeps meaning "none given", which is how
    // take_window_rule tests it.
    if (scale != target->end() && scale->is_number() && std::isfinite(scale->get<double>()) &&
        scale->get<double>() > 0.0) {
      out.window_sample_scale = scale->get<double>();
    }
    const auto sample_class = target->find("class");
    if (sample_class != target->end() && sample_class->is_string()) out.window_class = sample_class->get<std::string>();
  }
  const auto options = record.find("options");
  if (options != record.end() && options->is_object()) {
    const auto rule = options->find("float_samples");
    // Only the exact text "truncate" sets the flag. If a factor was stored as well,
    // take_window_rule looks at the factor first and the flag has no effect.
    out.window_truncated = rule != options->end() && rule->is_string() && rule->get<std::string>() == "truncate";
  }
}

// A --geo record: the reference's whole grid and affine_map, the map
// between both rasters' map coordinates that --apply applies.
void geo_values(const json& record, const char* path, RunRecord& out) {
  // Indexing a const json needs the key to exist, so this may be called only after
  // contains("geo"), as parse_run_record does. A geo that is null or not an object leaves `grid`
  // null and ends the run at the size check.
  const json& geo = record["geo"];
  const json* grid = geo.is_object() && geo.contains("grid") && geo["grid"].is_object() ? &geo["grid"] : nullptr;
  const auto whole_size = [&](const char* key, int32_t& size) {
    if (grid == nullptr) return false;
    const auto value = grid->find(key);
    if (value == grid->end() || !value->is_number_integer() || value->get<int64_t>() < 1 ||
        value->get<int64_t>() > INT32_MAX) {
      return false;
    }
    size = static_cast<int32_t>(value->get<int64_t>());
    return true;
  };
  if (!whole_size("rows", out.reference_rows) || !whole_size("columns", out.reference_cols)) {
    geo_record_without(path, "geo.grid.rows and columns (the reference's whole grid)");
  }
  const auto map = record.find("affine_map");
  // `complete` also guards both loops, so reading stops at the first bad entry. With
  // [[1,0,5],[0,1]] the second row has size 2, its inner loop is skipped and the run ends; the
  // half-filled affine_map is not used.
  bool complete = map != record.end() && map->is_array() && map->size() == 2;
  for (size_t i = 0; complete && i < 2; ++i) {
    const json& row = (*map)[i];
    complete = row.is_array() && row.size() == 3;
    for (size_t j = 0; complete && j < 3; ++j) {
      complete = row[j].is_number() && std::isfinite(row[j].get<double>());
      if (complete) out.affine_map.m[i][j] = row[j].get<double>();
    }
  }
  if (!complete) geo_record_without(path, "affine_map (two rows of three finite numbers)");
  // The inverse itself is dropped; only whether one exists matters here.
  Affine inverse;
  if (!inverted(out.affine_map, &inverse)) no_transform(path, "affine_map is singular");
  out.geo = true;
  window_samples(record, out);
}

}  // namespace

// `path` serves the messages alone; nothing is opened here. A result is required of --geo records
// too, since its block is printed for them as well.
RunRecord parse_run_record(const std::string& text, const char* path) {
  json record;
  try {
    record = json::parse(text);
  } catch (const json::parse_error& error) {
    fail_stderr(kStatusFailure, "velkaro: the record %s is not JSON (at byte %zu)\n", path, error.byte);
  }
  // Texts such as 7 or [1, 2] are valid JSON and parse, but they have no members to look up.
  if (!record.is_object()) no_transform(path, "it is not a JSON object");
  RunRecord out;
  const json* result = object_member(record, "result", path);
  if (result == nullptr) no_transform(path, "it has no result");
  out.result = result_values(*result, path);
  const json* refined = object_member(record, "refined", path);
  if (refined != nullptr) {
    out.has_refined = true;
    out.refined = refined_values(*refined, path);
  }
  // The presence of the key decides, even when its value is null, so a damaged geo part ends the
  // run instead of being applied as a plain record.
  if (record.contains("geo")) {
    geo_values(record, path, out);
  } else {
    reference_size(record, path, out);
  }
  return out;
}

RunRecord read_run_record(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail_stderr(kStatusFailure, "velkaro: cannot read the record %s: %s\n", path, std::strerror(errno));
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file gives an empty text, which the parser then refuses as not JSON.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) fail_stderr(kStatusFailure, "velkaro: cannot read the record %s: %s\n", path, std::strerror(errno));
  return parse_run_record(text, path);
}

}  // namespace velkaro
