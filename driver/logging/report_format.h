#pragma once
// The report formatter: printf-like formatting into UTF-16 for the error
// reporter.  Arguments are typed (integers, 8-bit strings, wide strings,
// counted wide strings, characters) instead of a C variable argument list, so
// a conversion never reads past what the caller passed.
//
// Conversions: %c %d %i %u %x (upper-case hex) %s, %%; "l" is ignored, "l64"
// and "w" make the integer 64-bit, "w" makes %s and %c wide, %wZ takes a
// counted wide string; a width up to 69 with "-" (left) and "0" (zero fill).
// Any other conversion, and a conversion without a fitting argument, prints
// "?".  8-bit characters become 16-bit units without sign extension.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::driver {

// A counted wide string (the kernel's counted Unicode string).
struct CountedWideString {
    std::u16string_view text;
};

class ReportArg {
public:
    enum class Kind { Integer, Narrow, Wide, Counted };

    template <typename T>
    requires std::is_integral_v<T> ReportArg(T v) : kind_(Kind::Integer) {
        // Values are widened by their own signedness; the conversion decides
        // how many of the bits it prints.
        if constexpr (std::is_unsigned_v<T>)
            integer_ = static_cast<std::uint64_t>(v);
        else
            integer_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
    // A null pointer prints nothing.
    ReportArg(const char* s) : kind_(Kind::Narrow), narrow_(s ? std::string_view(s) : std::string_view()) {}
    ReportArg(std::string_view s) : kind_(Kind::Narrow), narrow_(s) {}
    ReportArg(const std::string& s) : kind_(Kind::Narrow), narrow_(s) {}
    ReportArg(const char16_t* s) : kind_(Kind::Wide), wide_(s ? std::u16string_view(s) : std::u16string_view()) {}
    ReportArg(std::u16string_view s) : kind_(Kind::Wide), wide_(s) {}
    ReportArg(CountedWideString s) : kind_(Kind::Counted), wide_(s.text) {}

    Kind kind() const { return kind_; }
    std::uint64_t integer() const { return integer_; }
    std::string_view narrow() const { return narrow_; }
    std::u16string_view wide() const { return wide_; }

private:
    Kind kind_;
    std::uint64_t integer_ = 0;
    std::string_view narrow_;
    std::u16string_view wide_;
};

using ReportArgs = std::span<const ReportArg>;

// Appends the formatted text to out, never letting out grow beyond max_units
// 16-bit units (further output is dropped).
void format_report(std::u16string& out, std::string_view format, ReportArgs args, std::size_t max_units);

// Widens 8-bit text unit by unit, without sign extension.
std::u16string widen(std::string_view text);

// Narrows UTF-16 text for logs on the host: units below 80h stay, others
// become UTF-8.
std::string to_utf8(std::u16string_view text);

}  // namespace tarnwick::driver
