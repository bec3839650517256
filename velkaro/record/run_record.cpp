#include "run_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "affine.h"
#include "cube.h"
#include "cube_file.h"
#include "failure.h"
#include "output_file.h"
#include "raster_metadata.h"
#include "readmat_libmatio.h"
#include "stage_clock.h"
#include "work_directory.h"

namespace velkaro {

namespace {

// ordered_json keeps the members in the order a reader expects them.
using Json = nlohmann::ordered_json;

// The window of the reference's grid a --geo run registers on.
struct GeoWindowRecord {
  bool active = false;
  int32_t row0 = 0;
  int32_t col0 = 0;
  bool same_projection = false;
};

struct RecordInProgress {
  bool active = false;
  std::string path;
  Json record;
  GeoWindowRecord geo;
};

RecordInProgress& the_record() {
  static RecordInProgress record;
  return record;
}

std::string current_directory() {
  std::string directory(4096, '\0');
  if (getcwd(&directory[0], directory.size()) == nullptr) return std::string();
  directory.resize(std::strlen(directory.c_str()));
  return directory;
}

// A band list as the command line writes it ("1-60,75"); "" for every band.
std::string band_list_text(const std::vector<BandRun>& runs) {
  std::string text;
  for (const BandRun& run : runs) {
    if (!text.empty()) text += ',';
    text += std::to_string(run.first);
    if (run.last != run.first) text += '-' + std::to_string(run.last);
  }
  return text;
}

Json options_record(const RunOptions& options) {
  Json record;
  record["candidates"] = options.candidates;
  record["refine"] = options.refine;
  if (options.search_side > 0) record["search_side"] = options.search_side;
  record["workdir"] = options.workdir.empty() ? std::string(kDefaultWorkDirectory) : options.workdir;
  record["json"] = options.json_path;
  record["output"] = options.output_path;
  if (!options.quicklook_path.empty()) record["quicklook"] = options.quicklook_path;
  record["cross_sensor"] = options.cross_sensor;
  if (!options.reference_bands.empty()) record["ref_bands"] = band_list_text(options.reference_bands);
  if (!options.target_bands.empty()) record["tgt_bands"] = band_list_text(options.target_bands);
  if (options.reference_wavelengths.given()) record["ref_wavelengths"] = options.reference_wavelengths.text;
  if (options.target_wavelengths.given()) record["tgt_wavelengths"] = options.target_wavelengths.text;
  if (!options.apply_record.empty()) record["apply"] = options.apply_record;
  if (options.parallel_reduction) record["parallel_reduction"] = true;
  if (options.float_samples != FloatSamplesChoice::kDefault) {
    record["float_samples"] = options.float_samples == FloatSamplesChoice::kScale ? "scale" : "truncate";
  }
  return record;
}

Json stages_record() {
  Json stages = Json::object();
  for (const auto& stage : stage_seconds()) stages[stage.first] = stage.second;
  stages["total"] = run_seconds();
  return stages;
}

// The record as it stands, with the run's end: its status, the message of a
// failure, the stage times.
std::string record_text(int status, const char* message) {
  Json record = the_record().record;
  record["status"] = status;
  if (message != nullptr) record["message"] = message;
  record["stages"] = stages_record();
  // A path or message that is not UTF-8 (a file name in another encoding)
  // has its stray bytes replaced rather than refused.
  return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// False with errno set when the record could not be written whole.
bool write_record(const std::string& path, const std::string& text) {
  OutputFile out;
  if (!open_output(out, path.c_str())) return false;
  if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size()) {
    const int saved_errno = errno;
    close_output(out);
    errno = saved_errno;
    return false;
  }
  return close_output(out, Durability::kSynced);
}

// The record with the run's end written to its path; false with errno set
// when it could not be.
bool record_written(int status, const char* message) {
  try {
    return write_record(the_record().path, record_text(status, message));
  } catch (const std::exception&) {  // no memory left for the record's text
    errno = ENOMEM;
    return false;
  }
}

// The failure helpers' hook: the record with the failure's status and
// message. The failure stays the one reported: a record that cannot be
// written is told on standard error, the status unchanged.
void record_failure(int status, const char* message) {
  if (!record_written(status, message)) {
    std::fprintf(stderr, "velkaro: cannot write the record %s: %s\n", the_record().path.c_str(),
                 std::strerror(errno));
  }
}

Json matrix_record(const Affine& affine) {
  return Json::array({Json::array({affine.m[0][0], affine.m[0][1], affine.m[0][2]}),
                      Json::array({affine.m[1][0], affine.m[1][1], affine.m[1][2]})});
}

// Both grids in one projection; a raster without a projection or either
// input without a geotransform (a MAT file) has no map coordinates to give.
bool share_map_coordinates(const formats::RasterMetadata& reference, const formats::RasterMetadata& target) {
  return reference.has_geotransform && target.has_geotransform && !reference.projection.empty() &&
         reference.projection == target.projection;
}

Json map_record(const Affine& pixel, const char* reference_path, const char* target_path) {
  const formats::RasterMetadata reference = formats::read_raster_metadata(reference_path);
  if (!reference.has_geotransform) return nullptr;
  const formats::RasterMetadata target = formats::read_raster_metadata(target_path);
  Affine map;
  if (!share_map_coordinates(reference, target) ||
      !affine_map(pixel, reference.geotransform, target.geotransform, &map)) {
    return nullptr;
  }
  return matrix_record(map);
}

}  // namespace

void start_run_record(const RunOptions& options) {
  if (options.json_path.empty()) return;
  RecordInProgress& run = the_record();
  run.active = true;
  run.path = options.json_path;
  Json& record = run.record;
  record["program"] = "velkaro";
  record["version"] = VELKARO_VERSION;
  record["directory"] = current_directory();
  record["inputs"]["reference"]["path"] = options.reference_path;
  record["inputs"]["target"]["path"] = options.target_path;
  record["options"] = options_record(options);
  set_failure_hook(record_failure);
}

void record_input(InputRole role, const char* path) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  Json& input = run.record["inputs"][role == InputRole::kReference ? "reference" : "target"];
  // Under --geo the file read is the window's, made from the command line's, whose path stays.
  if (!run.geo.active) input["path"] = path;
  input["rows"] = V;
  input["columns"] = H;
  input["bands"] = B;
  input["class"] = imported_class_name();
  const double scale = cube_sample_scale(path);
  if (scale > 0.0) {
    input["sample_scale"] = scale;
    input["outliers_as_no_data"] = cube_outliers_as_no_data(path);
  }
}

