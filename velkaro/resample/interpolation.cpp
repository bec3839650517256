#include "interpolation.h"

#include "interpolation_kernels.h"
#include "reference/interpolation.h"

namespace velkaro {

#if defined(VELKARO_STRAIGHTFORWARD)

cplx bicubica(const cplx* image, int cols, int rows, double x, double y) {
  return reference::bicubica(image, cols, rows, x, y);
}
cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
  return reference::bilineal(image, cols, rows, x, y);
}

#else

cplx bicubica(const cplx* image, int cols, int rows, double x, double y) {
  return fast::bicubica(image, cols, rows, x, y);
}
cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
  return fast::bilineal(image, cols, rows, x, y);
}

#endif

// The kernels that no stage calls keep their straightforward form.
cplx bilineal_alt(const cplx* image, int cols, int rows, double x, double y) {
  return reference::bilineal_alt(image, cols, rows, x, y);
}
cplx bicercana(const cplx* image, int cols, int rows, double x, double y) {
  return reference::bicercana(image, cols, rows, x, y);
}

}  // namespace velkaro
