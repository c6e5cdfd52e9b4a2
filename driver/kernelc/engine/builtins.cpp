// The built-in registry and the core table: process control, console
// output and input, formatted output, strings and memory.
#include "engine/builtins.h"

#include <algorithm>
#include <cstring>

#include "engine/format.h"
#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "vme/builtin_tables.h"

namespace tarnwick::kernelc {

void BuiltinRegistry::add(std::span<const BuiltinDef> table) {
    for (const BuiltinDef& d : table) {
        auto it = std::lower_bound(defs_.begin(), defs_.end(), d.name,
                                   [](const BuiltinDef& a, std::string_view n) { return a.name < n; });
        if (it != defs_.end() && it->name == d.name)
            *it = d;
        else
            defs_.insert(it, d);
    }
}

const BuiltinDef* BuiltinRegistry::find(std::string_view name) const {
    auto it = std::lower_bound(defs_.begin(), defs_.end(), name,
                               [](const BuiltinDef& a, std::string_view n) { return a.name < n; });
    return it != defs_.end() && it->name == name ? &*it : nullptr;
}

const BuiltinDef* BuiltinRegistry::by_code(std::int32_t code) const {
    for (const BuiltinDef& d : defs_)
        if (d.code == code) return &d;
    return nullptr;
}

namespace {

using Args = std::span<const Value>;

Value pointer_result(Interp& in, std::uint32_t addr) { return in.make_pointer(addr, kChar, 1); }

int console_write(Interp& in, std::string_view text) {
    if (text.empty()) return 0;
    return in.host().console_write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void bi_exit(Interp& in, Args a, Value&) { in.do_exit(in.arg_int(a[0])); }
void bi_setjmp(Interp& in, Args a, Value& r) { in.setjmp_into(in.arg_pointer(a[0]), r); }
void bi_longjmp(Interp& in, Args a, Value&) { in.longjmp_from(in.arg_pointer(a[0]), in.arg_int(a[1])); }

void bi_putchar(Interp& in, Args a, Value& r) {
    char c = char(in.arg_int(a[0]));
    int n = console_write(in, std::string_view(&c, 1));
    r = in.make_int(n == 1 ? in.arg_int(a[0]) : -1);
}

// puts writes the string as it stands, without a newline.
void bi_puts(Interp& in, Args a, Value& r) {
    std::string_view s = in.read_string(in.arg_pointer(a[0]));
    int n = console_write(in, s);
    r = in.make_int(n < 0 ? -1 : n);
}

void bi_printf(Interp& in, Args a, Value& r) {
    std::string_view f = in.read_string(in.arg_pointer(a[0]));
    std::string text = format_printf(in, f, a.subspan(1));
    int n = console_write(in, text);
    r = in.make_int(n < 0 ? -1 : n);
}

void bi_sprintf(Interp& in, Args a, Value& r) {
    std::uint32_t dest = in.arg_pointer(a[0]);
    std::string_view f = in.read_string(in.arg_pointer(a[1]));
    std::string text = format_printf(in, f, a.subspan(2));
    // The whole destination, terminator included, must be writable.
    std::uint8_t* d = in.write_range(dest, std::uint32_t(text.size() + 1));
    std::memcpy(d, text.data(), text.size());
    d[text.size()] = 0;
    r = in.make_int(std::int32_t(text.size()));
}

void bi_strlen(Interp& in, Args a, Value& r) {
    r = in.make_int(std::int32_t(in.read_string(in.arg_pointer(a[0])).size()));
}

void bi_strcmp(Interp& in, Args a, Value& r) {
    std::string_view x = in.read_string(in.arg_pointer(a[0]));
    std::string_view y = in.read_string(in.arg_pointer(a[1]));
    int c = x.compare(y);  // char_traits<char> compares as unsigned char
    r = in.make_int(c < 0 ? -1 : c > 0 ? 1 : 0);
}

void bi_strncmp(Interp& in, Args a, Value& r) {
    std::uint32_t pa = in.arg_pointer(a[0]), pb = in.arg_pointer(a[1]);
    std::int32_t n = in.arg_int(a[2]);
    int c = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint8_t x = *in.read_range(pa + std::uint32_t(i), 1);
        std::uint8_t y = *in.read_range(pb + std::uint32_t(i), 1);
        if (x != y) {
            c = x < y ? -1 : 1;
            break;
        }
        if (x == 0) break;
    }
    r = in.make_int(c);
}

void bi_strcpy(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]);
    std::string_view s = in.read_string(in.arg_pointer(a[1]));
    std::uint8_t* p = in.write_range(d, std::uint32_t(s.size() + 1));
    std::memmove(p, s.data(), s.size());
    p[s.size()] = 0;
    r = pointer_result(in, d);
}

void bi_strncpy(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]), s = in.arg_pointer(a[1]);
    std::int32_t n = in.arg_int(a[2]);
    if (n > 0) {
        std::uint8_t* p = in.write_range(d, std::uint32_t(n));
        bool ended = false;
        for (std::int32_t i = 0; i < n; ++i) {
            std::uint8_t c = ended ? 0 : *in.read_range(s + std::uint32_t(i), 1);
            if (c == 0) ended = true;
            p[i] = c;
        }
    }
    r = pointer_result(in, d);
}

void bi_strcat(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]);
    std::string_view head = in.read_string(d);
    std::string tail(in.read_string(in.arg_pointer(a[1])));
    std::uint8_t* p = in.write_range(d + std::uint32_t(head.size()), std::uint32_t(tail.size() + 1));
    std::memcpy(p, tail.data(), tail.size());
    p[tail.size()] = 0;
    r = pointer_result(in, d);
}

