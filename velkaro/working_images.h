#pragma once

#include "cplx.h"

namespace velkaro {}  // namespace velkaro
