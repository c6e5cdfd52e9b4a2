#include "driver/grammar/report.h"

#include <array>

namespace tarnwick::grammar {

namespace {

class Writer {
public:
    explicit Writer(std::span<char> out) : out_(out) {}
    void put(char c) {
        if (used_ < out_.size()) out_[used_++] = c;
    }
    void put(std::string_view s) {
        for (char c : s) put(c);
    }
    void hex(std::uint64_t v) {
        std::array<char, 16> digits{};
        std::size_t n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
    void decimal(std::int32_t value) {
        std::int64_t v = value;
        if (v < 0) {
            put('-');
            v = -v;
        }
        std::array<char, 12> digits{};
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put(digits[--n]);
    }
    std::size_t used() const { return used_; }

private:
    std::span<char> out_;
    std::size_t used_ = 0;
};

std::string_view base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::size_t format_message(std::span<char> out, std::string_view format, std::span<const MessageArg> args) {
    Writer w(out);
    std::size_t next = 0;
    const MessageArg none{MessageArg::Kind::string, 0, {}};
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            w.put(c);
            continue;
        }
        char conv = format[++i];
        if (conv == '%') {
            w.put('%');
            continue;
        }
        if (conv == 'l' && i + 1 < format.size()) conv = format[++i];
        const MessageArg& arg = next < args.size() ? args[next] : none;
        ++next;
        switch (conv) {
            case 'c':
                if (arg.kind == MessageArg::Kind::character) w.put(static_cast<char>(arg.number));
                break;
            case 'd':
                if (arg.kind == MessageArg::Kind::integer) w.decimal(static_cast<std::int32_t>(arg.number));
                break;
            case 'x':
                if (arg.kind == MessageArg::Kind::integer) w.hex(arg.number);
                break;
            case 's': w.put(arg.text); break;
            default: w.put('?'); break;
        }
    }
    return w.used();
}

void report_message(ParseHooks& hooks, std::string_view format, std::initializer_list<MessageArg> args,
                    const char* file, int line) {
    std::array<char, kMaxMessageLength> buffer{};
    const std::size_t n = format_message(buffer, format, std::span<const MessageArg>(args.begin(), args.size()));
    hooks.report(base_name(file), line, kReportStatusRing, std::string_view(buffer.data(), n));
}

}  // namespace tarnwick::grammar
