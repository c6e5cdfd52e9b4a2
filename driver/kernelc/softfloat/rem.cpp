// Remainder of the truncating division (fmod).  The result is always exact:
// it is the dividend's significand reduced modulo the divisor's, after the
// dividend has been shifted up to the divisor's exponent.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// Reduction modulo a fixed normalised divisor (top bit set) with a
// precomputed reciprocal: one multiplication per 64 bits instead of a
// 128-bit division (Moller and Granlund's division by invariant integers).
class Reducer {
public:
    explicit Reducer(u64 d) : d_(d), v_(static_cast<u64>(((static_cast<u128>(~d) << 64) | ~u64{0}) / d)) {}

    // (hi * 2^64 + lo) mod d, for hi < d.
    u64 mod(u64 hi, u64 lo) const {
        u128 q = static_cast<u128>(v_) * hi + ((static_cast<u128>(hi) << 64) | lo);
        u64 q1 = static_cast<u64>(q >> 64) + 1;
        u64 q0 = static_cast<u64>(q);
        u64 r = lo - q1 * d_;
        if (r > q0) r += d_;
        if (r >= d_) r -= d_;
        return r;
    }

private:
    u64 d_;
    u64 v_;
};

}  // namespace

f64 rem(f64 a, f64 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    if (is_inf(a) || is_zero(b)) {
        raise(invalid);
        return default_nan;
    }
    u64 mag_a = a & ~sign_mask, mag_b = b & ~sign_mask;
    if (mag_a < mag_b) return a;  // also covers a == ±0 and b infinite
    bool sign = sign_of(a);
    Unpacked x = unpack_finite(a), y = unpack_finite(b);
    u64 r = x.sig % y.sig;
    int shift = x.exp - y.exp;
    if (shift > 0 && r != 0) {
        // Work on r and the divisor both shifted up 11 bits, so the divisor's top
        // bit is set; the remainder then stays a multiple of 2^11.
        Reducer reducer(y.sig << 11);
        u64 scaled = r << 11;
        for (; shift >= 64 && scaled != 0; shift -= 64) scaled = reducer.mod(scaled, 0);
        if (shift > 0 && scaled != 0) scaled = reducer.mod(scaled >> (64 - shift), scaled << shift);
        r = scaled >> 11;
    }
    if (r == 0) return pack(sign, 0, 0);
    return normalize_round_pack(sign, y.exp + 10, r);
}

}  // namespace tarnwick::softfloat
