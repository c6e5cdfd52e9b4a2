// Conversions between binary64 and 32- and 64-bit integers.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// sign and magnitude m (nonzero or zero) to binary64, rounding when m has
// more than 53 significant bits.
f64 from_magnitude(bool sign, u64 m) {
    if (m == 0) return positive_zero;
    // m * 2^0 = (m normalised to bit 62) * 2^(exp - 1085)
    return normalize_round_pack(sign, 1085, m);
}

// The magnitude of trunc(a) when it is below 2^limit_bits, with the
// dropped-fraction flag; ok is false when it does not fit (or a is NaN).
struct Truncated {
    bool ok;
    bool sign;
    u64 magnitude;
    bool fraction;
};

Truncated truncate(f64 a, int limit_bits) {
    bool sign = sign_of(a);
    if (is_nan(a)) return {false, sign, 0, false};
    int e = exp_of(a);
    if (e < 1023) return {true, sign, 0, (a << 1) != 0};  // |a| < 1
    int int_bits = e - 1023 + 1;                          // bits of the integer part
    if (int_bits > limit_bits) return {false, sign, 0, false};
    u64 sig = frac_of(a) | hidden_bit;
    int shift = 52 - (e - 1023);  // bits of sig below the binary point
    if (shift <= 0) return {true, sign, sig << -shift, false};
    return {true, sign, sig >> shift, (sig << (64 - shift)) != 0};
}

}  // namespace

f64 from_i32(std::int32_t v) { return from_i64(v); }
f64 from_u32(std::uint32_t v) { return from_u64(v); }

f64 from_i64(std::int64_t v) {
    bool sign = v < 0;
    u64 m = sign ? u64{0} - static_cast<u64>(v) : static_cast<u64>(v);
    return from_magnitude(sign, m);
}

f64 from_u64(std::uint64_t v) { return from_magnitude(false, v); }

std::int32_t to_i32(f64 a) {
    Truncated t = truncate(a, 32);
    u64 limit = t.sign ? u64{0x80000000} : u64{0x7FFFFFFF};
    if (!t.ok || t.magnitude > limit) {
        raise(invalid);
        return INT32_MIN;
    }
    if (t.fraction) raise(inexact);
    u64 m = t.sign ? u64{0} - t.magnitude : t.magnitude;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

std::int64_t to_i64(f64 a) {
    Truncated t = truncate(a, 64);
    u64 limit = t.sign ? sign_mask : sign_mask - 1;
    if (!t.ok || t.magnitude > limit) {
        raise(invalid);
        return INT64_MIN;
    }
    if (t.fraction) raise(inexact);
    return static_cast<std::int64_t>(t.sign ? u64{0} - t.magnitude : t.magnitude);
}

std::int32_t to_i32_wrapping(f64 a) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<u64>(to_i64(a))));
}

std::uint64_t to_u64(f64 a) {
    Truncated t = truncate(a, 64);
    if (!t.ok || (t.sign && t.magnitude >= sign_mask)) {
        raise(invalid);
        return sign_mask;
    }
    if (t.sign && t.magnitude != 0) {
        raise(invalid);
        return u64{0} - t.magnitude;
    }
    if (t.fraction) raise(inexact);
    return t.magnitude;
}

}  // namespace tarnwick::softfloat
