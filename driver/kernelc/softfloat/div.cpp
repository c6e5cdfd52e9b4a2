// Division.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

f64 div(f64 a, f64 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    bool sign = sign_of(a) != sign_of(b);
    if (is_inf(a)) {
        if (is_inf(b)) {
            raise(invalid);
            return default_nan;
        }
        return pack(sign, exp_max, 0);
    }
    if (is_inf(b)) return pack(sign, 0, 0);
    if (is_zero(b)) {
        if (is_zero(a)) {
            raise(invalid);
            return default_nan;
        }
        raise(divbyzero);
        return pack(sign, exp_max, 0);
    }
    if (is_zero(a)) return pack(sign, 0, 0);
    Unpacked x = unpack_finite(a), y = unpack_finite(b);
    // Scale the dividend so that the quotient's leading bit is bit 62; the
    // remainder of the integer division becomes the sticky bit.
    int exp = x.exp - y.exp + 1023;
    int scale = 62;
    if (x.sig < y.sig) {
        scale = 63;
        --exp;
    }
    u128 dividend = static_cast<u128>(x.sig) << scale;
    u64 quotient = static_cast<u64>(dividend / y.sig);
    u64 remainder = static_cast<u64>(dividend - static_cast<u128>(quotient) * y.sig);
    return round_pack(sign, exp, quotient | (remainder != 0 ? 1 : 0));
}

}  // namespace tarnwick::softfloat
