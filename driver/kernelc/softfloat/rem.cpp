// Remainder of the truncating division (fmod).  The result is always exact:
// it is the dividend's significand reduced modulo the divisor's, after the
// dividend has been shifted up to the divisor's exponent.
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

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
  // r < y.sig < 2^53, so r << 11 still fits in 64 bits; bigger steps go
  // through 128-bit arithmetic.
  while (shift >= 64 && r != 0) {
    r = static_cast<u64>((static_cast<u128>(r) << 64) % y.sig);
    shift -= 64;
  }
  while (shift > 0 && r != 0) {
    int step = shift < 11 ? shift : 11;
    r = (r << step) % y.sig;
    shift -= step;
  }
  if (r == 0) return pack(sign, 0, 0);
  return normalize_round_pack(sign, y.exp + 10, r);
}

}  // namespace tarnwick::softfloat
