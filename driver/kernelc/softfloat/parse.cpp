// Text to binary64, correctly rounded, with the syntax of C's strtod.
//
// Decimal input is reduced to an exact big-integer ratio: the significant
// digits D and a power of ten give D * 10^E, whose top 64 bits (plus a sticky
// bit for the rest) go through the same rounding as the arithmetic.
#include <bit>
#include <string>

#include "bignum.h"
#include "internal.h"

namespace tarnwick::softfloat {

using namespace detail;

namespace {

// More digits than this never change the rounding of a binary64 (a halfway
// point needs at most 767 significant digits); the ones beyond only matter
// through being nonzero.
constexpr std::size_t kMaxDigits = 800;
// Exponents are added to the point position in 64 bits; a text cannot be
// long enough for a clamped exponent to be cancelled by its digit count.
constexpr long kExponentClamp = 1000000000000000L;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool is_nan_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_folded(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[pos + i]) != word[i]) return false;
    return true;
}

// Reads an optional exponent ("e-12", "p+3") at pos; returns its value
// (clamped) and advances pos only when digits follow the marker.
long read_exponent(std::string_view text, std::size_t& pos, char marker) {
    if (pos >= text.size() || lower(text[pos]) != marker) return 0;
    std::size_t p = pos + 1;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !is_digit(text[p])) return 0;
    long value = 0;
    for (; p < text.size() && is_digit(text[p]); ++p)
        if (value < kExponentClamp) value = value * 10 + (text[p] - '0');
    pos = p;
    return negative ? -value : value;
}

f64 overflowed(bool sign) {
    raise(overflow | inexact);
    return pack(sign, exp_max, 0);
}

f64 underflowed(bool sign) {
    raise(underflow | inexact);
    return pack(sign, 0, 0);
}

constexpr int bit_length(u128 x) {
    u64 hi = static_cast<u64>(x >> 64);
    return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<u64>(x));
}

constexpr auto kPow5 = [] {
    struct Table {
        u128 p[56];
    } t{};
    t.p[0] = 1;
    for (int i = 1; i < 56; ++i) t.p[i] = t.p[i - 1] * 5;
    return t;
}();

// d * 10^exp10 = d * 5^exp10 * 2^exp10 for d < 2^64 when the ratio with the
// power of five fits in 128-bit integers: the quotient keeps at least 55
// significant bits and the remainder becomes the sticky bit, which is all the
// rounding needs.  False when it does not fit.
bool small_decimal_to_binary(bool sign, u64 d, int exp10, f64& out) {
    if (exp10 > 55 || exp10 < -31) return false;
    int d_bits = 64 - std::countl_zero(d);
    if (exp10 >= 0) {
        if (d_bits + bit_length(kPow5.p[exp10]) > 128) return false;
        u128 n = d * kPow5.p[exp10];
        int low = bit_length(n) > 64 ? bit_length(n) - 64 : 0;
        u64 top = static_cast<u64>(n >> low);
        u64 sticky = low > 0 && (n & ((u128{1} << low) - 1)) != 0 ? 1 : 0;
        out = normalize_round_pack(sign, 1085 + low + exp10, top | sticky);
        return true;
    }
    u128 den = kPow5.p[-exp10];             // at most 5^31 < 2^72
    int k = 56 + bit_length(den) - d_bits;  // d * 2^k / den lies in (2^55, 2^57)
    u128 num = d;
    if (k >= 0) {
        num <<= k;
    } else {
        den <<= -k;
    }
    u128 q = num / den;
    bool exact = q * den == num;
    out = normalize_round_pack(sign, 1085 - k + exp10, static_cast<u64>(q) | (exact ? 0 : 1));
    return true;
}

// sign * digits * 10^exp10, where digits has no leading zeros; sticky says
// that nonzero digits were dropped after the last one kept.
f64 decimal_to_binary(bool sign, const std::string& digits, int exp10, bool sticky) {
    int n = static_cast<int>(digits.size());
    if (n == 0) return pack(sign, 0, 0);
    if (n + exp10 > 310) return overflowed(sign);
    if (n + exp10 < -326) return underflowed(sign);
    if (!sticky && n <= 19) {
        u64 d = 0;
        for (char c : digits) d = d * 10 + static_cast<u64>(c - '0');
        f64 r;
        if (small_decimal_to_binary(sign, d, exp10, r)) return r;
    }
    BigUint num;
    for (char c : digits) {
        num.mul_small(10);
        num.add_small(static_cast<std::uint32_t>(c - '0'));
    }
    if (sticky) {  // a nonzero digit after the last one kept
        num.mul_small(10);
        num.add_small(1);
        --exp10;
    }
    if (exp10 >= 0) {
        num.mul_pow10(exp10);
        int bits = num.bit_length();
        int low = bits > 64 ? bits - 64 : 0;
        std::uint64_t top = num.bits_at(low) | (num.any_bits_below(low) ? 1 : 0);
        return normalize_round_pack(sign, 1085 + low, top);
    }
    BigUint den(1);
    den.mul_pow10(-exp10);
    // q = floor(num * 2^k / den) has 63 or 64 bits.
    int k = 63 + den.bit_length() - num.bit_length();
    if (k >= 0) {
        num.shift_left(k);
    } else {
        den.shift_left(-k);
    }
    bool exact = false;
    std::uint64_t q = divide_to_u64(num, den, exact);
    return normalize_round_pack(sign, 1085 - k, q | (exact ? 0 : 1));
}

