#include "internal.h"

namespace tarnwick::softfloat {

namespace detail {

constinit thread_local unsigned tls_flags = 0;

f64 round_pack(bool sign, int exp, u64 sig) {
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

}  // namespace detail

unsigned& thread_flags() { return detail::tls_flags; }

}  // namespace tarnwick::softfloat
