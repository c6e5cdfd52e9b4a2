#pragma once
// The message reporter: every message the assistant shows goes through one
// reporter, whatever mode it runs in (window program: a message box; service
// host: the journal, a desktop notification and a line in the window
// program's log; installer on a terminal: the terminal).

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::assistant {

// Icon and button flags of a message (as the assistant has always used them).
inline constexpr unsigned kIconStop = 16;        // an error; OK
inline constexpr unsigned kIconInfo = 64;        // a result; OK
inline constexpr unsigned kAskOkCancel = 33;     // question, OK / Cancel
inline constexpr unsigned kAskYesNo = 36;        // question, Yes / No
inline constexpr unsigned kInfoYesNo = 68;       // information, Yes / No
inline constexpr unsigned kAskYesNoCancel = 51;  // warning, Yes / No / Cancel

// Buttons a reporter answers with.
inline constexpr int kButtonOk = 1;
inline constexpr int kButtonCancel = 2;
inline constexpr int kButtonYes = 6;
inline constexpr int kButtonNo = 7;

// The caption of every message box.
inline constexpr std::string_view kReporterCaption = "VME Operations Assistance Service";
// Longest message text, in bytes.
inline constexpr std::size_t kMessageLimit = 799;

// Whether a message asks a question (OK/Cancel, Yes/No or Yes/No/Cancel).
bool asks_question(unsigned flags);
bool is_error(unsigned flags);
// The answer of nobody there to ask: Cancel where the question offers it,
// else No; OK for a message that asks nothing.
int cautious_answer(unsigned flags);

class Reporter {
public:
    virtual ~Reporter() = default;
    // Shows the text (already cut to kMessageLimit) and returns the button
    // pressed; a reporter that cannot ask answers a question with its
    // cautious button (cautious_answer()) and OK otherwise.
    virtual int show(std::string_view text, unsigned flags) = 0;

    // Formats like printf, cuts to kMessageLimit bytes (never inside a UTF-8
    // sequence) and shows the result.
    int report(unsigned flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// printf formatting cut to kMessageLimit bytes.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_message(const char* format, va_list args);

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

// The system's text for an error number (-1: the current errno), followed by
// a blank and the number as "(0x%x)"; empty when the result would exceed 256
// bytes or the system has no text for it.
std::string system_error_text(int error);

// Writes to the terminal: errors to stderr, the rest to stdout.  Questions
// are answered No / Cancel (nothing on a terminal asks them).
class ConsoleReporter : public Reporter {
public:
    int show(std::string_view text, unsigned flags) override;
};

// Records what was shown; answers questions with a preset button (tests,
// and the service host, which has nobody to ask).
class RecordingReporter : public Reporter {
public:
    struct Shown {
        std::string text;
        unsigned flags;
    };
    int show(std::string_view text, unsigned flags) override;
    std::vector<Shown> shown;
    int answer = kButtonNo;
};

}  // namespace tarnwick::assistant
