#include "assistant/core/help_router.h"

#include <algorithm>
#include <array>

#include "assistant/core/install_values.h"
#include "assistant/core/reporter.h"
#include "platform/registry.h"

namespace tarnwick::assistant {

namespace {

// Sorted by context, searched by bisection; entry 0 is the default.
constexpr std::array<HelpPage, 6> kPages = {{
    {0, "helmcraft.html", nullptr},
    {kCommandContext + kCommandOpenLog, "helmcraftopslog.html", nullptr},
    {kCommandContext + kCommandSelectChassis, "helmcraftchassis.html", nullptr},
    {kCommandContext + kCommandClearLog, "helmcraftopslog.html", nullptr},
    {kWindowContext + kResourceLogWindow, "helmcraftopslog.html", nullptr},
    {kWindowContext + kResourceChassisDialog, "helmcraftchassis.html", nullptr},
}};

static_assert(std::is_sorted(kPages.begin(), kPages.end(),
                             [](const HelpPage& a, const HelpPage& b) { return a.context < b.context; }));

}  // namespace

const HelpPage& help_page(std::uint32_t context) {
    const auto it = std::lower_bound(kPages.begin(), kPages.end(), context,
                                     [](const HelpPage& p, std::uint32_t c) { return p.context < c; });
    return it != kPages.end() && it->context == context ? *it : kPages[0];
}

HelpAction help_action(std::uint32_t command, std::uint32_t data, std::string_view data_text) {
    switch (command) {
        case 1:  // context
        case 8:  // context pop-up
            return {HelpAction::ShowPage, data, {}};
        case 2:  // quit
        case 9:  // force file
            return {};
        case 3:   // contents
        case 11:  // finder
            return {HelpAction::ShowPage, 0, {}};
        case 258:
            return {HelpAction::Inform, 0,
                    format_message("Help command %.*s", static_cast<int>(data_text.size()), data_text.data())};
        default: break;
    }
    static constexpr std::pair<std::uint32_t, const char*> kNamed[] = {
        {4, "Help on help"},       {5, "HELP_SETINDEX"},    {10, "HELP_CONTEXTMENU"},        {12, "HELP_WM_HELP"},
        {13, "HELP_SETPOPUP_POS"}, {16, "HELP_TCARD_DATA"}, {17, "HELP_TCARD_OTHER_CALLER"}, {257, "HELP_KEY"},
        {261, "HELP_PARTIALKEY"},  {513, "HELP_MULTIKEY"},  {515, "HELP_SETWINPOS"},         {0x8000, "HELP_TCARD"},
    };
    for (const auto& [number, name] : kNamed)
        if (number == command) return {HelpAction::Inform, 0, name};
    return {
        HelpAction::Inform, 0,
        format_message("Unsupported help function data %d, cmd %d", static_cast<int>(data), static_cast<int>(command))};
}

bool HelpGuard::allow(std::uint32_t context, std::int64_t now_seconds) {
    if (last_context_ == context && now_seconds - last_time_ < 2) return false;
    last_context_ = context;
    last_time_ = now_seconds;
    return true;
}

std::filesystem::path help_directory(const std::optional<std::filesystem::path>& setting,
                                     const platform::Registry& registry, const std::filesystem::path& fallback) {
    if (setting) return *setting;
    const auto installed = registry.get_string(kParametersKey, "InstallDirectory");
    if (installed && !installed->empty() && installed->size() <= 199) return std::filesystem::path(*installed) / "help";
    return fallback;
}

std::string help_target(const std::filesystem::path& directory, const HelpPage& page) {
    std::string target = (directory / page.page).string();
    if (page.anchor) target += std::string("#") + page.anchor;
    return target;
}

}  // namespace tarnwick::assistant
