/*
 * Decides whether a cube's doubles outgrow a version-5 file, and writes such a cube through
 * matio's HDF5 writer. The samples are transposed into a buffer of doubles, written to a reserved
 * temporary file, closed, read back and synced, and only then published under the requested path.
 * A failure before that discards the temporary file.
 */
#include "export73.h"

#include <matio.h>

#include <cstdlib>
#include <string>

#include "failure.h"
#include "layout.h"
#include "matio_reports.h"
#include "messages.h"
#include "output_file.h"

namespace mat_internal {

namespace {

// 4293918720 bytes: 536739840 doubles still pass as version 5, one more does not.
constexpr int64_t kVersion5Limit = (int64_t{1} << 32) - (int64_t{1} << 20);

[[noreturn]] void abandon_mat73(const std::string& temp_path, double* values, const char* message) {
  std::free(values);
  if (!temp_path.empty()) discard_output(temp_path);
  fail_stdout(kStatusFailure, "%s\n", message);
}

// matio's HDF5 writer is read back: the file opens and its variable has the
// dimensions written.
bool mat73_file_holds(const std::string& path, const size_t dims[3]) {
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return false;
  matvar_t* info = Mat_VarReadNextInfo(mat);
  const bool holds = info != nullptr && info->rank == 3 && info->dims[0] == dims[0] && info->dims[1] == dims[1] &&
                     info->dims[2] == dims[2];
  if (info != nullptr) Mat_VarFree(info);
  Mat_Close(mat);
  return holds;
}

}  // namespace

bool needs_mat73(int64_t rows, int64_t cols, int64_t bands) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(rows, cols, &bytes) || __builtin_mul_overflow(bytes, bands, &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<int64_t>(sizeof(double)), &bytes)) {
    // An overflowing product is beyond version 5 too; the callers in export.cpp also require a
    // positive sample_count, which keeps such sizes from the unchecked product in export_mat73.
    return true;
  }
  return bytes > kVersion5Limit;
}

void export_mat73(const char* path, const int32_t* cube, int64_t rows, int64_t cols, int64_t bands) {
  listen_to_matio();
  std::string temp_path;
  if (!reserve_output(path, temp_path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
  double* values = zalloc_array<double>(rows * cols * bands);
  if (values == nullptr) abandon_mat73(temp_path, values, kNoMemoryForValues);
  to_column_major(cube, rows, cols, bands, values);
  mat_t* mat = Mat_CreateVer(temp_path.c_str(), nullptr, MAT_FT_MAT73);
  if (mat == nullptr) abandon_mat73(temp_path, values, kCannotCreate);
  size_t dims[3] = {static_cast<size_t>(rows), static_cast<size_t>(cols), static_cast<size_t>(bands)};
  matvar_t* var = Mat_VarCreate("Quendarix", MAT_C_DOUBLE, MAT_T_DOUBLE, 3, dims, values, MAT_F_DONT_COPY_DATA);
  const int written = var != nullptr ? Mat_VarWrite(mat, var, MAT_COMPRESSION_ZLIB) : -1;
  if (var != nullptr) Mat_VarFree(var);
  // With MAT_F_DONT_COPY_DATA the buffer stays ours, so it is freed once nothing writes from it;
  // the failure call below passes nullptr to avoid a second free.
  std::free(values);
  const int closed = Mat_Close(mat);
  // The order matters: the read-back needs a closed file, and the sync must precede publishing.
  if (written != 0 || closed != 0 || matio_reported(kMatioFailure) || !mat73_file_holds(temp_path, dims) ||
      !sync_file(temp_path)) {
    abandon_mat73(temp_path, nullptr, kCannotWriteVariable);
  }
  if (!publish_output(temp_path, path)) fail_stdout(kStatusFailure, "%s\n", kCannotCreate);
}

}  // namespace mat_internal
