// String built-ins the core table lacks: strncat and atof.
#include <cstring>

#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

// Appends at most n bytes of s (fewer when s ends first) and a 0.
void bi_strncat(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]);
    std::uint32_t s = in.arg_pointer(a[1]);
    std::int32_t n = in.arg_int(a[2]);
    std::string_view head = in.read_string(d);
    std::string tail;
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t c = *in.read_range(s + std::uint32_t(i), 1);
        if (c == 0) break;
        tail += char(c);
    }
    std::uint8_t* p = in.write_range(d + std::uint32_t(head.size()), std::uint32_t(tail.size() + 1));
    std::memcpy(p, tail.data(), tail.size());
    p[tail.size()] = 0;
    r = in.make_pointer(d, kChar, 1);
}

void bi_atof(Interp& in, Args a, Value& r) {
    std::string_view s = in.read_string(in.arg_pointer(a[0]));
    r = in.make_double(softfloat::parse_decimal(s, nullptr));
}

constexpr BuiltinDef kStrings[] = {
    {"strncat", 54, 3, 3, bi_strncat},
    {"atof", 63, 1, 1, bi_atof},
};

}  // namespace

std::span<const BuiltinDef> string_builtins() { return kStrings; }

}  // namespace tarnwick::kernelc::library
