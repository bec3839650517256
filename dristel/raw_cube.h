#pragma once

namespace dristel {}  // namespace dristel
