// Writes the MAT 7.3 (HDF5) fixtures of tests/test_matio.cpp. Octave and
// scipy cannot write this version; matio can when built with HDF5, as
// Debian's is. Build and run once from the top of the checkout:
//   g++ -std=c++17 scripts/make_mat73_fixture.cpp $(pkg-config --cflags --libs matio) -o /tmp/make_mat73_fixture
//   /tmp/make_mat73_fixture tests/fixtures
// The files are committed; the tests do not need this program.
#include <matio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool write_variable(mat_t* mat, const char* name, matio_classes class_type, matio_types data_type,
                    std::vector<size_t> dims, void* data) {
  matvar_t* var = Mat_VarCreate(name, class_type, data_type, static_cast<int>(dims.size()), dims.data(), data, 0);
  if (var == nullptr) return false;
  const bool written = Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE) == 0;
  Mat_VarFree(var);
  return written;
}

// The cube of the other fixtures, column-major: 3 rows x 4 columns x 2 bands,
// 10r + c + 0.75 in band 0 and -(100 + 10r + c) - 0.75 in band 1, with 2.9
// at (0, 1, 0) and -2.9 at (2, 3, 1).
std::vector<double> reference_cube() {
  const int rows = 3, cols = 4;
  std::vector<double> data(rows * cols * 2);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      data[r + c * rows] = 10 * r + c + 0.75;
      data[r + c * rows + rows * cols] = -(100 + 10 * r + c) - 0.75;
    }
  }
  data[0 + 1 * rows] = 2.9;
  data[2 + 3 * rows + rows * cols] = -2.9;
  return data;
}

bool write_cube_file(const std::string& path) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
  if (mat == nullptr) return false;
  // "zeta" is written first, but a 7.3 file lists its variables by name,
  // so "alpha", the cube, is the first one a reader meets.
  std::vector<double> other = {7, 7, 7, 7};
  std::vector<double> cube = reference_cube();
  const bool ok = write_variable(mat, "zeta", MAT_C_DOUBLE, MAT_T_DOUBLE, {2, 2}, other.data()) &&
                  write_variable(mat, "alpha", MAT_C_DOUBLE, MAT_T_DOUBLE, {3, 4, 2}, cube.data());
  return Mat_Close(mat) == 0 && ok;
}

bool write_uint16_file(const std::string& path) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
  if (mat == nullptr) return false;
  // 2 rows x 3 columns, column-major: {{65535, 0, 1}, {4000, 3, 12}}.
  std::vector<uint16_t> counts = {65535, 4000, 0, 3, 1, 12};
  const bool ok = write_variable(mat, "counts", MAT_C_UINT16, MAT_T_UINT16, {2, 3}, counts.data());
  return Mat_Close(mat) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FIXTURE_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!write_cube_file(dir + "/matio_v73.mat") || !write_uint16_file(dir + "/matio_v73_uint16.mat")) {
    std::fprintf(stderr, "could not write the MAT 7.3 fixtures\n");
    return 1;
  }
  return 0;
}
