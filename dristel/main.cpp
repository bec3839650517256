// dristel: makes a test target by scaling and turning a hyperspectral cube.
#include <cstdio>
#include <cstdlib>

#include "failure.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Something is wrong.\nUse: ./dristel <image.mat> <scale> <angle>\n");
    return kStatusFailure;
  }
  (void)argv;
  std::fprintf(stderr, "dristel: the generator is not built yet\n");
  return 2;
}