void bi_strchr(Interp& in, Args a, Value& r) {
    std::uint32_t s = in.arg_pointer(a[0]);
    std::string_view str = in.read_string(s);
    char c = char(in.arg_int(a[1]));
    if (c == 0) {
        r = pointer_result(in, s + std::uint32_t(str.size()));
        return;
    }
    std::size_t at = str.find(c);
    r = pointer_result(in, at == std::string_view::npos ? 0 : s + std::uint32_t(at));
}

void bi_strrchr(Interp& in, Args a, Value& r) {
    std::uint32_t s = in.arg_pointer(a[0]);
    std::string_view str = in.read_string(s);
    char c = char(in.arg_int(a[1]));
    if (c == 0) {
        r = pointer_result(in, s + std::uint32_t(str.size()));
        return;
    }
    std::size_t at = str.rfind(c);
    r = pointer_result(in, at == std::string_view::npos ? 0 : s + std::uint32_t(at));
}

void bi_memset(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]);
    std::int32_t n = in.arg_int(a[2]);
    if (n > 0) std::memset(in.write_range(d, std::uint32_t(n)), in.arg_int(a[1]) & 0xFF, std::size_t(n));
    r = pointer_result(in, d);
}

void bi_memcpy(Interp& in, Args a, Value& r) {
    std::uint32_t d = in.arg_pointer(a[0]), s = in.arg_pointer(a[1]);
    std::int32_t n = in.arg_int(a[2]);
    if (n > 0) {
        const std::uint8_t* src = in.read_range(s, std::uint32_t(n));
        std::memmove(in.write_range(d, std::uint32_t(n)), src, std::size_t(n));
    }
    r = pointer_result(in, d);
}

// Pool memory cannot be had above dispatch level.
void require_allocation_level(Interp& in) {
    if (in.host().priority_get() > 32) in.fail(92);
}

void bi_malloc(Interp& in, Args a, Value& r) {
    require_allocation_level(in);
    std::int32_t n = in.arg_int(a[0]);
    if (n < 1) in.fail(93);
    r = pointer_result(in, in.memory().allocate(std::uint32_t(n), in.owner()));
}

void bi_calloc(Interp& in, Args a, Value& r) {
    require_allocation_level(in);
    std::int64_t n = std::int64_t(in.arg_int(a[0])) * in.arg_int(a[1]);
    if (n < 1) in.fail(93);
    if (n > 0x7FFFFFFF) {
        r = pointer_result(in, 0);
        return;
    }
    r = pointer_result(in, in.memory().allocate(std::uint32_t(n), in.owner()));
}

void bi_free(Interp& in, Args a, Value& r) {
    std::uint32_t p = in.arg_pointer(a[0]);
    if (p == 0) {
        r = in.make_int(1);
        return;
    }
    if (!in.memory().readable(p, 1)) in.fail(89);
    if (in.memory().is_block(p)) require_allocation_level(in);
    r = in.make_int(in.memory().release(p, in.owner()));
}

void bi_address_is_valid(Interp& in, Args a, Value& r) {
    r = in.make_int(in.memory().readable(in.arg_pointer(a[0]), 1) ? 1 : 0);
}

void bi_atoi(Interp& in, Args a, Value& r) {
    std::string_view s = in.read_string(in.arg_pointer(a[0]));
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + std::uint32_t(s[i++] - '0');
    r = in.make_int(std::int32_t(neg ? 0u - v : v));
}

// The functions index their arguments without looking at the count, so the minimum in each row
// must cover every fixed index its function reads. Row order is free, since add sorts.
constexpr BuiltinDef kCore[] = {
    {"exit", 1, 1, 1, bi_exit},
    {"setjmp", 3, 1, 1, bi_setjmp},
    {"longjmp", 4, 2, 2, bi_longjmp},
    {"putchar", 9, 1, 1, bi_putchar},
    {"puts", 11, 1, 1, bi_puts},
    {"printf", 13, 1, -1, bi_printf},
    {"strcmp", 48, 2, 2, bi_strcmp},
    {"strcpy", 49, 2, 2, bi_strcpy},
    {"strncmp", 50, 3, 3, bi_strncmp},
    {"strncpy", 51, 3, 3, bi_strncpy},
    {"strlen", 52, 1, 1, bi_strlen},
    {"strcat", 53, 2, 2, bi_strcat},
    {"memset", 55, 3, 3, bi_memset},
    {"memcpy", 56, 3, 3, bi_memcpy},
    {"strchr", 57, 2, 2, bi_strchr},
    {"strrchr", 58, 2, 2, bi_strrchr},
    {"malloc", 59, 1, 1, bi_malloc},
    {"free", 60, 1, 1, bi_free},
    {"address_is_valid", 61, 1, 1, bi_address_is_valid},
    {"calloc", 62, 2, 2, bi_calloc},
    {"atoi", 64, 1, 1, bi_atoi},
    {"atol", 65, 1, 1, bi_atoi},
    {"sprintf", 67, 2, -1, bi_sprintf},
};

}  // namespace

std::span<const BuiltinDef> core_builtins() { return kCore; }

const BuiltinRegistry& default_builtins() {
    static const BuiltinRegistry registry = [] {
        BuiltinRegistry r;
        r.add(core_builtins());
        library::add_library(r);
        vme::add_vme(r);
        return r;
    }();
    return registry;
}

}  // namespace tarnwick::kernelc
