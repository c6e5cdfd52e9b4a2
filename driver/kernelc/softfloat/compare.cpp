// Comparisons.  Ordering of finite values and infinities follows from the
// bit patterns once negative values are mirrored; ±0 compare equal.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// Maps the pattern to a signed key whose integer order is the numeric order
// (with -0 and +0 both mapping to 0).
std::int64_t order_key(f64 a) {
    std::int64_t mag = static_cast<std::int64_t>(a & ~sign_mask);
    return sign_of(a) ? -mag : mag;
}

bool unordered(f64 a, f64 b, bool signaling) {
    if (!is_nan(a) && !is_nan(b)) return false;
    if (signaling || is_signaling_nan(a) || is_signaling_nan(b)) raise(invalid);
    return true;
}

}  // namespace

bool eq(f64 a, f64 b) {
    if (unordered(a, b, false)) return false;
    return a == b || ((a | b) << 1) == 0;
}

bool lt(f64 a, f64 b) { return !unordered(a, b, false) && order_key(a) < order_key(b); }
bool le(f64 a, f64 b) { return !unordered(a, b, false) && order_key(a) <= order_key(b); }
bool lt_signaling(f64 a, f64 b) { return !unordered(a, b, true) && order_key(a) < order_key(b); }
bool le_signaling(f64 a, f64 b) { return !unordered(a, b, true) && order_key(a) <= order_key(b); }

}  // namespace tarnwick::softfloat
