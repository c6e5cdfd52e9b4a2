// The character classes of CTYPE.H as built-ins, so that each evaluates its
// argument once (tolower(*p++) advances p by one).  The classes are those
// of the C locale on the value as given: a negative char is in none of them,
// and toupper and tolower return any other value unchanged.
#include "engine/interp.h"
#include "library/builtin_tables.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

bool is_upper(std::int32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(std::int32_t c) { return c >= 'a' && c <= 'z'; }
bool is_digit(std::int32_t c) { return c >= '0' && c <= '9'; }
bool is_alpha(std::int32_t c) { return is_upper(c) || is_lower(c); }
bool is_alnum(std::int32_t c) { return is_alpha(c) || is_digit(c); }
bool is_graph(std::int32_t c) { return c > 32 && c <= 126; }

template <bool (*Test)(std::int32_t)>
void classify(Interp& in, Args a, Value& r) {
    r = in.make_int(Test(in.arg_int(a[0])) ? 1 : 0);
}

constexpr BuiltinDef kCtype[] = {
    {"isalnum", 106, 1, 1, classify<is_alnum>},
    {"isalpha", 107, 1, 1, classify<is_alpha>},
    {"isascii", 108, 1, 1, classify<[](std::int32_t c) { return c >= 0 && c <= 127; }>},
    {"iscntrl", 109, 1, 1, classify<[](std::int32_t c) { return (c >= 0 && c < 32) || c == 127; }>},
    {"isdigit", 110, 1, 1, classify<is_digit>},
    {"isgraph", 111, 1, 1, classify<is_graph>},
    {"islower", 112, 1, 1, classify<is_lower>},
    {"isprint", 113, 1, 1, classify<[](std::int32_t c) { return c >= 32 && c <= 126; }>},
    {"ispunct", 114, 1, 1, classify<[](std::int32_t c) { return is_graph(c) && !is_alnum(c); }>},
    {"isspace", 115, 1, 1, classify<[](std::int32_t c) { return c == ' ' || (c >= 9 && c <= 13); }>},
    {"isupper", 116, 1, 1, classify<is_upper>},
    {"isxdigit", 117, 1, 1,
     classify<[](std::int32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }>},
    {"tolower", 118, 1, 1,
     [](Interp& in, Args a, Value& r) {
         const std::int32_t c = in.arg_int(a[0]);
         r = in.make_int(is_upper(c) ? c - 'A' + 'a' : c);
     }},
    {"toupper", 119, 1, 1,
     [](Interp& in, Args a, Value& r) {
         const std::int32_t c = in.arg_int(a[0]);
         r = in.make_int(is_lower(c) ? c - 'a' + 'A' : c);
     }},
};

}  // namespace

std::span<const BuiltinDef> ctype_builtins() { return kCtype; }

}  // namespace tarnwick::kernelc::library
