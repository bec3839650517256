// importMATFile: the checks on the file, the reading of its first variable
// and the warning about fractional data, in this order.
#include <matio.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "direct_read.h"
#include "element_walk.h"
#include "failure.h"
#include "float_samples.h"
#include "fractional_warning.h"
#include "import73.h"
#include "layout.h"
#include "matio_reports.h"
#include "memory_budget.h"
#include "messages.h"
#include "probe.h"
#include "readmat_libmatio.h"
#include "refusal.h"
#include "samples.h"
#include "scaled_import.h"

namespace mat_internal {

namespace {

// velkaro reads each input more than once; the warning is given once. Two
// inputs may be read at once.
bool first_warning_about(const char* path) {
  static std::mutex guard;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(guard);
  return warned.insert(path).second;
}

// The warning now, or through `held` when the caller tells it later.
void warn_or_hold(const char* path, const Truncation& truncation, std::string* held) {
  if (truncation.fraction_lost && !truncation.nonzero_sample && first_warning_about(path)) {
    char text[4096];
    std::snprintf(text, sizeof text, kAllZeroWarning, path);
    if (held != nullptr) {
      *held = text;
      return;
    }
    std::fflush(stdout);
    std::fputs(text, stderr);
  }
}

}  // namespace

// Reflectances stored as fractions in [0, 1] truncate to an all-zero cube;
// the samples stay as they are, but the user is told why.
void warn_if_all_truncated_to_zero(const char* path, const Truncation& truncation) {
  warn_or_hold(path, truncation, nullptr);
}

namespace {

struct Import {
  mat_t* mat = nullptr;
  matvar_t* info = nullptr;  // the first variable's header
  matvar_t* var = nullptr;   // the same variable read in full
  // False where a 7.3 file's trial read only the layout of its chunks: a
  // read of the whole variable through matio is tried first.
  bool whole_read_tried = true;
};

enum class ReadPath { kThroughMatio, kDirectWherePossible };

void release(Import& in) {
  if (in.var != nullptr) Mat_VarFree(in.var);
  if (in.info != nullptr) Mat_VarFree(in.info);
  if (in.mat != nullptr) Mat_Close(in.mat);
  in = Import{};
}

[[noreturn]] void abandon_import(Import& in, const char* message) {
  release(in);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// Ends the import unless the walk found the first element sound (or left
// its samples to matio).
void refuse_unsound(Import& in, ElementCheck check) {
  if (const char* refusal = element_refusal(check)) abandon_import(in, refusal);
}

bool is_version5(const Import& in) { return Mat_GetVersion(in.mat) == MAT_FT_MAT5; }

// Refuses, before matio opens the file, what matio would misread or not
// survive.
void refuse_before_opening(Import& in, const char* path, int64_t file_size, ReadPath read_path) {
  const unsigned version = header_version(path);
  if (version == 0 && !v4_name_fits(path, file_size)) abandon_import(in, kCannotOpen);
  if (version != kVersion73) return;
  const Mat73Trial trial = try_mat73_read(path, file_size, read_path == ReadPath::kDirectWherePossible);
  if (trial == Mat73Trial::kCrashes) abandon_import(in, kCannotRead);
  in.whole_read_tried = trial == Mat73Trial::kWholeReadSurvives;
}

// Opens the file and reads the first variable's header into `in`, refusing
// everything that the header shows to be unreadable; returns the number of
// samples.
int64_t open_first_variable(Import& in, const char* path, ReadPath read_path) {
  int64_t file_size = 0;
  if (!regular_file_size(path, file_size)) abandon_import(in, kCannotOpen);
  refuse_before_opening(in, path, file_size, read_path);
  in.mat = Mat_Open(path, MAT_ACC_RDONLY);
  if (in.mat == nullptr || matio_reported(kMatioFailure)) abandon_import(in, kCannotOpen);
  if (is_version5(in) && !first_element_fits(path, file_size)) abandon_import(in, kTruncated);

  // Only a header: no variable, which matio reports below.
  if (is_version5(in) && file_size > kMat5HeaderBytes) refuse_unsound(in, check_first_element(path, -1));

  forget_matio_reports();
  in.info = Mat_VarReadNextInfo(in.mat);
  if (in.info == nullptr && matio_reported(kMatioFailure)) abandon_import(in, kCannotRead);
  if (in.info == nullptr) abandon_import(in, kNoData);
  int64_t count = 0;
  if (const char* refusal = header_refusal(in.info, file_size, &count)) abandon_import(in, refusal);
  return count;
}

CubeDimensions dimensions_of(const matvar_t* info) {
  return CubeDimensions{static_cast<int32_t>(info->dims[0]), static_cast<int32_t>(info->dims[1]),
                        info->rank == 3 ? static_cast<int32_t>(info->dims[2]) : 1};
}

// The data type is numeric: read_matches_info checked it.
Truncation convert_variable(const matvar_t* var, const CubeDimensions& size, int32_t* cube) {
  Truncation truncation;
  with_numeric_type(var->data_type, [&](auto element) {
    truncation = fill_cube<decltype(element)>(var->data, size.rows, size.cols, size.bands, cube);
  });
  return truncation;
}

// A cube beyond what the process may still allocate (under a memory limit, or on a machine whose memory runs short)
// is told as such before a reader fails half way with a reading error.
void refuse_what_cannot_fit(Import& in, int64_t count, int64_t bytes_per_sample) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(count, bytes_per_sample, &bytes) || !fits_memory_budget(bytes)) {
    abandon_import(in, kNoMemoryForCube);
  }
}

// The variable whose header `in` holds, read whole by matio into in.var
// once the file's checks pass, and the cube its conversion goes to. matio
// holds the stored samples while the cube (4 bytes a sample) and what the
// conversion keeps beside it (`kept_bytes` a sample) are filled. (A cube that
// the one-pass read could not allocate comes here too, and is refused here,
// after the checks of the file.)
int32_t* read_whole_variable(Import& in, const char* path, int64_t count, int64_t kept_bytes, CubeDimensions& size) {
  if (is_version5(in)) refuse_unsound(in, check_first_element(path, count));
  size = dimensions_of(in.info);
  refuse_what_cannot_fit(in, count, static_cast<int64_t>(Mat_SizeOfClass(in.info->class_type)) + 4 + kept_bytes);
  int64_t file_size = 0;
  if (!in.whole_read_tried &&
      (!regular_file_size(path, file_size) || try_mat73_read(path, file_size, false) == Mat73Trial::kCrashes)) {
    abandon_import(in, kCannotRead);
  }
  forget_matio_reports();
  if (in.info->name != nullptr) in.var = Mat_VarRead(in.mat, in.info->name);
  if (in.var == nullptr || matio_reported(kMatioTrouble) || !read_matches_info(in.var, in.info, count)) {
    abandon_import(in, kCannotRead);
  }
  int32_t* cube = zalloc_array<int32_t>(count);
  if (cube == nullptr) abandon_import(in, kNoMemoryForCube);
  return cube;
}

// The samples of the variable whose header `in` holds, read by matio.
int32_t* read_through_matio(Import& in, const char* path, int64_t count, Truncation& truncation,
                            CubeDimensions& size) {
  int32_t* cube = read_whole_variable(in, path, count, 0, size);
  truncation = convert_variable(in.var, size, cube);
  return cube;
}

// The samples read by the walk of a compressed version-5 element, or
// nullptr when the walk left them to matio; with `own_type`, those of an 8-
// or 16-bit integer class stored in its type stay in it.
void* read_in_walk(Import& in, const char* path, int64_t count, Truncation& truncation, CubeDimensions& size,
                   CubeSampleType* own_type) {
  // matio cannot read a variable without a name; its refusal stays its own.
  if (!is_version5(in) || in.info->name == nullptr) return nullptr;
  DirectRead direct;
  direct.rows = static_cast<int64_t>(in.info->dims[0]);
  direct.cols = static_cast<int64_t>(in.info->dims[1]);
  direct.bands = in.info->rank == 3 ? static_cast<int64_t>(in.info->dims[2]) : 1;
  direct.array_class = in.info->class_type;
  direct.own_type_allowed = own_type != nullptr;
  refuse_unsound(in, check_first_element(path, count, &direct));
  if (direct.cube == nullptr) return nullptr;
  size = dimensions_of(in.info);
  truncation = direct.truncation;
  if (own_type != nullptr) *own_type = direct.type;
  return direct.cube;
}

// The samples of a 7.3 variable read chunk by chunk on the threads, or
// nullptr when the variable is left to matio; with `own_type`, those of an 8-
// or 16-bit integer class stay in its type (read_mat73_chunks).
void* read_in_chunks(const Import& in, const char* path, Truncation& truncation, CubeDimensions& size,
                     CubeSampleType* own_type) {
  if (Mat_GetVersion(in.mat) != MAT_FT_MAT73 || in.info->name == nullptr || in.info->isComplex) return nullptr;
  const int64_t bands = in.info->rank == 3 ? static_cast<int64_t>(in.info->dims[2]) : 1;
  void* cube = read_mat73_chunks(path, in.info->name, in.info->class_type, static_cast<int64_t>(in.info->dims[0]),
                                 static_cast<int64_t>(in.info->dims[1]), bands, truncation, own_type);
  if (cube != nullptr) size = dimensions_of(in.info);
  return cube;
}

std::string& last_class_name() {
  static std::string name;
  return name;
}

const char* class_name(const matvar_t* info) {
  if (info->isLogical) return "logical";
  switch (info->class_type) {
    case MAT_C_DOUBLE: return "double";
    case MAT_C_SINGLE: return "single";
    case MAT_C_INT8: return "int8";
    case MAT_C_UINT8: return "uint8";
    case MAT_C_INT16: return "int16";
    case MAT_C_UINT16: return "uint16";
    case MAT_C_INT32: return "int32";
    case MAT_C_UINT32: return "uint32";
    case MAT_C_INT64: return "int64";
    case MAT_C_UINT64: return "uint64";
    default: return "";
  }
}

bool scaled_under_the_rule(const matvar_t* info) {
  return float_samples::rule_for_mat_files() == float_samples::Rule::kScale &&
         (info->class_type == MAT_C_DOUBLE || info->class_type == MAT_C_SINGLE);
}

// A single or double variable under the scale rule, read by matio (the
// survey needs every sample before the first is converted) and scaled.
int32_t* read_scaled_through_matio(Import& in, const char* path, int64_t count, CubeDimensions& size) {
  // Beside the cube, at most a byte a sample of no-data mask.
  int32_t* cube = read_whole_variable(in, path, count, 1, size);
  // The data type is numeric: read_matches_info checked it.
  last_scaled_mat_cube() = scale_variable(in.var->data, in.var->data_type, in.info->class_type == MAT_C_SINGLE,
                                          size.rows, size.cols, size.bands, cube);
  return cube;
}

// A read beside the main flow (`held_warning` given) leaves the class name of
// the last import alone and gives it in `held_class`. With `own_type`, the
// samples may stay in their stored type, which *own_type then tells;
// otherwise they are 32-bit.
void* import_mat_file(const char* path, ReadPath read_path, CubeDimensions& size, std::string* held_warning,
                      std::string* held_class = nullptr, CubeSampleType* own_type = nullptr) {
  if (own_type != nullptr) *own_type = CubeSampleType::kInt32;
  listen_to_matio();
  Import in;
  const int64_t count = open_first_variable(in, path, read_path);
  (held_class != nullptr ? *held_class : last_class_name()) = class_name(in.info);
  const bool scaled = scaled_under_the_rule(in.info);
  // The scaling's mask and factor go with the main flow's read: a read
  // beside it leaves such a variable to be read in turn.
  if (scaled && held_warning != nullptr) {
    release(in);
    return nullptr;
  }
  if (held_warning == nullptr) last_scaled_mat_cube() = ScaledMatCube();
  if (scaled) {
    int32_t* cube = read_scaled_through_matio(in, path, count, size);
    release(in);
    return cube;
  }
  Truncation truncation;
  void* cube = nullptr;
  if (read_path == ReadPath::kDirectWherePossible) cube = read_in_walk(in, path, count, truncation, size, own_type);
  if (cube == nullptr && read_path == ReadPath::kDirectWherePossible) {
    cube = read_in_chunks(in, path, truncation, size, own_type);
  }
  if (cube == nullptr) cube = read_through_matio(in, path, count, truncation, size);
  release(in);
  warn_or_hold(path, truncation, held_warning);
  return cube;
}

void* import_setting_dimensions(const char* path, ReadPath read_path, CubeSampleType* own_type = nullptr) {
  CubeDimensions size;
  void* cube = import_mat_file(path, read_path, size, nullptr, nullptr, own_type);
  V = size.rows;
  H = size.cols;
  B = size.bands;
  return cube;
}

int32_t* import_samples_setting_dimensions(const char* path, ReadPath read_path) {
  return static_cast<int32_t*>(import_setting_dimensions(path, read_path));
}

}  // namespace
}  // namespace mat_internal

