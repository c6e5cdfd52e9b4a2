#include "assistant/core/status_drain.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::assistant {

namespace {

constexpr std::size_t kHeaderSize = 8;

// Reads exactly `count` bytes unless the source runs dry: the bytes read,
// or -errno.
ssize_t read_exactly(StatusSource& source, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = source.read(out.subspan(done));
        if (n < 0) return n;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

std::string log_line_text(std::span<const std::uint8_t> text) {
    std::u16string units(text.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(platform::get_le(text, 2 * i, 2));
    const std::string utf8 = platform::utf16_to_utf8(units);
    return std::string(cut_utf8(utf8, kLogLineLimit));
}

void launch(std::string_view command_line, std::uint32_t tag, LogDocument& log, Launcher& launcher,
            const LaunchPolicy& policy) {
    const std::string shown = eight_bit_to_utf8(command_line);
    if (tag == 0 || !policy.allowed_uids.contains(tag - 1)) {
        log.insert_at_start("Kernel C launch refused: " + shown +
                            " - not from a local program of an allowed user.\r\n");
        return;
    }
    std::string line = "Kernel C launched: " + shown + " - ";
    const std::vector<std::string> args = split_command_line(command_line);
    if (args.empty()) {
        line += "Empty program name.\r\n";
    } else {
        const int error = args[0].size() > kProgramNameLimit ? ENAMETOOLONG : launcher.launch(args);
        line += error == 0 ? std::string("OK\r\n") : format_message("Error: %d %s\r\n", error, std::strerror(error));
    }
    log.insert_at_start(line);
}

}  // namespace

LaunchPolicy LaunchPolicy::own_user() { return LaunchPolicy{{static_cast<std::uint32_t>(::geteuid())}}; }

std::string log_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y\\%m\\%d %H:%M:%S", &local);
    return text;
}

std::vector<std::string> split_command_line(std::string_view text) {
    std::vector<std::string> args;
    std::size_t at = 0;
    while (args.size() < kLaunchArgumentLimit) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = text.find_first_of(" \t", at);
        args.emplace_back(text.substr(at, end - at));
        if (end == std::string_view::npos) break;
        at = end;
    }
    return args;
}

DrainResult drain_status_strings(StatusSource& source, LogDocument& log, Reporter& reporter, Launcher& launcher,
                                 const LaunchPolicy& policy, const std::function<std::string()>& now) {
    DrainResult result;
    for (;;) {
        const std::string time = now();
        std::uint8_t header[kHeaderSize];
        const ssize_t got = read_exactly(source, header);
        if (got < 0) {
            reporter.report(kIconStop, "Couldn't get the Tarnwick Status strings. %s.",
                            system_error_text(static_cast<int>(-got)).c_str());
            break;
        }
        if (got != static_cast<ssize_t>(kHeaderSize)) break;
        const std::size_t length = platform::get_le(std::span<const std::uint8_t>(header), 0, 2);
        const auto kind = static_cast<std::int16_t>(platform::get_le(std::span<const std::uint8_t>(header), 2, 2));
        const auto tag = static_cast<std::uint32_t>(platform::get_le(std::span<const std::uint8_t>(header), 4, 4));
        // The whole text is read, however long, so the next header is where
        // the ring has it; a string too long for the log is shown cut.
        std::size_t used = length;
        if (length > kStatusTextLimit) {
            reporter.report(kIconStop, "Debug string too long.");
            used = kStatusTextCut;
        }
        std::vector<std::uint8_t> text(length);
        const ssize_t n = read_exactly(source, text);
        if (n < 0) {
            reporter.report(kIconStop, "Couldn't get the Tarnwick Status strings. %s.",
                            system_error_text(static_cast<int>(-n)).c_str());
            break;
        }
        ++result.strings;
        if (static_cast<std::size_t>(n) == length) {
            const std::span<const std::uint8_t> shown(text.data(), used);
            const std::string_view eight_bit(reinterpret_cast<const char*>(shown.data()), shown.size());
            if (kind >= 1) {
                log.insert_at_start(time + "- " + log_line_text(shown) + "\r\n");
                result.noteworthy = true;
            } else if (kind == 0) {
                launch(eight_bit, tag, log, launcher, policy);
                result.noteworthy = true;
            } else {
                std::string message = eight_bit_to_utf8(eight_bit);
                if (!message.ends_with("\n")) message += "\r\n";
                log.insert_at_start(message);
            }
        }
        if (n == 0) break;
    }
    log.trim();
    return result;
}

}  // namespace tarnwick::assistant
