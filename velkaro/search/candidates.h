// The rotation-scale candidates: the peaks of the sum of the phase-correlation
// surfaces of the log-polar maps of the eight components of both images.
#pragma once

#include <cstdint>
#include <vector>

#include "cplx.h"

namespace velkaro {

// One rotation-scale candidate: its scale, and the angle (degrees) of its
// first trial; the magnitude spectrum cannot tell that angle from the same
// angle plus 180, which the second trial takes.
struct Candidate {
  double scale;
  double angle;
};

// The candidates of two blocks of eight a x a planes (a >= 4), from the
// highest entry of the sum surface down: 50, or every entry of a surface that
// has fewer.
std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a);
// As above with `count` (>= 1) candidates in place of 50.
std::vector<Candidate> find_candidates(const cplx* reference_planes, const cplx* target_planes, int a, int count);
// The same candidates where only the first plane of each block is needed
// afterwards (as by the verification): the planes of components 1 to 7 hold
// the maps' work and are left holding other values, so that the maps run
// side by side, each on one thread, holding beside the blocks no more than
// the verification's planes.
std::vector<Candidate> find_candidates_in_planes(cplx* reference_planes, cplx* target_planes, int a, int count);

// The entries of the sum surface of working side a: (a/2)^2.
int64_t surface_entries(int a);

// Sorts values[left..right] ascending by real part (two-pointer partition
// exchange, not stable), applying every exchange to indices as well.
void quicksort(cplx* values, int* indices, int left, int right);

// The indices of the `count` highest entries of `values` (m of them; all of
// them when fewer), the highest first: the last `count` indices, read
// backwards, of quicksort over the whole surface. Where those entries are
// NaN-free, distinct and above every other entry, no sort can order them
// otherwise, and they are selected on the threads without sorting the rest;
// anywhere else the surface is sorted (and left sorted) by quicksort, with
// `indices` (room for m) as its index list.
std::vector<int> strongest_entries(cplx* values, int* indices, int64_t m, int count);

// The scale of row `row` of a surface of n rows, `tab` holding the maps'
// radii: rows in the upper half stand for a negative shift along the radius
// axis, that is for scales below 1.
double candidate_scale(const double* tab, int row, int n);
// A correlation peak at t within a side of a means the warped target's
// content lies t samples further down (right) than the reference's,
// cyclically: the shift is -t up to half the side and a - t beyond it.
int shift_from_peak(int t, int a);
// An angle of a trial, below 540 (a candidate's plus 180), brought below 360.
double wrapped_angle(double angle);

}  // namespace velkaro
