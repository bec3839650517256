// dristel: makes a test target by scaling and turning a hyperspectral cube.
#include <cstdio>
#include <cstdlib>

#include "failure.h"
#include "generator.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::printf("Something is wrong.\nUse: ./dristel <image.mat> <scale> <angle>\n");
    return kStatusFailure;
  }
  dristel::run_generator(argv[1], argv[2], argv[3]);
  return 0;
}
