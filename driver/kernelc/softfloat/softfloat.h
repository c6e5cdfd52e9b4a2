// IEEE 754 binary64 arithmetic in integer code only.
//
// Kernel C computes every floating operation here, so the interpreter thread
// never touches the processor's floating-point state.  Values travel as their
// 64-bit patterns.  Rounding is always to nearest, ties to even.  Exception
// flags accumulate per thread in thread_flags().
//
// NaN results follow the x86 SSE convention so that results are identical to
// the host's: an operation with a NaN operand returns the first NaN operand
// (a before b) with its quiet bit set; an invalid operation on non-NaN
// operands returns the default NaN 0xFFF8000000000000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::softfloat {

using f64 = std::uint64_t;  // IEEE 754 binary64 bit pattern

enum Flags : unsigned { inexact = 1, underflow = 2, overflow = 4, divbyzero = 8, invalid = 16 };

// Handy constants (bit patterns).
inline constexpr f64 positive_zero = 0x0000000000000000ULL;
inline constexpr f64 negative_zero = 0x8000000000000000ULL;
inline constexpr f64 one = 0x3FF0000000000000ULL;
inline constexpr f64 positive_infinity = 0x7FF0000000000000ULL;
inline constexpr f64 negative_infinity = 0xFFF0000000000000ULL;
inline constexpr f64 default_nan = 0xFFF8000000000000ULL;

f64 add(f64 a, f64 b);
f64 sub(f64 a, f64 b);
f64 mul(f64 a, f64 b);
f64 div(f64 a, f64 b);
// Remainder of the division truncated toward zero: the result has the sign of
// a and is exact (C's fmod).  rem(x, 0), rem(inf, y): invalid, default NaN.
f64 rem(f64 a, f64 b);
f64 neg(f64 a);
f64 abs(f64 a);
f64 sqrt(f64 a);

// Quiet comparisons: a NaN operand makes every one of them false, and only a
// signaling NaN raises invalid.
bool eq(f64 a, f64 b);
bool lt(f64 a, f64 b);
bool le(f64 a, f64 b);
inline bool ne(f64 a, f64 b) { return !eq(a, b); }
inline bool gt(f64 a, f64 b) { return lt(b, a); }
inline bool ge(f64 a, f64 b) { return le(b, a); }
// The same predicates as C's relational operators evaluate them: any NaN
// operand raises invalid.
bool lt_signaling(f64 a, f64 b);
bool le_signaling(f64 a, f64 b);

inline bool is_nan(f64 a) { return (a & 0x7FFFFFFFFFFFFFFFULL) > positive_infinity; }
inline bool is_signaling_nan(f64 a) { return is_nan(a) && !(a & 0x0008000000000000ULL); }
inline bool is_inf(f64 a) { return (a & 0x7FFFFFFFFFFFFFFFULL) == positive_infinity; }
inline bool is_finite(f64 a) { return (a & positive_infinity) != positive_infinity; }
inline bool is_zero(f64 a) { return (a & 0x7FFFFFFFFFFFFFFFULL) == 0; }  // +0 or -0
inline bool sign_bit(f64 a) { return (a >> 63) != 0; }

f64 from_i32(std::int32_t v);
f64 from_u32(std::uint32_t v);
f64 from_i64(std::int64_t v);
f64 from_u64(std::uint64_t v);

// Conversions to integers truncate toward zero.  A NaN or a value whose
// truncation does not fit raises invalid and yields the x86 "integer
// indefinite" value: INT32_MIN for to_i32, INT64_MIN for to_i64.  A dropped
// fraction raises inexact.
std::int32_t to_i32(f64 a);
std::int64_t to_i64(f64 a);
// Truncation to 64 bits (to_i64), then the low 32 bits: C's wrap-around for
// values beyond the int range that still fit an __int64 (3e9 -> -1294967296).
std::int32_t to_i32_wrapping(f64 a);
// Values in [0, 2^64) truncate.  Negative values above -2^63 truncate and wrap
// modulo 2^64 (invalid unless the truncation is 0), as C programs on two's
// complement machines expect of (unsigned)-1.0.  Everything else (NaN,
// infinities, <= -2^63, >= 2^64) raises invalid and yields 2^63.
std::uint64_t to_u64(f64 a);

// Exception flags raised by operations of this thread since last cleared.
unsigned& thread_flags();

// Decimal and hexadecimal text to binary64, correctly rounded.  Accepts what
// C's strtod accepts: leading white space, an optional sign, then a decimal
// number with optional fraction and exponent, a 0x hexadecimal number with
// optional binary exponent p, "inf", "infinity", "nan" or "nan(chars)" (case
// folded).  *consumed (when not null) receives the number of bytes used,
// 0 when the text holds no number (the result is then +0).  Overflow gives
// an infinity and raises overflow; a tiny result raises underflow.
f64 parse_decimal(std::string_view text, std::size_t* consumed);

// One printf conversion of v: conv is 'f', 'F', 'e', 'E', 'g' or 'G';
// precision < 0 means the default 6; alt is the '#' flag.  The text is what
// glibc's printf prints for the same conversion without width or sign flags
// (a negative value, -0 and a NaN with its sign bit set start with '-').
std::string format(f64 v, char conv, int precision, bool alt);

// A whole printf conversion: flags '-' (left), '+', ' ', '#' (alt), '0',
// the field width and the precision (< 0: default 6), as glibc applies them.
struct FormatSpec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    char conv = 'f';
};
std::string format(f64 v, const FormatSpec& fmt);

// The shortest decimal text that parse_decimal reads back as v, in the form
// of printf's %.17g family ("0.1", "1e+100", "-inf", "nan").
std::string format_shortest(f64 v);

}  // namespace tarnwick::softfloat
