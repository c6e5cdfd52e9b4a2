// Addition and subtraction.
#include <utility>

#include "internal.h"

namespace tarnwick::softfloat {
namespace {

using namespace detail;

// |a| + |b| with the sign given; both finite or infinite, no NaNs.
f64 add_magnitudes(f64 a, f64 b, bool sign) {
    int ea = exp_of(a), eb = exp_of(b);
    if (ea == exp_max || eb == exp_max) return pack(sign, exp_max, 0);
    if ((a << 1) == 0) return pack(sign, eb, frac_of(b));
    if ((b << 1) == 0) return pack(sign, ea, frac_of(a));
    if (ea == 0 && eb == 0) {
        // Two subnormals: the sum is exact, and a carry into the exponent field
        // turns it into the smallest normal by itself.
        return pack(sign, 0, 0) + frac_of(a) + frac_of(b);
    }
    Unpacked x = unpack_finite(a), y = unpack_finite(b);
    if (x.exp < y.exp) std::swap(x, y);
    u64 sx = x.sig << 9;  // leading bit at 61: room for the carry of the sum
    u64 sy = shift_right_jam(y.sig << 9, x.exp - y.exp);
    u64 sum = sx + sy;
    int exp = x.exp;
    if (sum < (u64{1} << 62)) return round_pack(sign, exp, sum << 1);
    return round_pack(sign, exp + 1, sum);
}

// |a| - |b|, the result negated when sign is set; no NaNs.
f64 sub_magnitudes(f64 a, f64 b, bool sign) {
    int ea = exp_of(a), eb = exp_of(b);
    if (ea == exp_max) {
        if (eb == exp_max) {
            raise(invalid);
            return default_nan;
        }
        return pack(sign, exp_max, 0);
    }
    if (eb == exp_max) return pack(!sign, exp_max, 0);
    if ((b << 1) == 0) return (a << 1) == 0 ? positive_zero : pack(sign, ea, frac_of(a));
    if ((a << 1) == 0) return pack(!sign, eb, frac_of(b));
    Unpacked x = unpack_finite(a), y = unpack_finite(b);
    bool result_sign = sign;
    if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) {
        std::swap(x, y);
        result_sign = !sign;
    }
    if (x.exp == y.exp && x.sig == y.sig) return positive_zero;  // exact cancellation
    u64 sx = x.sig << 10;
    u64 sy = shift_right_jam(y.sig << 10, x.exp - y.exp);
    return normalize_round_pack(result_sign, x.exp, sx - sy);
}

}  // namespace

f64 add(f64 a, f64 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    bool sa = sign_of(a), sb = sign_of(b);
    if (sa == sb) return add_magnitudes(a, b, sa);
    return sub_magnitudes(a, b, sa);
}

f64 sub(f64 a, f64 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    bool sa = sign_of(a), sb = sign_of(b);
    if (sa != sb) return add_magnitudes(a, b, sa);
    return sub_magnitudes(a, b, sa);
}

f64 neg(f64 a) { return a ^ sign_mask; }
f64 abs(f64 a) { return a & ~sign_mask; }

}  // namespace tarnwick::softfloat
