// Building blocks shared by the operations: field access, normalisation,
// NaN handling and the single rounding step every inexact result goes through.
#pragma once

#include <bit>
#include <cstdint>

#include "softfloat.h"

namespace tarnwick::softfloat::detail {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

inline constexpr u64 sign_mask = 0x8000000000000000ULL;
inline constexpr u64 frac_mask = 0x000FFFFFFFFFFFFFULL;
inline constexpr u64 hidden_bit = 0x0010000000000000ULL;
inline constexpr u64 quiet_bit = 0x0008000000000000ULL;
inline constexpr int exp_max = 0x7FF;

inline bool sign_of(f64 a) { return (a >> 63) != 0; }
inline int exp_of(f64 a) { return static_cast<int>((a >> 52) & 0x7FF); }
inline u64 frac_of(f64 a) { return a & frac_mask; }

// The flags behind thread_flags(); constant-initialised, so every access is a
// plain thread-local load without an initialisation check.
extern constinit thread_local unsigned tls_flags;

inline void raise(unsigned flags) { tls_flags |= flags; }

// A finite nonzero operand as sig * 2^(exp - 1075) with sig in [2^52, 2^53):
// subnormals are normalised, so exp may drop below 1.
struct Unpacked {
    int exp;
    u64 sig;
};

inline Unpacked unpack_finite(f64 a) {
    int e = exp_of(a);
    u64 f = frac_of(a);
    if (e != 0) return {e, f | hidden_bit};
    int shift = std::countl_zero(f) - 11;
    return {1 - shift, f << shift};
}

// Shift right, folding every bit shifted out into bit 0 ("sticky"), so that
// later rounding still sees that the value was inexact.
inline u64 shift_right_jam(u64 v, int n) {
    if (n <= 0) return v;
    if (n >= 64) return v != 0 ? 1 : 0;
    return (v >> n) | ((v << (64 - n)) != 0 ? 1 : 0);
}

inline f64 pack(bool sign, int exp, u64 frac) {
    return (static_cast<u64>(sign) << 63) | (static_cast<u64>(exp) << 52) | frac;
}

// The NaN that an operation with NaN operand(s) returns (x86 rule: the first
// NaN operand, quieted); raises invalid when either operand signals.
inline f64 propagate_nan(f64 a, f64 b) {
    if (is_signaling_nan(a) || is_signaling_nan(b)) raise(invalid);
    return (is_nan(a) ? a : b) | quiet_bit;
}

inline f64 propagate_nan(f64 a) {
    if (is_signaling_nan(a)) raise(invalid);
    return a | quiet_bit;
}

// Rounds sig * 2^(exp - 1085) to nearest even and packs it.  sig carries the
// result's leading bit at bit 62 (or lower, only when the value is tiny) and
// ten guard bits below the 53-bit significand, with bit 0 sticky.  Handles
// overflow to infinity and gradual underflow (tininess detected after
// rounding, as x86 does).
inline f64 round_pack(bool sign, int exp, u64 sig) {
    constexpr u64 half = 0x200;
    constexpr u64 guard_mask = 0x3FF;
    bool tiny = false;
    if (exp < 1) {
        // Tiny before rounding; x86 calls it tiny only when rounding to 53 bits
        // with an unbounded exponent would still leave it below 2^-1022.
        tiny = exp < 0 || sig + half < sign_mask;
        sig = shift_right_jam(sig, 1 - exp);
        exp = 1;
    } else if (exp >= 0x7FE && (exp > 0x7FE || sig + half >= sign_mask)) {
        raise(overflow | inexact);
        return pack(sign, exp_max, 0);
    }
    u64 guard = sig & guard_mask;
    if (guard != 0) {
        raise(tiny ? (inexact | underflow) : inexact);
    }
    sig = (sig + half) >> 10;
    if (guard == half) sig &= ~u64{1};
    // A carry out of the significand moves into the exponent field, which is
    // exactly the renormalisation it needs (also subnormal -> normal).
    return (static_cast<u64>(sign) << 63) + (static_cast<u64>(exp - 1) << 52) + sig;
}

// Normalises sig (nonzero, any position) so its top bit lands on bit 62,
// adjusting exp, then rounds and packs.
inline f64 normalize_round_pack(bool sign, int exp, u64 sig) {
    int shift = std::countl_zero(sig) - 1;
    if (shift >= 0) return round_pack(sign, exp - shift, sig << shift);
    return round_pack(sign, exp + 1, shift_right_jam(sig, 1));
}

}  // namespace tarnwick::softfloat::detail
