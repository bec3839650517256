// matio's reports, kept off the terminal.
//
// matio reports some damage only through its logger and still returns a
// result (a zlib stream that fails to inflate reads as zeros; an HDF5 file
// cut short opens as a file without variables). Its reports are kept off the
// terminal, where the user gets this module's one message instead, and the
// levels seen are remembered so that such a result is refused.
#pragma once

#include <matio.h>

namespace mat_internal {

constexpr int kMatioFailure = MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL;
constexpr int kMatioTrouble = kMatioFailure | MATIO_LOG_LEVEL_WARNING;

// Takes over matio's logger and forgets the levels seen so far.
void listen_to_matio();
// Forgets the levels seen so far, before a call whose reports are to be told apart.
void forget_matio_reports();
// Whether matio reported at any of `levels` since they were last forgotten.
bool matio_reported(int levels);

}  // namespace mat_internal
