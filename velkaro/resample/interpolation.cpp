/*
 * Provides the callable forms of the inline kernels: bicubica forwards to the implementation that
 * selected names, bilineal to its one shared definition.
 */
#include "interpolation.h"

#include "interpolation_basics.h"
#include "interpolation_kernels.h"
#include "numeric_path.h"
#include "reference/interpolation.h"

namespace velkaro {

cplx bicubica(const cplx* image, int cols, int rows, double x, double y) {
  return selected::bicubica(image, cols, rows, x, y);
}

cplx bilineal(const cplx* image, int cols, int rows, double x, double y) {
  return interpolation_detail::bilineal(image, cols, rows, x, y);
}

}  // namespace velkaro
