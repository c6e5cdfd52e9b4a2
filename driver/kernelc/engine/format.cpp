#include "engine/format.h"

#include <cstdio>

#include "engine/interp.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc {

namespace sf = softfloat;

namespace {

struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
    bool i64 = false;
};

// Pads `body` (sign and digits) to the width; zero padding goes after the
// sign or 0x prefix.
void pad(std::string& out, const Conversion& s, std::string body, std::size_t prefix_len, bool zero_ok) {
    std::size_t w = s.width < 0 ? 0 : std::size_t(s.width);
    if (body.size() >= w) {
        out += body;
        return;
    }
    std::size_t fill = w - body.size();
    if (s.left) {
        out += body;
        out.append(fill, ' ');
    } else if (s.zero && zero_ok) {
        out.append(body, 0, prefix_len);
        out.append(fill, '0');
        out.append(body, prefix_len, std::string::npos);
    } else {
        out.append(fill, ' ');
        out += body;
    }
}

void format_integer(std::string& out, const Conversion& s, char conv, std::int64_t v) {
    bool is_signed = conv == 'd' || conv == 'i';
    std::uint64_t mag;
    std::string sign;
    if (is_signed) {
        if (v < 0) {
            sign = "-";
            mag = 0 - std::uint64_t(v);
        } else {
            mag = std::uint64_t(v);
            if (s.plus)
                sign = "+";
            else if (s.space)
                sign = " ";
        }
    } else {
        mag = s.i64 ? std::uint64_t(v) : std::uint64_t(std::uint32_t(v));
    }
    char buf[32];
    const char* fmt = conv == 'o' ? "%llo" : conv == 'x' ? "%llx" : conv == 'X' ? "%llX" : "%llu";
    std::snprintf(buf, sizeof buf, fmt, static_cast<unsigned long long>(mag));
    std::string digits = buf;
    if (s.precision >= 0) {
        if (s.precision == 0 && mag == 0) digits.clear();
        if (digits.size() < std::size_t(s.precision)) digits.insert(0, std::size_t(s.precision) - digits.size(), '0');
    }
    std::string prefix = sign;
    if (s.alt && mag != 0 && (conv == 'x' || conv == 'X')) prefix += conv == 'x' ? "0x" : "0X";
    if (s.alt && conv == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
    pad(out, s, prefix + digits, prefix.size(), s.precision < 0);
}

void format_double(std::string& out, const Conversion& s, char conv, std::uint64_t bits) {
    std::string body = sf::format(bits, conv, s.precision, s.alt);
    std::size_t prefix = 0;
    if (!body.empty() && body[0] == '-') {
        prefix = 1;
    } else if (s.plus) {
        body.insert(0, "+");
        prefix = 1;
    } else if (s.space) {
        body.insert(0, " ");
        prefix = 1;
    }
    pad(out, s, body, prefix, sf::is_finite(bits));
}

}  // namespace

std::string format_printf(Interp& in, std::string_view f, std::span<const Value> args) {
    std::string out;
    std::size_t next = 0;
    auto take = [&]() -> const Value* { return next < args.size() ? &args[next++] : nullptr; };
    static const Value zero_value = [] {
        Value v;
        v.type = scalar(kInt);
        return v;
    }();
    for (std::size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        Conversion s;
        // Flags (C allows several; each may appear in any order).
        while (j < f.size()) {
            char g = f[j];
            if (g == '-')
                s.left = true;
            else if (g == '+')
                s.plus = true;
            else if (g == ' ')
                s.space = true;
            else if (g == '#')
                s.alt = true;
            else if (g == '0')
                s.zero = true;
            else
                break;
            ++j;
        }
        if (j < f.size() && f[j] == '*') {
            const Value* w = take();
            int wv = w ? in.arg_int(*w) : 0;
            if (wv < 0) {
                s.left = true;
                wv = -wv;
            }
            s.width = wv;
            ++j;
        } else {
            while (j < f.size() && f[j] >= '0' && f[j] <= '9') {
                s.width = (s.width < 0 ? 0 : s.width) * 10 + (f[j] - '0');
                if (s.width > 4096) s.width = 4096;
                ++j;
            }
        }
        if (j < f.size() && f[j] == '.') {
            ++j;
            s.precision = 0;
            if (j < f.size() && f[j] == '*') {
                const Value* p = take();
                int pv = p ? in.arg_int(*p) : 0;
                s.precision = pv < 0 ? -1 : pv;
                ++j;
            } else {
                while (j < f.size() && f[j] >= '0' && f[j] <= '9') {
                    s.precision = s.precision * 10 + (f[j] - '0');
                    if (s.precision > 4096) s.precision = 4096;
                    ++j;
                }
            }
        }
        if (j + 2 < f.size() && (f[j] == 'I' || f[j] == 'i') && f[j + 1] == '6' && f[j + 2] == '4') {
            s.i64 = true;
            j += 3;
        } else if (j < f.size() && (f[j] == 'w' || f[j] == 'h' || f[j] == 'l' || f[j] == 'L')) {
            ++j;
        }
        if (j >= f.size()) {
            i = j;
            break;
        }
        char conv = f[j];
        i = j;
        switch (conv) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                const Value* v = take();
                const Value& a = v ? *v : zero_value;
                format_integer(out, s, conv, s.i64 ? in.arg_int64(a) : std::int64_t(in.arg_int(a)));
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                const Value* v = take();
                format_double(out, s, conv, v ? in.arg_double(*v) : 0);
                break;
            }
            case 'c': {
                const Value* v = take();
                Conversion t = s;
                t.zero = false;
                pad(out, t, std::string(1, char(v ? in.arg_int(*v) : 0)), 0, false);
                break;
            }
            case 's': {
                const Value* v = take();
                std::string_view str = v ? in.read_string(in.arg_pointer(*v)) : std::string_view("(null)");
                if (s.precision >= 0 && str.size() > std::size_t(s.precision))
                    str = str.substr(0, std::size_t(s.precision));
                Conversion t = s;
                t.zero = false;
                pad(out, t, std::string(str), 0, false);
                break;
            }
            case 'p': {
                const Value* v = take();
                std::uint32_t p = v ? in.arg_pointer(*v) : 0;
                if (v && p != 0) in.read_range(p, 1);
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08X", p);
                Conversion t = s;
                t.zero = false;
                pad(out, t, buf, 0, false);
                break;
            }
            case '%':
                out += '%';  // "%5%" prints one percent sign, as C libraries do
                break;
            default: break;  // an unknown conversion prints nothing and takes no argument
        }
    }
    return out;
}

}  // namespace tarnwick::kernelc