f64 hex_to_binary(bool sign, std::uint64_t mantissa, bool sticky, long exp2) {
    if (mantissa == 0) return pack(sign, 0, 0);
    if (exp2 > 2000) return overflowed(sign);
    if (exp2 < -2200) return underflowed(sign);
    return normalize_round_pack(sign, static_cast<int>(1085 + exp2), mantissa | (sticky ? 1 : 0));
}

// "nan(...)": the characters must be letters, digits or '_'; glibc reads them
// as an unsigned 64-bit integer (base prefix allowed, saturating on overflow)
// and keeps its low 51 bits as the payload beside the quiet bit.
std::uint64_t nan_payload(std::string_view chars) {
    constexpr std::uint64_t payload_mask = (std::uint64_t{1} << 51) - 1;
    std::uint64_t v = 0;
    bool saturated = false;
    int base = 10;
    std::size_t i = 0;
    if (chars.size() > 1 && chars[0] == '0' && lower(chars[1]) == 'x') {
        base = 16;
        i = 2;
    } else if (!chars.empty() && chars[0] == '0') {
        base = 8;
    }
    for (; i < chars.size(); ++i) {
        int d = hex_value(chars[i]);
        if (d < 0 || d >= base) return 0;
        if (saturated) continue;
        std::uint64_t next;
        if (__builtin_mul_overflow(v, static_cast<std::uint64_t>(base), &next) ||
            __builtin_add_overflow(next, static_cast<std::uint64_t>(d), &next)) {
            saturated = true;
            v = ~std::uint64_t{0};
            continue;
        }
        v = next;
    }
    return v & payload_mask;
}

}  // namespace

f64 parse_decimal(std::string_view text, std::size_t* consumed) {
    if (consumed) *consumed = 0;
    std::size_t pos = 0;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    bool sign = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) sign = text[pos++] == '-';
    auto done = [&](std::size_t end, f64 value) {
        if (consumed) *consumed = end;
        return value;
    };
    if (starts_with_folded(text, pos, "inf")) {
        std::size_t end = pos + (starts_with_folded(text, pos, "infinity") ? 8 : 3);
        return done(end, pack(sign, exp_max, 0));
    }
    if (starts_with_folded(text, pos, "nan")) {
        std::size_t end = pos + 3;
        std::uint64_t payload = 0;
        if (end < text.size() && text[end] == '(') {
            std::size_t close = end + 1;
            while (close < text.size() && is_nan_char(text[close])) ++close;
            if (close < text.size() && text[close] == ')') {
                payload = nan_payload(text.substr(end + 1, close - end - 1));
                end = close + 1;
            }
        }
        return done(end, pack(sign, exp_max, quiet_bit | payload));
    }
    // Hexadecimal: 0x, then hex digits with an optional point, then p exponent.
    if (pos + 1 < text.size() && text[pos] == '0' && lower(text[pos + 1]) == 'x') {
        std::size_t p = pos + 2;
        bool any = false, sticky = false;
        std::uint64_t mantissa = 0;
        long exp2 = 0;
        bool point = false;
        for (; p < text.size(); ++p) {
            if (text[p] == '.' && !point) {
                point = true;
                continue;
            }
            int d = hex_value(text[p]);
            if (d < 0) break;
            any = true;
            if (mantissa >> 60 == 0) {
                mantissa = (mantissa << 4) | static_cast<std::uint64_t>(d);
                if (point) exp2 -= 4;
            } else {
                sticky |= d != 0;
                if (!point) exp2 += 4;
            }
        }
        if (any) {
            exp2 += read_exponent(text, p, 'p');
            return done(p, hex_to_binary(sign, mantissa, sticky, exp2));
        }
        // "0x" without digits: the number is the 0 alone.
        return done(pos + 1, pack(sign, 0, 0));
    }
    std::string digits;
    bool any = false, sticky = false, point = false;
    long exp10 = 0;
    std::size_t p = pos;
    for (; p < text.size(); ++p) {
        char c = text[p];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!is_digit(c)) break;
        any = true;
        if (c == '0' && digits.empty()) {  // leading zero: only moves the point
            if (point) --exp10;
            continue;
        }
        if (digits.size() < kMaxDigits) {
            digits += c;
            if (point) --exp10;
        } else {
            sticky |= c != '0';
            if (!point) ++exp10;
        }
    }
    if (!any) return 0;  // no number: nothing consumed
    exp10 += read_exponent(text, p, 'e');
    // Far outside the range either way; keeps the int arithmetic below safe.
    if (exp10 > 100000) exp10 = 100000;
    if (exp10 < -100000) exp10 = -100000;
    return done(p, decimal_to_binary(sign, digits, static_cast<int>(exp10), sticky));
}

}  // namespace tarnwick::softfloat
