#include "front/errors.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace tarnwick::kernelc {
namespace {

// The text of error_table.tsv, embedded by the build.
constexpr std::string_view kTableText =
#include "error_table.inc"
    ;

// Parses the embedded table once: lines "<number>\t<message>", lines
// beginning with "#" are comments.  The build's test checks that every
// number 1..99 appears once and in order.
struct ParsedTable {
    std::array<ErrorEntry, kLastError> entries{};
    std::size_t count = 0;

    ParsedTable() {
        std::string_view rest = kTableText;
        while (!rest.empty()) {
            const std::size_t eol = rest.find('\n');
            std::string_view line = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty() || line.front() == '#') continue;
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) continue;
            int number = 0;
            const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, number);
            if (ec != std::errc{} || end != line.data() + tab) continue;
            if (number < kFirstError || number > kLastError || count >= entries.size()) continue;
            entries[count++] = ErrorEntry{number, line.substr(tab + 1)};
        }
    }
};

const ParsedTable& table() {
    static const ParsedTable parsed;
    return parsed;
}

}  // namespace

std::span<const ErrorEntry> error_table() { return {table().entries.data(), table().count}; }

std::string_view error_message(int number) {
    for (const ErrorEntry& e : error_table()) {
        if (e.number == number) return e.message;
    }
    return {};
}

KcError::KcError(int number_, int file_index_, int line_) : number(number_), file_index(file_index_), line(line_) {
    what_ = "error " + std::to_string(number) + ": " + std::string(error_message(number)) + " (file " +
            std::to_string(file_index) + ", line " + std::to_string(line) + ")";
}

void raise_error(int number, Position at) { throw KcError(number, at); }

}  // namespace tarnwick::kernelc
