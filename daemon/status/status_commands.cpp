#include "daemon/status/status_commands.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "daemon/cpu_model_list.h"
#include "daemon/host.h"
#include "driver/backends/vendor_ops.h"
#include "platform/text.h"

namespace tarnwick::daemon {
namespace {

// How often a followed status looks whether its client has stopped it.
constexpr auto kFollowPoll = std::chrono::milliseconds(250);

// Text as line records.
bool send_lines(CommandChannel& channel, const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!channel.line(line)) return false;
    return true;
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", v);
    return text;
}

// The model information record as the tool shows it.
std::string describe_system_information(std::span<const std::uint8_t, 284> record) {
    const auto info = backends::SystemInformation::decode(record);
    static constexpr const char* kTimings[] = {"Fast", "Medium", "Slow"};
    const char* timing = info.devsel_timing < 3 ? kTimings[info.devsel_timing] : "??";
    return "Vendor " + info.vendor + ".  Model " + info.model + ".  Rev " + std::to_string(info.revision) +
           ".\nPCI bus " + std::to_string(info.pci_bus) + ", slot " + std::to_string(info.pci_slot) + ": vendor " +
           hex(info.pci_vendor) + ", device " + hex(info.pci_device) + "\nDEVSEL timing: " + timing +
           "\nPCI abilities: " + info.pci_abilities + "\nPCI class: " + info.pci_class + "\n";
}

}  // namespace

void StatusCommands::status(const std::vector<std::string>& words, CommandChannel& channel) {
    const bool follow = words.size() == 2 && words[1] == "follow";
    if (words.size() > 1 && !follow) {
        channel.failed("usage: status [follow]");
        return;
    }
    const auto& history = host_.report_history();
    std::uint64_t seen = 0;
    for (;;) {
        for (const auto& line : history.since(seen)) {
            if (!channel.line(line.text)) return;
            seen = line.number;
        }
        if (!follow) break;
        // New lines end the wait at once; a stop or a client gone is seen
        // within the poll.
        history.wait_for_more(seen, kFollowPoll);
        if (channel.stopped()) break;
    }
    channel.done({});
}

void StatusCommands::run(const std::vector<std::string>& words, CommandChannel& channel) {
    const std::string name = words.empty() ? std::string() : words[0];
    if (words.size() > 1 && name != "status") {
        channel.failed(name + " takes no arguments");
        return;
    }
    if (name == "status") {
        status(words, channel);
    } else if (name == "models") {
        if (send_lines(channel, cpu_model_listing(host_.driver().current_model()))) channel.done({});
    } else if (name == "chassis") {
        const auto* row = host_.driver().current_model();
        if (channel.line("# The machine of this tarnwickd: " + host_.machine_source() + ", CPU model " +
                         platform::utf16_to_utf8(row->name) + " (" + std::string(backends::backend_name(row->backend)) +
                         " back-end).") &&
            send_lines(channel, host_.machine_description()))
            channel.done({});
    } else if (name == "info") {
        backends::SystemInformationRecord record{};
        driver::Driver& driver = host_.driver();
        const auto status =
            driver.vendor_ops().Vendor_Control(driver.vendor_context(), backends::VC_SYSTEM_INFORMATION, 0, &record);
        if (!platform::NT_SUCCESS(status)) {
            channel.failed("the back-end gives no model information record: " + platform::status_text(status));
            return;
        }
        if (send_lines(channel, describe_system_information(record))) channel.done({});
    } else {
        channel.failed(name.empty() ? "no command given" : "unknown command: " + name);
    }
}

}  // namespace tarnwick::daemon
