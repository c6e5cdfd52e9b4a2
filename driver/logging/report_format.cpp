#include "driver/logging/report_format.h"

#include <algorithm>

namespace tarnwick::driver {
namespace {

// Widths are clamped to this after each digit, so a long run of digits can't overflow the sum: 123
// goes 1, 12, 69.
constexpr std::size_t kMaxWidth = 69;

// Appends to the caller's string and silently drops units once the whole string, including what it
// held before, reaches the limit. Successive calls on one string therefore share a single limit.
class Sink {
public:
    Sink(std::u16string& out, std::size_t max) : out_(out), max_(max) {}
    void put(char16_t c) {
        if (out_.size() < max_) out_.push_back(c);
    }
    void put(std::u16string_view s) {
        for (char16_t c : s) put(c);
    }

private:
    std::u16string& out_;
    std::size_t max_;
};

struct Conversion {
    bool left = false;
    bool zero = false;
    std::size_t width = 0;
    bool wide = false;
    bool sixty_four = false;
};

// Pads body to the field width and never shortens it. Left alignment wins over zero fill.
void pad_out(Sink& sink, const Conversion& field, std::u16string_view body) {
    const std::size_t fill = field.width > body.size() ? field.width - body.size() : 0;
    if (field.left) {
        sink.put(body);
        for (std::size_t i = 0; i < fill; ++i) sink.put(u' ');
        return;
    }
    if (field.zero) {
        // Zero fill goes between the sign and the digits.
        std::size_t at = 0;
        // With %05d and -42, fill is 2: the sign goes out first, then two zeros, then the digits,
        // giving -0042.
        if (!body.empty() && body[0] == u'-') {
            sink.put(u'-');
            at = 1;
        }
        for (std::size_t i = 0; i < fill; ++i) sink.put(u'0');
        sink.put(body.substr(at));
        return;
    }
    for (std::size_t i = 0; i < fill; ++i) sink.put(u' ');
    sink.put(body);
}

std::u16string digits(std::uint64_t value, unsigned base) {
    std::u16string s;
    // The loop body runs at least once, so zero prints as 0. Digits come out lowest first and are
    // reversed at the end: 255 in base 16 gives FF.
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        s.push_back(static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10));
        value /= base;
    } while (value != 0);
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace

std::u16string widen(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Each byte becomes one unit, with no UTF-8 decoding. Going through unsigned char keeps bytes
    // from 0x80 up from being sign-extended where char is signed.
    for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

void format_report(std::u16string& out, std::string_view format, ReportArgs args, std::size_t max_units) {
    Sink sink(out, max_units);
    std::size_t next_arg = 0;
    auto take = [&](ReportArg::Kind want) -> const ReportArg* {
        if (next_arg >= args.size()) return nullptr;
        const ReportArg& a = args[next_arg++];
        if (a.kind() == want) return &a;
        // A wide or counted string where a narrow one was named (or the
        // reverse) still prints as text; only integers and text never mix.
        const bool want_text = want != ReportArg::Kind::Integer;
        const bool is_text = a.kind() != ReportArg::Kind::Integer;
        return want_text == is_text ? &a : nullptr;
    };
    auto text_of = [](const ReportArg& a) {
        return a.kind() == ReportArg::Kind::Narrow ? widen(a.narrow()) : std::u16string(a.wide());
    };

    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            sink.put(static_cast<char16_t>(static_cast<unsigned char>(c)));
            continue;
        }
        if (++i >= format.size()) break;
        if (format[i] == '%') {
            sink.put(u'%');
            continue;
        }
        Conversion field;
        if (format[i] == '-') {
            field.left = true;
            ++i;
        }
        if (i < format.size() && format[i] == '0') {
            field.zero = true;
            ++i;
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            field.width = std::min(kMaxWidth, field.width * 10 + static_cast<std::size_t>(format[i] - '0'));
            ++i;
        }
        for (;;) {
            if (i < format.size() && format[i] == 'l') {
                ++i;
                if (format.substr(i, 2) == "64") {
                    field.sixty_four = true;
                    i += 2;
                }
            } else if (i < format.size() && format[i] == 'w') {
                field.wide = true;
                field.sixty_four = true;
                ++i;
            } else {
                break;
            }
        }
        if (i >= format.size()) break;
        const char conv = format[i];
        switch (conv) {
            case 'd':
            case 'i':
            case 'u':
            case 'x': {
                const ReportArg* a = take(ReportArg::Kind::Integer);
                if (!a) {
                    sink.put(u'?');
                    break;
                }
                std::uint64_t v = a->integer();
                if (!field.sixty_four) v &= 0xFFFFFFFFu;
                std::u16string body;
                if (conv == 'x') {
                    body = digits(v, 16);
                } else if (conv == 'u') {
                    body = digits(v, 10);
                } else {
                    const std::int64_t s = field.sixty_four ? static_cast<std::int64_t>(v)
                                                            : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
                    body = s < 0 ? u"-" + digits(0 - static_cast<std::uint64_t>(s), 10) : digits(v, 10);
                }
                pad_out(sink, field, body);
                break;
            }
            case 'c': {
                const ReportArg* a = take(ReportArg::Kind::Integer);
                if (!a) {
                    sink.put(u'?');
                    break;
                }
                const auto unit = field.wide ? static_cast<char16_t>(a->integer() & 0xFFFF)
                                             : static_cast<char16_t>(a->integer() & 0xFF);
                pad_out(sink, field, std::u16string_view(&unit, 1));
                break;
            }
            case 's':
            case 'Z': {
                if (conv == 'Z' && !field.wide) {
                    sink.put(u'?');
                    break;
                }
                const ReportArg* a = take(ReportArg::Kind::Narrow);
                if (!a) {
                    sink.put(u'?');
                    break;
                }
                pad_out(sink, field, text_of(*a));
                break;
            }
            default: sink.put(u'?'); break;
        }
    }
}

}  // namespace tarnwick::driver
