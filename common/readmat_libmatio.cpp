#include "readmat_libmatio.h"

#include <matio.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "failure.h"
#include "output_file.h"

namespace {

// ---------------------------------------------------------------------------
// matio's reports

// matio reports some damage only through its logger and still returns a
// result (a zlib stream that fails to inflate reads as zeros; an HDF5 file
// cut short opens as a file without variables). Its reports are kept off the
// terminal, where the user gets this module's one message instead, and the
// levels seen are remembered so that such a result is refused.
int matio_levels_seen = 0;

void remember_matio_report(int level, char* /*message*/) { matio_levels_seen |= level; }

void listen_to_matio() {
  Mat_LogInitFunc("readmat_libmatio", remember_matio_report);
  matio_levels_seen = 0;
}

constexpr int kMatioFailure = MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL;
constexpr int kMatioTrouble = kMatioFailure | MATIO_LOG_LEVEL_WARNING;

// ---------------------------------------------------------------------------
// Checks on the file and on the first variable, made before anything large
// is allocated

// Deflate cannot compress more than about 1032:1 and no MAT element takes
// less than one byte, so a file holds at most this many samples per byte.
constexpr int64_t kMaxSamplesPerFileByte = 1032;

// Only a regular file with some content can be a MAT file; matio would take
// an empty file or a directory for a version-4 file without variables.
bool regular_file_size(const char* path, int64_t& size) {
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  size = static_cast<int64_t>(info.st_size);
  return true;
}

uint32_t read_word(const unsigned char* bytes, bool big_endian) {
  if (big_endian) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  }
  return static_cast<uint32_t>(bytes[3]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

// A version-5 file is a 128-byte header followed by data elements, the first
// variable first, each led by an 8-byte tag: type and byte count. Sets `end`
// to the offset where the first element ends; false when the file is too
// short to hold its tag.
constexpr int64_t kMat5HeaderBytes = 128;
constexpr int64_t kMat5TagBytes = 8;

bool first_element_end(const char* path, int64_t& end) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char bytes[2 + kMat5TagBytes];  // the endian indicator, then the tag
  const bool read = std::fseek(file, kMat5HeaderBytes - 2, SEEK_SET) == 0 &&
                    std::fread(bytes, 1, sizeof bytes, file) == sizeof bytes;
  std::fclose(file);
  if (!read) return false;
  // The writer stored 'M' 'I' as a 16-bit value: "IM" little-endian, "MI" big-endian.
  const bool big_endian = bytes[0] == 'M' && bytes[1] == 'I';
  const uint32_t type_word = read_word(bytes + 2, big_endian);
  // A small element keeps its data inside the tag.
  const int64_t element_bytes = (type_word >> 16) != 0 ? 0 : read_word(bytes + 6, big_endian);
  end = kMat5HeaderBytes + kMat5TagBytes + element_bytes;
  return true;
}

// matio reads an element cut short without complaint (the missing part reads
// as zeros or garbage), so the first element must end within the file.
bool first_element_fits(const char* path, int64_t file_size) {
  if (file_size == kMat5HeaderBytes) return true;  // a header alone: no variable
  int64_t end = 0;
  return first_element_end(path, end) && end <= file_size;
}

bool has_zero_dimension(const matvar_t* var) {
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] == 0) return true;
  }
  return false;
}

// Every real numeric class is read, logical included (matio gives it the
// class uint8).
bool is_real_numeric(const matvar_t* var) {
  return var->class_type >= MAT_C_DOUBLE && var->class_type <= MAT_C_UINT64 && !var->isComplex;
}

// The number of samples, or -1 when a dimension exceeds the 32-bit range of
// H, V and B or the product overflows.
int64_t checked_sample_count(const matvar_t* var) {
  int64_t count = 1;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (__builtin_mul_overflow(count, static_cast<int64_t>(var->dims[i]), &count)) return -1;
  }
  return count;
}

// Bytes per element of the numeric data types; 0 for any other.
size_t numeric_element_size(matio_types type) {
  switch (type) {
    case MAT_T_INT8:
    case MAT_T_UINT8:
      return 1;
    case MAT_T_INT16:
    case MAT_T_UINT16:
      return 2;
    case MAT_T_INT32:
    case MAT_T_UINT32:
    case MAT_T_SINGLE:
      return 4;
    case MAT_T_DOUBLE:
    case MAT_T_INT64:
    case MAT_T_UINT64:
      return 8;
    default:
      return 0;
  }
}

