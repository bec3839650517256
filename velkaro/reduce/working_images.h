// Square power-of-two complex working images built from two reduced cubes.
#pragma once

#include <cstdint>

#include "cplx.h"
#include "reduced_cube.h"

namespace velkaro {

// From two PV reduced cubes of the current size, builds two blocks of eight
// a x a planes (a = 2^k, the smallest power of two not below the longer
// side), plane p holding component p centred on the first pixel's background.
void inicia_complex(const int32_t* reference_cube, const int32_t* target_cube, cplx** reference_planes,
                    cplx** target_planes, int* k);

// The working images of a run: eight a x a planes of each reduced cube, freed
// with this object.
struct WorkingImages {
  cplx* reference = nullptr;
  cplx* target = nullptr;
  int k = 0;  // the side a is 2^k

  WorkingImages() = default;
  ~WorkingImages();
  WorkingImages(const WorkingImages&) = delete;
  WorkingImages& operator=(const WorkingImages&) = delete;
  int side() const { return 1 << k; }
  // Gives the planes of components 1 on back to the system, once only the
  // planes of component 0 are read (as by the verification).
  void release_later_planes();
};

// The side of the working images of the dimensions in force: the smallest
// power of two not below the longer side.
int working_side();

// Reads the two reduced cubes back and builds their working images; the
// cubes are freed once laid. The reference's header must equal the dimensions
// in force, and the target's image is pasted centred into them. A `factor`
// above 1 (decimate.h) lays the components averaged down by it, on the
// working side of the coarse image.
void read_working_images(const char* reference_raw_path, const char* target_raw_path, WorkingImages& images,
                         int factor = 1);
// As read_working_images, from the reduced cubes in hand: the same checks,
// messages and images as reading their files back.
void working_images_from(const ReducedCube& reference, const ReducedCube& target, WorkingImages& images,
                         int factor = 1);

}  // namespace velkaro
