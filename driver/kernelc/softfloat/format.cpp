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

// Fast path for the common case: |v| * 10^k rounded half to even, computed
// exactly in 128-bit integers when the ratio fits (false otherwise).
constexpr int bit_length(u128 x) {
    u64 hi = static_cast<u64>(x >> 64);
    return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<u64>(x));
}

constexpr auto kPow10 = [] {
    struct Table {
        u128 p[39];
    } t{};
    t.p[0] = 1;
    for (int i = 1; i < 39; ++i) t.p[i] = t.p[i - 1] * 10;
    return t;
}();

bool scaled_round(const Unpacked& u, int k, u128& q) {
    int e2 = u.exp - 1075;  // |v| = u.sig * 2^e2
    if (k > 22 || k < -38) return false;
    u128 a = u.sig, b = 1;
    if (k >= 0) {
        a *= kPow10.p[k];  // below 2^53 * 2^74
    } else {
        b = kPow10.p[-k];
    }
    if (e2 >= 0) {
        if (bit_length(a) + e2 > 127) return false;
        a <<= e2;
    } else {
        if (bit_length(b) - e2 > 127) return false;
        b <<= -e2;
    }
    q = a / b;
    u128 r = a - q * b;
    if (2 * r > b || (2 * r == b && (q & 1) != 0)) ++q;
    return true;
}

std::string u128_to_string(u128 q) {
    constexpr u64 e19 = 10000000000000000000ULL;
    if (q >> 64 == 0) return std::to_string(static_cast<u64>(q));
    std::string low = std::to_string(static_cast<u64>(q % e19));
    return std::to_string(static_cast<u64>(q / e19)) + std::string(19 - low.size(), '0') + low;
}

Decimal decimal_of(u128 q, int point) {
    Decimal d{q == 0 ? std::string() : u128_to_string(q), 0};
    if (!d.digits.empty()) {
        d.point = static_cast<int>(d.digits.size()) + point;
        d.digits.resize(d.digits.find_last_not_of('0') + 1);
    }
    return d;
}

// |v| rounded to `precision` digits after the point.
bool fast_fixed(f64 v, int precision, Decimal& out) {
    u128 q;
    if (precision > 22 || !scaled_round(unpack_finite(v), precision, q)) return false;
    out = decimal_of(q, -precision);
    return true;
}

// |v| rounded to `digits` significant digits.
bool fast_significant(f64 v, int digits, Decimal& out) {
    if (digits < 1 || digits > 37) return false;
    Unpacked u = unpack_finite(v);
    // Estimate of the decimal exponent x (10^x <= |v| < 10^(x+1)) from the
    // binary one (1233 / 4096 ~ log10 2), corrected below.
    int x = ((u.exp - 1075 + 52) * 1233) >> 12;
    for (int attempt = 0; attempt < 4; ++attempt) {
        u128 q;
        if (!scaled_round(u, digits - 1 - x, q)) return false;
        if (q >= kPow10.p[digits]) {
            ++x;
        } else if (q < kPow10.p[digits - 1]) {
            --x;
        } else {
            out = decimal_of(q, -(digits - 1 - x));
            return true;
        }
    }
    return false;
}

// The digits a conversion prints: rounded already where it rounds when the
// fast path applies, the exact expansion otherwise.
Decimal digits_for(f64 v, char conv, int precision) {
    if (is_zero(v)) return Decimal{"", 0};
    Decimal d;
    bool fast = false;
    switch (conv) {
        case 'e':
        case 'E': fast = fast_significant(v, precision + 1, d); break;
        case 'g':
        case 'G': fast = fast_significant(v, precision == 0 ? 1 : precision, d); break;
        default: fast = fast_fixed(v, precision, d); break;
    }
    return fast ? d : exact_decimal(v);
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
    Decimal d = digits_for(v, conv, precision);
    char e = upper ? 'E' : 'e';
    switch (conv) {
        case 'e':
        case 'E': return sign + scientific(d, precision, alt, e);
        case 'g':
        case 'G': return sign + general(d, precision, alt, e);
        default: return sign + fixed(d, precision, alt);
    }
}

std::string format(f64 v, const FormatSpec& fmt) {
    std::string body = format(v & ~sign_mask, fmt.conv, fmt.precision, fmt.alt);
    std::string sign = sign_of(v) ? "-" : fmt.plus ? "+" : fmt.space ? " " : "";
    std::size_t length = sign.size() + body.size();
    std::size_t width = fmt.width > 0 ? static_cast<std::size_t>(fmt.width) : 0;
    if (length >= width) return sign + body;
    std::size_t pad = width - length;
    if (fmt.left) return sign + body + std::string(pad, ' ');
    // Zero padding goes between the sign and the digits; infinities and NaNs
    // are padded with blanks regardless.
    if (fmt.zero && is_finite(v)) return sign + std::string(pad, '0') + body;
    return std::string(pad, ' ') + sign + body;
}

std::string format_shortest(f64 v) {
    if (!is_finite(v) || is_zero(v)) return format(v, 'g', 17, false);
    unsigned saved = thread_flags();
    const f64 magnitude = v & ~sign_mask;
    // If p significant digits read back as v, so do p + 1 (the p-digit value
    // is among the candidates), so the shortest length can be bisected.
    auto round_trips = [&](int p) {
        Decimal r;
        if (!fast_significant(magnitude, p, r)) {
            r = exact_decimal(magnitude);
            round_digits(r, p);
        }
        std::string text = "0." + r.digits + "e" + std::to_string(r.point);
        return parse_decimal(text, nullptr) == magnitude;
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