// The variable read in full must be the one whose header was checked, with
// all of its numeric data present.
bool read_matches_info(const matvar_t* var, const matvar_t* info, int64_t count) {
  if (var->data == nullptr || var->isComplex || var->rank != info->rank) return false;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] != info->dims[i]) return false;
  }
  const size_t element_size = numeric_element_size(var->data_type);
  return element_size != 0 && static_cast<size_t>(var->data_size) == element_size &&
         var->nbytes / element_size >= static_cast<size_t>(count);
}

// ---------------------------------------------------------------------------
// Conversion of the elements to 32-bit samples

// Truncation toward zero; NaN becomes 0 and values beyond the 32-bit range,
// infinities included, saturate, so that no conversion is undefined.
int32_t sample_from_double(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

template <typename T>
int32_t to_sample(T value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if constexpr (std::is_floating_point_v<T>) {
    return sample_from_double(static_cast<double>(value));
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t wide = value;
    return static_cast<int32_t>(wide < kMin ? kMin : wide > kMax ? kMax : wide);
  } else {
    const uint64_t wide = value;
    return static_cast<int32_t>(wide > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(wide));
  }
}

// What the truncation did to a cube, for the warning about fractional data.
struct Truncation {
  bool fraction_lost = false;   // some non-zero value became 0
  bool nonzero_sample = false;  // some sample is not 0
};

// Column-major MAT elements of the current V x H x B into a BV cube.
template <typename T>
Truncation fill_cube(const void* data, int32_t* cube) {
  const T* elements = static_cast<const T*>(data);
  const int64_t rows = V;
  const int64_t cols = H;
  const int64_t bands = B;
  Truncation truncation;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        const T value = elements[r + c * rows + b * rows * cols];
        const int32_t sample = to_sample(value);
        cube[b * rows * cols + r * cols + c] = sample;
        if (sample != 0) {
          truncation.nonzero_sample = true;
        } else if constexpr (std::is_floating_point_v<T>) {
          if (value != 0 && !std::isnan(value)) truncation.fraction_lost = true;
        }
      }
    }
  }
  return truncation;
}

Truncation convert_variable(const matvar_t* var, int32_t* cube) {
  switch (var->data_type) {
    case MAT_T_DOUBLE:
      return fill_cube<double>(var->data, cube);
    case MAT_T_SINGLE:
      return fill_cube<float>(var->data, cube);
    case MAT_T_INT8:
      return fill_cube<int8_t>(var->data, cube);
    case MAT_T_UINT8:
      return fill_cube<uint8_t>(var->data, cube);
    case MAT_T_INT16:
      return fill_cube<int16_t>(var->data, cube);
    case MAT_T_UINT16:
      return fill_cube<uint16_t>(var->data, cube);
    case MAT_T_INT32:
      return fill_cube<int32_t>(var->data, cube);
    case MAT_T_UINT32:
      return fill_cube<uint32_t>(var->data, cube);
    case MAT_T_INT64:
      return fill_cube<int64_t>(var->data, cube);
    case MAT_T_UINT64:
      return fill_cube<uint64_t>(var->data, cube);
    default:  // excluded by read_matches_info
      return Truncation{};
  }
}

// ---------------------------------------------------------------------------
// Import

struct Import {
  mat_t* mat = nullptr;
  matvar_t* info = nullptr;  // the first variable's header
  matvar_t* var = nullptr;   // the same variable read in full
};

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

// ---------------------------------------------------------------------------
// Export

struct Export {
  std::string temp_path;          // the file being written, renamed onto the path when complete
  mat_t* mat = nullptr;
  double* values = nullptr;       // the column-major doubles handed to matio
  int32_t* window_cut = nullptr;  // the window as a BV cube of its own
};