// The straightforward build reads every file through matio.
int32_t* importMATFile(const char* path) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return mat_internal::import_samples_setting_dimensions(path, mat_internal::ReadPath::kThroughMatio);
#else
  return mat_internal::import_samples_setting_dimensions(path, mat_internal::ReadPath::kDirectWherePossible);
#endif
}

void* importMATFile_in_own_type(const char* path, CubeSampleType& type) {
#if defined(VELKARO_STRAIGHTFORWARD)
  type = CubeSampleType::kInt32;
  return mat_internal::import_samples_setting_dimensions(path, mat_internal::ReadPath::kThroughMatio);
#else
  return mat_internal::import_setting_dimensions(path, mat_internal::ReadPath::kDirectWherePossible, &type);
#endif
}

int32_t* importMATFile_detached(const char* path, CubeDimensions& size, std::string& warning,
                                std::string& class_name) {
#if defined(VELKARO_STRAIGHTFORWARD)
  return static_cast<int32_t*>(
      mat_internal::import_mat_file(path, mat_internal::ReadPath::kThroughMatio, size, &warning, &class_name));
#else
  return static_cast<int32_t*>(mat_internal::import_mat_file(path, mat_internal::ReadPath::kDirectWherePossible,
                                                             size, &warning, &class_name));
#endif
}

const char* imported_class_name() { return mat_internal::last_class_name().c_str(); }

void note_imported_class_name(const char* name) { mat_internal::last_class_name() = name; }

namespace mat_import_detail {

int32_t* import_through_matio(const char* path) {
  return mat_internal::import_samples_setting_dimensions(path, mat_internal::ReadPath::kThroughMatio);
}

}  // namespace mat_import_detail
