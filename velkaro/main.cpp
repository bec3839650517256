// velkaro: registers a target hyperspectral cube onto a reference cube.
#include <cstdio>
#include <cstdlib>

#include "cube.h"
#include "failure.h"

namespace {

[[noreturn]] void exit_with_help() {
  std::printf("Something is wrong.\nUse: ./velkaro <reference_image.mat> <target_image.mat>\n");
  std::exit(kStatusFailure);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) exit_with_help();
  (void)argv;
  H = 0;
  V = 0;
  B = 0;
  std::fprintf(stderr, "velkaro: registration is not built yet\n");
  return 2;
}
