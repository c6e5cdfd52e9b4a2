// Binary64 to text for printf's %f, %e and %g, from the exact decimal
// expansion of the value: every binary64 is a finite decimal, so rounding the
// digit string half to even gives exactly what glibc prints.
#include <string>

#include "bignum.h"
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// |v| = 0.digits * 10^point, digits without leading or trailing zeros.
struct Decimal {
  std::string digits;
  int point;
};

Decimal exact_decimal(f64 v) {
  Unpacked u = unpack_finite(v);
  int e2 = u.exp - 1075;  // |v| = u.sig * 2^e2
  BigUint n(u.sig);
  int e10 = 0;
  if (e2 >= 0) {
    n.shift_left(e2);
  } else {
    // sig * 2^e2 = sig * 5^-e2 * 10^e2
    n.mul_pow5(-e2);
    e10 = e2;
  }
  Decimal d{n.to_decimal(), 0};
  d.point = static_cast<int>(d.digits.size()) + e10;
  std::size_t last = d.digits.find_last_not_of('0');
  d.digits.resize(last + 1);
  return d;
}

// Keeps the first `keep` digits (keep may be 0 or negative: rounding to a
// position above the leading digit), rounding half to even.  The result may
// gain a digit ("999" -> "1000" with point + 1) or become empty (zero).
void round_digits(Decimal& d, int keep) {
  int n = static_cast<int>(d.digits.size());
  if (keep >= n) return;
  bool up;
  if (keep < 0) {
    up = false;
  } else {
    char next = d.digits[static_cast<std::size_t>(keep)];
    bool rest = keep + 1 < n;  // digits are trimmed, so anything after is nonzero
    if (next != '5') {
      up = next > '5';
    } else if (rest) {
      up = true;
    } else {
      up = keep > 0 && ((d.digits[static_cast<std::size_t>(keep - 1)] - '0') & 1);
    }
  }
  d.digits.resize(keep > 0 ? static_cast<std::size_t>(keep) : 0);
  if (!up) {
    if (d.digits.empty()) d.point = 0;
    return;
  }
  int i = static_cast<int>(d.digits.size()) - 1;
  while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
  if (i >= 0) {
    ++d.digits[static_cast<std::size_t>(i)];
  } else {
    d.digits.insert(d.digits.begin(), '1');
    ++d.point;
  }
  std::size_t last = d.digits.find_last_not_of('0');
  d.digits.resize(last == std::string::npos ? 0 : last + 1);
}

char digit_at(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0';
}

// Fixed notation with `precision` digits after the point.
std::string fixed(Decimal d, int precision, bool alt) {
  round_digits(d, d.point + precision);
  std::string out;
  if (d.digits.empty() || d.point <= 0) {
    out = "0";
  } else {
    for (int i = 0; i < d.point; ++i) out += digit_at(d, i);
  }
  if (precision > 0 || alt) out += '.';
  for (int i = 0; i < precision; ++i) out += d.digits.empty() ? '0' : digit_at(d, d.point + i);
  return out;
}

// Scientific notation with `precision` digits after the point.
std::string scientific(Decimal d, int precision, bool alt, char e) {
  bool zero = d.digits.empty();
  if (!zero) round_digits(d, precision + 1);
  std::string out(1, zero ? '0' : digit_at(d, 0));
  if (precision > 0 || alt) out += '.';
  for (int i = 1; i <= precision; ++i) out += digit_at(d, i);
  int x = zero ? 0 : d.point - 1;
  out += e;
  out += x < 0 ? '-' : '+';
  std::string digits = std::to_string(x < 0 ? -x : x);
  if (digits.size() < 2) out += '0';
  out += digits;
  return out;
}

void strip_trailing_zeros(std::string& s) {
  std::size_t dot = s.find('.');
  if (dot == std::string::npos) return;
  std::size_t end = s.find_first_of("eE", dot);
  std::size_t mantissa_end = end == std::string::npos ? s.size() : end;
  std::size_t last = mantissa_end;
  while (last > dot + 1 && s[last - 1] == '0') --last;
  if (last == dot + 1) last = dot;
  s.erase(last, mantissa_end - last);
}

std::string general(const Decimal& d, int precision, bool alt, char e) {
  int p = precision == 0 ? 1 : precision;
  int x = 0;  // the exponent %e would print with p significant digits
  if (!d.digits.empty()) {
    Decimal r = d;
    round_digits(r, p);
    x = r.point - 1;
  }
  std::string out = (x < p && x >= -4) ? fixed(d, p - 1 - x, alt) : scientific(d, p - 1, alt, e);
  if (!alt) strip_trailing_zeros(out);
  return out;
}

}  // namespace

std::string format(f64 v, char conv, int precision, bool alt) {
  bool upper = conv == 'E' || conv == 'G' || conv == 'F';
  std::string sign = sign_of(v) ? "-" : "";
  if (is_nan(v)) return sign + (upper ? "NAN" : "nan");
  if (is_inf(v)) return sign + (upper ? "INF" : "inf");
  if (precision < 0) precision = 6;
  Decimal d = is_zero(v) ? Decimal{"", 0} : exact_decimal(v);
  char e = upper ? 'E' : 'e';
  switch (conv) {
    case 'e':
    case 'E':
      return sign + scientific(d, precision, alt, e);
    case 'g':
    case 'G':
      return sign + general(d, precision, alt, e);
    default:
      return sign + fixed(d, precision, alt);
  }
}

std::string format(f64 v, const FormatSpec& spec) {
  std::string body = format(v & ~sign_mask, spec.conv, spec.precision, spec.alt);
  std::string sign = sign_of(v) ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  std::size_t length = sign.size() + body.size();
  std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  if (length >= width) return sign + body;
  std::size_t pad = width - length;
  if (spec.left) return sign + body + std::string(pad, ' ');
  // Zero padding goes between the sign and the digits; infinities and NaNs
  // are padded with blanks regardless.
  if (spec.zero && is_finite(v)) return sign + std::string(pad, '0') + body;
  return std::string(pad, ' ') + sign + body;
}

std::string format_shortest(f64 v) {
  if (!is_finite(v) || is_zero(v)) return format(v, 'g', 17, false);
  unsigned saved = thread_flags();
  const Decimal exact = exact_decimal(v & ~sign_mask);
  // If p significant digits read back as v, so do p + 1 (the p-digit value
  // is among the candidates), so the shortest length can be bisected.
  auto round_trips = [&](int p) {
    Decimal r = exact;
    round_digits(r, p);
    std::string text = "0." + r.digits + "e" + std::to_string(r.point);
    return parse_decimal(text, nullptr) == (v & ~sign_mask);
  };
  int lo = 1, hi = 17;  // 17 digits always suffice
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (round_trips(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  thread_flags() = saved;
  return format(v, 'g', lo, false);
}

}  // namespace tarnwick::softfloat