void record_output_sample_scale(double factor) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  Json& input = run.record["inputs"]["target"];
  if (factor > 0.0) {
    input["sample_scale"] = factor;
  } else {
    input.erase("sample_scale");
  }
}

void record_reduced_bands(InputRole role, const std::vector<int32_t>& indices) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  Json& input = run.record["inputs"][role == InputRole::kReference ? "reference" : "target"];
  input["reduced_bands"] = band_list_text(band_runs(indices));
}

void record_candidates(int count) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  run.record["options"]["candidates"] = count;
}

void record_result(int peak, double scale, double angle, int dy, int dx) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  run.record["result"] = Json{{"peak", peak}, {"scal", scale}, {"rot", angle}, {"dy", dy}, {"dx", dx}};
}

void record_refined(double scale, double angle, double dy, double dx, double score, bool fallback, bool grid_kept) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  run.record["refined"] = Json{{"scal", scale}, {"rot", angle},         {"dy", dy},
                               {"dx", dx},      {"score", score},     {"fallback", fallback},
                               {"grid_kept", grid_kept}};
}

void record_registered_map(const WarpFrame& frame, const Similarity& similarity, RegisteredAnswer answer,
                           const char* reference_path, const char* target_path) {
  RecordInProgress& run = the_record();
  const Affine pixel = affine_pixel(frame, similarity);
  remember_registered_pixel_map(pixel);
  if (!run.active) return;
  run.record["affine_answer"] = answer == RegisteredAnswer::kRefined ? "refined" : "grid";
  // A --geo run's maps run from the reference's whole grid to the original
  // target, which its output gives (record_geo_maps) once they are composed.
  if (run.geo.active) return;
  run.record["affine_pixel"] = matrix_record(pixel);
  run.record["affine_map"] = map_record(pixel, reference_path, target_path);
}

void record_geo_maps(const Affine& map, const Affine* pixel, double pixel_fit_deviation) {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  run.record["affine_map"] = matrix_record(map);
  run.record["affine_pixel"] = pixel != nullptr ? matrix_record(*pixel) : Json(nullptr);
  run.record["affine_pixel_deviation"] = pixel_fit_deviation;
}

void record_geo_window(int32_t row0, int32_t col0, int32_t rows, int32_t cols, bool same_projection,
                       int32_t grid_rows, int32_t grid_cols) {
  RecordInProgress& run = the_record();
  run.geo = GeoWindowRecord{true, row0, col0, same_projection};
  if (!run.active) return;
  run.record["geo"] = Json{{"window", Json{{"row", row0}, {"column", col0}, {"rows", rows}, {"columns", cols}}},
                           {"same_projection", same_projection},
                           {"grid", Json{{"rows", grid_rows}, {"columns", grid_cols}}}};
}

void finish_run_record() {
  RecordInProgress& run = the_record();
  if (!run.active) return;
  set_failure_hook(nullptr);
  if (!record_written(0, nullptr)) {
    fail_stderr(kStatusFailure, "velkaro: cannot write the record %s: %s\n", run.path.c_str(), std::strerror(errno));
  }
}

}  // namespace velkaro
