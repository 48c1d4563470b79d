// Number conversions shared by every layer: a real number cut toward zero into an integer type,
// saturating at the type's bounds instead of overflowing. Pure; any thread.
#ifndef SKYRELAY_PLATFORM_NUMERIC_H_
#define SKYRELAY_PLATFORM_NUMERIC_H_

#include <cmath>
#include <limits>

namespace platform {

/// `v` cut toward zero; values beyond Int's range give its bound, NaN gives 0.
template <typename Int>
Int SaturatingCast(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<Int>::min())) {
    return std::numeric_limits<Int>::min();
  }
  if (v >= static_cast<double>(std::numeric_limits<Int>::max())) {
    return std::numeric_limits<Int>::max();
  }
  return static_cast<Int>(v);
}

}  // namespace platform

#endif  // SKYRELAY_PLATFORM_NUMERIC_H_
