#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/report.h"

namespace tarnwick::grammar {

namespace {

constexpr std::string_view kAboutFile = "\\ABOUTQ7.TXT";
constexpr std::string_view kLogFile = "\\TRNWLOG.TXT";
// The order matters: the index plus 1 is cast to RequestKind, so 'M' gives 1 and 'H' gives 5.
constexpr std::string_view kServiceLetters = "MVSIH";

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

}  // namespace

Classification classify(std::string_view name, ParseHooks& hooks) {
    if (equals_ignoring_case(name, kAboutFile)) return {RequestKind::unclassified, true, false};
    if (equals_ignoring_case(name, kLogFile)) return {RequestKind::log_file, false, true};
    if (name.empty()) return {RequestKind::device_file, false, true};

    if (name.size() == 1 || name[0] != '\\') {
        report_message(hooks, msg::unknown_service);
        return {};
    }
    // "\" and a letter without a second backslash: not a resource, silently.
    if (name.find('\\', 1) == std::string_view::npos) return {};

    const auto letter = kServiceLetters.find(upper(name[1]));
    if (letter == std::string_view::npos) {
        report_message(hooks, msg::unknown_service);
        return {};
    }
    const auto kind = static_cast<RequestKind>(static_cast<int>(letter) + 1);
    if (name.size() < 4 || name[2] != '\\') {
        report_message(hooks, msg::single_letter_service);
        return {kind, false, false};
    }
    if (name.find('\\', 3) != std::string_view::npos) {
        report_message(hooks, msg::no_subdirectories);
        return {kind, false, false};
    }
    return {kind, false, true};
}

}  // namespace tarnwick::grammar