[[noreturn]] void abandon_export(Export& out, const char* message) {
  std::free(out.values);
  std::free(out.window_cut);
  if (out.mat != nullptr) Mat_Close(out.mat);
  discard_output(out.temp_path);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// The file is created under a fresh temporary name beside its final one, so
// that a link planted at the name is never followed and a failed export
// leaves nothing behind.
void create_mat_file(Export& out, const char* path) {
  listen_to_matio();
  if (!reserve_output(path, out.temp_path)) fail_stdout(kStatusFailure, "Error creating MAT file.\n");
  out.mat = Mat_CreateVer(out.temp_path.c_str(), nullptr, MAT_FT_MAT5);
  if (out.mat == nullptr) abandon_export(out, "Error creating MAT file.");
}

// rows x cols x bands, or -1 (which no allocation accepts) when a size is
// negative or the product overflows.
int64_t sample_count(int64_t rows, int64_t cols, int64_t bands) {
  if (rows < 0 || cols < 0 || bands < 0) return -1;
  int64_t count = 0;
  if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, bands, &count)) return -1;
  return count;
}

void allocate_values(Export& out, int64_t count) {
  out.values = zalloc_array<double>(count);
  if (out.values == nullptr) abandon_export(out, "No se ha podido reservar memoria para almacenar los datos.");
}

// A BV cube into column-major doubles: every int32 is exact as a double.
void to_column_major(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, double* values) {
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < cols; ++c) {
        values[r + c * rows + b * rows * cols] = static_cast<double>(cube[b * rows * cols + r * cols + c]);
      }
    }
  }
}

// matio reports success even when the disk fills up under it (its writes go
// unchecked), so the closed file is checked: a complete one ends exactly
// where the tag of its one element says.
bool written_file_is_complete(const std::string& path) {
  int64_t size = 0;
  int64_t end = 0;
  return regular_file_size(path.c_str(), size) && size > kMat5HeaderBytes + kMat5TagBytes &&
         first_element_end(path.c_str(), end) && end == size;
}

// Writes out.values as "Quendarix", closes the file and puts it in place.
// matio refuses to write a variable that a version-5 file cannot hold (4 GiB
// or more); such a failure is reported rather than left as a file without
// the variable.
void write_quendarix(Export& out, const char* path, int64_t rows, int64_t cols, int64_t bands) {
  size_t dims[3] = {static_cast<size_t>(rows), static_cast<size_t>(cols), static_cast<size_t>(bands)};
  matvar_t* var = Mat_VarCreate("Quendarix", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, dims, out.values, 0);
  if (var == nullptr) abandon_export(out, "Error creating variable Quendarix in MAT file.");
  const int written = Mat_VarWrite(out.mat, var, MAT_COMPRESSION_ZLIB);
  Mat_VarFree(var);
  std::free(out.values);
  out.values = nullptr;
  std::free(out.window_cut);
  out.window_cut = nullptr;
  if (written != 0) abandon_export(out, "Error writing variable Quendarix in MAT file.");
  const int closed = Mat_Close(out.mat);
  out.mat = nullptr;
  if (closed != 0 || !written_file_is_complete(out.temp_path)) {
    abandon_export(out, "Error writing variable Quendarix in MAT file.");
  }
  if (!publish_output(out.temp_path, path)) fail_stdout(kStatusFailure, "Error creating MAT file.\n");
}

bool window_inside(const Window& window, int32_t rows, int32_t cols) {
  return 0 <= window.first_col && window.first_col <= window.last_col && window.last_col < cols &&
         0 <= window.first_row && window.first_row <= window.last_row && window.last_row < rows;
}

// Copies the window of every band, one block per row, into a BV cube of h
// rows of w samples.
void cut_window(const int32_t* cube, int64_t rows, int64_t cols, int64_t bands, const Window& window,
                int32_t* cut) {
  const int64_t w = static_cast<int64_t>(window.last_col) - window.first_col + 1;
  const int64_t h = static_cast<int64_t>(window.last_row) - window.first_row + 1;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = window.first_row; r <= window.last_row; ++r) {
      std::memcpy(cut + (b * h + (r - window.first_row)) * w, cube + b * rows * cols + r * cols + window.first_col,
                  static_cast<size_t>(w) * sizeof(int32_t));
    }
  }
}

}  // namespace

