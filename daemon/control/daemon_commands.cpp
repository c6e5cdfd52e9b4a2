#include "daemon/control/daemon_commands.h"

#include <array>
#include <cstdio>

#include "daemon/cpu_model_list.h"
#include "daemon/host.h"
#include "driver/backends/vendor_ops.h"
#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::daemon::control {
namespace {

constexpr auto kFollowPoll = std::chrono::milliseconds(250);

void status(const ReportHistory& history, const ControlRequest& request, ControlReply& reply) {
    const bool follow = request.args.size() == 1 && request.args[0] == "follow";
    if (!request.args.empty() && !follow) {
        reply.fail("usage: status [follow]");
        return;
    }
    reply.write({});
    std::uint64_t seen = 0;
    for (;;) {
        for (const auto& line : history.since(seen)) {
            if (!reply.write(line.text + "\n")) return;
            seen = line.number;
        }
        if (!follow) return;
        // New lines wake the wait; a client gone or the daemon stopping is
        // noticed within the poll.
        history.wait_for_more(seen, kFollowPoll);
        if (reply.client_gone()) return;
    }
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", v);
    return text;
}

}  // namespace

std::string describe_system_information(std::span<const std::uint8_t, 284> record) {
    const auto info = backends::SystemInformation::decode(record);
    static constexpr const char* kTimings[] = {"Fast", "Medium", "Slow"};
    const char* timing = info.devsel_timing < 3 ? kTimings[info.devsel_timing] : "??";
    return "Vendor " + info.vendor + ".  Model " + info.model + ".  Rev " + std::to_string(info.revision) +
           ".\nPCI bus " + std::to_string(info.pci_bus) + ", slot " + std::to_string(info.pci_slot) + ": vendor " +
           hex(info.pci_vendor) + ", device " + hex(info.pci_device) + "\nDEVSEL timing: " + timing +
           "\nPCI abilities: " + info.pci_abilities + "\nPCI class: " + info.pci_class + "\n";
}

void add_daemon_commands(ControlServer& server, Host& host) {
    server.add("status", [&host](const ControlRequest& request, ControlReply& reply) {
        status(host.report_history(), request, reply);
    });
    server.add("models", [&host](const ControlRequest&, ControlReply& reply) {
        reply.write(cpu_model_listing(host.driver().current_model()));
    });
    server.add("chassis", [&host](const ControlRequest&, ControlReply& reply) {
        const auto* row = host.driver().current_model();
        reply.write("# The machine of this tarnwickd: " + host.machine_source() + ", CPU model " +
                    platform::utf16_to_utf8(row->name) + " (" + std::string(backends::backend_name(row->backend)) +
                    " back-end).\n" + host.machine_description());
    });
    server.add("info", [&host](const ControlRequest&, ControlReply& reply) {
        std::array<std::uint32_t, backends::SystemInformation::kSize / 4> words{};
        driver::Driver& driver = host.driver();
        const auto status = driver.vendor_ops().Vendor_Control(driver.vendor_context(),
                                                               backends::VC_SYSTEM_INFORMATION, 0, words.data());
        if (!platform::NT_SUCCESS(status)) {
            reply.fail("the back-end gives no model information record: " + platform::status_text(status));
            return;
        }
        std::array<std::uint8_t, backends::SystemInformation::kSize> record{};
        for (std::size_t i = 0; i < words.size(); ++i) platform::put_le(record, 4 * i, words[i], 4);
        reply.write(describe_system_information(record));
    });
}

}  // namespace tarnwick::daemon::control
