#include "assistant/core/reporter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnwick::assistant {

bool asks_question(unsigned flags) {
    const unsigned buttons = flags & 0x0F;
    return buttons == 1 || buttons == 3 || buttons == 4;
}

int cautious_answer(unsigned flags) {
    if (!asks_question(flags)) return kButtonOk;
    const unsigned buttons = flags & 0x0F;
    return buttons == 1 || buttons == 3 ? kButtonCancel : kButtonNo;
}

bool is_error(unsigned flags) { return (flags & 0xF0) == kIconStop; }

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string vformat_message(const char* format, va_list args) {
    char buffer[4 * kMessageLimit];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return {};
    return std::string(cut_utf8(buffer, kMessageLimit));
}

std::string format_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_message(format, args);
    va_end(args);
    return text;
}

int Reporter::report(unsigned flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = vformat_message(format, args);
    va_end(args);
    return show(text, flags);
}

std::string system_error_text(int error) {
    if (error == -1) error = errno;
    char buffer[256];
    // The GNU form: returns the text, which may or may not be in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    // glibc names numbers it has no text for "Unknown error N".
    if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) return {};
    if (std::strlen(text) + 14 > 256) return {};
    char code[16];
    std::snprintf(code, sizeof code, "(0x%x)", static_cast<unsigned>(error));
    return std::string(text) + " " + code;
}

int ConsoleReporter::show(std::string_view text, unsigned flags) {
    std::FILE* out = is_error(flags) ? stderr : stdout;
    std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(out);
    return cautious_answer(flags);
}

int RecordingReporter::show(std::string_view text, unsigned flags) {
    shown.push_back({std::string(text), flags});
    return asks_question(flags) ? answer : kButtonOk;
}

}  // namespace tarnwick::assistant
