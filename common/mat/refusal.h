// What the import refuses, and with which message.
#pragma once

#include <matio.h>

#include <cstdint>

#include "v5_stream.h"

namespace mat_internal {

// Why the first variable, as its header describes it, cannot be read, or
// nullptr when it can; `count` receives its number of samples.
const char* header_refusal(const matvar_t* info, int64_t file_size, int64_t* count);

// Why a walk of the first element refuses it, or nullptr when the element
// is sound (or its samples are left to matio).
const char* element_refusal(ElementCheck check);

// The variable read in full must be the one whose header was checked, with
// all of its numeric data present.
bool read_matches_info(const matvar_t* var, const matvar_t* info, int64_t count);

}  // namespace mat_internal
