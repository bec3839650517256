// The registered cube: the target laid into the reference frame, every band
// turned, scaled and shifted by the search's result, with previews of band 0.
#pragma once

namespace velkaro {

void assemble_registered_cube(const char* reference_mat_path, const char* target_mat_path, double scale,
                              double angle, int DY, int DX);

}  // namespace velkaro
