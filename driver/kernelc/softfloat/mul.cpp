// Multiplication.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

f64 mul(f64 a, f64 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    bool sign = sign_of(a) != sign_of(b);
    bool a_zero = is_zero(a), b_zero = is_zero(b);
    if (is_inf(a) || is_inf(b)) {
        if (a_zero || b_zero) {
            raise(invalid);
            return default_nan;
        }
        return pack(sign, exp_max, 0);
    }
    if (a_zero || b_zero) return pack(sign, 0, 0);
    Unpacked x = unpack_finite(a), y = unpack_finite(b);
    // (2^52..2^53) << 10 times (2^52..2^53) << 11 lies in [2^125, 2^127).
    u128 product = static_cast<u128>(x.sig << 10) * (y.sig << 11);
    int exp = x.exp + y.exp - 1022;
    if (product < (u128{1} << 126)) {
        product <<= 1;
        --exp;
    }
    u64 high = static_cast<u64>(product >> 64);
    u64 sticky = static_cast<u64>(product) != 0 ? 1 : 0;
    return round_pack(sign, exp, high | sticky);
}

}  // namespace tarnwick::softfloat