int32_t* importMATFile(const char* path) {
  listen_to_matio();
  Import in;
  int64_t file_size = 0;
  if (!regular_file_size(path, file_size)) abandon_import(in, "Error opening MAT file. Maybe the format is wrong.");
  in.mat = Mat_Open(path, MAT_ACC_RDONLY);
  if (in.mat == nullptr || (matio_levels_seen & kMatioFailure) != 0) {
    abandon_import(in, "Error opening MAT file. Maybe the format is wrong.");
  }
  if (Mat_GetVersion(in.mat) == MAT_FT_MAT5 && !first_element_fits(path, file_size)) {
    abandon_import(in, "The MAT file is truncated: its first variable announces more data than the file holds.");
  }

  matio_levels_seen = 0;
  in.info = Mat_VarReadNextInfo(in.mat);
  if (in.info == nullptr && (matio_levels_seen & kMatioFailure) != 0) {
    abandon_import(in, "Error reading the data of the MAT file.");
  }
  if (in.info == nullptr) abandon_import(in, "No se encuentran datos dentro del fichero indicado.");
  if (in.info->rank != 2 && in.info->rank != 3) abandon_import(in, "El número de dimensiones debe ser 2 o 3.");
  if (has_zero_dimension(in.info)) abandon_import(in, "No se encuentran datos dentro del fichero indicado.");
  if (!is_real_numeric(in.info)) {
    abandon_import(in,
                   "The first variable of the MAT file must hold real numbers "
                   "(complex, sparse, character, cell and struct variables are not read).");
  }
  const int64_t count = checked_sample_count(in.info);
  if (count < 0) abandon_import(in, "The cube in the MAT file is too large.");
  if (count / kMaxSamplesPerFileByte > file_size) {
    abandon_import(in, "The MAT file is truncated: its first variable announces more data than the file holds.");
  }
  V = static_cast<int32_t>(in.info->dims[0]);
  H = static_cast<int32_t>(in.info->dims[1]);
  B = in.info->rank == 3 ? static_cast<int32_t>(in.info->dims[2]) : 1;

  matio_levels_seen = 0;
  if (in.info->name != nullptr) in.var = Mat_VarRead(in.mat, in.info->name);
  if (in.var == nullptr || (matio_levels_seen & kMatioTrouble) != 0 || !read_matches_info(in.var, in.info, count)) {
    abandon_import(in, "Error reading the data of the MAT file.");
  }
  int32_t* cube = zalloc_array<int32_t>(count);
  if (cube == nullptr) abandon_import(in, "Not enough memory to hold the cube of the MAT file.");
  const Truncation truncation = convert_variable(in.var, cube);
  release(in);

  // Reflectances stored as fractions in [0, 1] truncate to an all-zero cube;
  // the samples stay as they are, but the user is told why.
  if (truncation.fraction_lost && !truncation.nonzero_sample) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Warning: every sample of %s truncated to 0 (its values lie between -1 and 1); "
                 "scale the data to integers first, e.g. multiply it by 10000.\n",
                 path);
  }
  return cube;
}

void exportMATFile(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands) {
  Export out;
  create_mat_file(out, path);
  allocate_values(out, sample_count(rows, cols, bands));
  to_column_major(cube, rows, cols, bands, out.values);
  write_quendarix(out, path, rows, cols, bands);
}

void exportMATFile_limit(const char* path, const int32_t* cube, int32_t rows, int32_t cols, int32_t bands,
                         const Window& window) {
  // A window reaching outside the cube would be read from outside the array.
  if (!window_inside(window, rows, cols)) {
    fail_stdout(kStatusFailure, "The window to export does not lie inside the cube.\n");
  }
  const int64_t w = static_cast<int64_t>(window.last_col) - window.first_col + 1;
  const int64_t h = static_cast<int64_t>(window.last_row) - window.first_row + 1;
  Export out;
  create_mat_file(out, path);
  const int64_t count = sample_count(h, w, bands);
  allocate_values(out, count);
  out.window_cut = zalloc_array<int32_t>(count);
  if (out.window_cut == nullptr) abandon_export(out, "No se ha podido reservar memoria para almacenar los datos.");
  cut_window(cube, rows, cols, bands, window, out.window_cut);
  to_column_major(out.window_cut, h, w, bands, out.values);
  write_quendarix(out, path, h, w, bands);
}
