#pragma once
// Help: the toolkit's help requests routed to HTML pages by help context,
// the guard against opening the same page twice within 2 seconds, and the
// directory the pages live in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {
class Registry;
}

namespace tarnwick::assistant {

// Help contexts: a command's is 0x10000 + its identifier, a window's or a
// dialog's 0x20000 + its resource number.
inline constexpr std::uint32_t kCommandContext = 0x10000;
inline constexpr std::uint32_t kWindowContext = 0x20000;

// Commands and resources that have help of their own.
inline constexpr std::uint32_t kCommandOpenLog = 32771;
inline constexpr std::uint32_t kCommandSelectChassis = 32825;
inline constexpr std::uint32_t kCommandClearLog = 32827;
inline constexpr std::uint32_t kCommandAbout = 57664;
inline constexpr std::uint32_t kResourceLogWindow = 161;
inline constexpr std::uint32_t kResourceChassisDialog = 169;

struct HelpPage {
    std::uint32_t context;
    const char* page;
    const char* anchor;  // null: none
};

// The page for a context; contexts not in the table get the default page.
const HelpPage& help_page(std::uint32_t context);

// What a help request asks for (the commands of the Windows help interface).
struct HelpAction {
    enum Kind { ShowPage, Nothing, Inform } kind = Nothing;
    std::uint32_t context = 0;  // ShowPage
    std::string text;           // Inform: the information box's text
};
HelpAction help_action(std::uint32_t command, std::uint32_t data, std::string_view data_text = {});

// Refuses the same context again within 2 seconds (time in whole seconds).
class HelpGuard {
public:
    bool allow(std::uint32_t context, std::int64_t now_seconds);

private:
    std::optional<std::uint32_t> last_context_;
    std::int64_t last_time_ = 0;
};

// The help directory: --help-dir when given; else the registry's
// InstallDirectory (at most 199 bytes) followed by "help/"; else `fallback`.
std::filesystem::path help_directory(const std::optional<std::filesystem::path>& setting,
                                     const platform::Registry& registry, const std::filesystem::path& fallback);

// The argument for the viewer: the page's path, with "#anchor" when it has one.
std::string help_target(const std::filesystem::path& directory, const HelpPage& page);

}  // namespace tarnwick::assistant
