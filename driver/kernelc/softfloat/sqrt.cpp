// Square root, correctly rounded: an exact integer square root of the
// scaled significand, with the remainder as sticky bit.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// floor(sqrt(s)) for s in [2^60, 2^62), digit by digit (two bits of s per
// bit of the root), without data-dependent branches.
u64 isqrt64(u64 s) {
    u64 rem = s, root = 0;
    for (u64 bit = u64{1} << 60; bit != 0; bit >>= 2) {
        u64 trial = root + bit;
        u64 take = u64{0} - static_cast<u64>(rem >= trial);
        rem -= trial & take;
        root = (root >> 1) + (bit & take);
    }
    return root;
}

// floor(sqrt(s * 2^64)) for s in [2^60, 2^62), and whether it was exact:
// the 32-bit root of s is refined by one Newton step, which lands at or
// just above the true root, then stepped down.
u64 isqrt_scaled(u64 s, bool& exact) {
    u128 v = static_cast<u128>(s) << 64;
    u64 r32 = isqrt64(s);
    // v / (r32 * 2^32) = s * 2^32 / r32, in two 64-bit divisions.
    u64 q = s / r32, part = s % r32;
    u64 quotient = (q << 32) + (part << 32) / r32;
    u64 r = static_cast<u64>(((static_cast<u128>(r32) << 32) + quotient) >> 1);
    while (static_cast<u128>(r) * r > v) --r;
    exact = static_cast<u128>(r) * r == v;
    return r;
}

}  // namespace

f64 sqrt(f64 a) {
    if (is_nan(a)) return propagate_nan(a);
    if (is_zero(a)) return a;
    if (sign_of(a)) {
        raise(invalid);
        return default_nan;
    }
    if (is_inf(a)) return a;
    Unpacked x = unpack_finite(a);
    int k = x.exp - 1023;  // a = (x.sig / 2^52) * 2^k
    // x.sig * 2^72 (k even) or * 2^73 (k odd) has a root in [2^62, 2^63).
    int scale = (k & 1) ? 73 : 72;
    bool exact = false;
    u64 root = isqrt_scaled(x.sig << (scale - 64), exact);
    int exp = (k >> 1) + 1023;
    return round_pack(false, exp, root | (exact ? 0 : 1));
}

}  // namespace tarnwick::softfloat
