#include "refusal.h"

#include <limits>

#include "messages.h"
#include "samples.h"

namespace mat_internal {

namespace {

// Deflate cannot compress more than about 1032:1 and no MAT element takes
// less than one byte, so a file holds at most this many samples per byte.
constexpr int64_t kMaxSamplesPerFileByte = 1032;

bool has_zero_dimension(const matvar_t* var) {
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] == 0) return true;
  }
  return false;
}

// Every real numeric class is read, logical included (matio gives it the
// class uint8).
bool is_real_numeric(const matvar_t* var) { return numeric_class(var->class_type) && !var->isComplex; }

// The number of samples, or -1 when a dimension exceeds the 32-bit range of
// H, V and B or the product overflows.
int64_t checked_sample_count(const matvar_t* var) {
  int64_t count = 1;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (__builtin_mul_overflow(count, static_cast<int64_t>(var->dims[i]), &count)) return -1;
  }
  return count;
}

}  // namespace

const char* header_refusal(const matvar_t* info, int64_t file_size, int64_t* count) {
  if (info->rank != 2 && info->rank != 3) return kWrongRank;
  if (has_zero_dimension(info)) return kNoData;
  if (!is_real_numeric(info)) return kNotRealNumbers;
  *count = checked_sample_count(info);
  if (*count < 0) return kTooLarge;
  if (*count / kMaxSamplesPerFileByte > file_size) return kTruncated;
  return nullptr;
}

const char* element_refusal(ElementCheck check) {
  switch (check) {
    case ElementCheck::kSound:
    case ElementCheck::kLeftToMatio:
      return nullptr;
    case ElementCheck::kTruncated:
      return kTruncated;
    case ElementCheck::kDamaged:
      return kCannotRead;
    case ElementCheck::kNotNumeric:
      return kNotRealNumbers;
  }
  return kCannotRead;
}

bool read_matches_info(const matvar_t* var, const matvar_t* info, int64_t count) {
  if (var->data == nullptr || var->isComplex || var->rank != info->rank) return false;
  for (int i = 0; i < var->rank; ++i) {
    if (var->dims[i] != info->dims[i]) return false;
  }
  const size_t element_size = static_cast<size_t>(mat5_element_size(var->data_type));
  return element_size != 0 && static_cast<size_t>(var->data_size) == element_size &&
         var->nbytes / element_size >= static_cast<size_t>(count);
}

}  // namespace mat_internal
