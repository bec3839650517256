// A complex sample of velkaro's images: two doubles, real part first.
//
// Images of cplx are flat and row-major: the element at row r, column c of an
// image with w samples per row is at index r*w + c. Image operations take the
// row length first and the number of rows second unless stated otherwise.
#pragma once

namespace velkaro {

struct cplx {
  double re;
  double im;
};

}  // namespace velkaro
