// The machine the daemon runs on: the built-in chassis of the run's model,
// and description files naming any bridge's board.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/machine_setup.h"
#include "platform/clock.h"

namespace tarnwick::daemon {
namespace {

TEST(MachineSetup, BuiltInChassisFollowsTheModel) {
    platform::VirtualClock clock;
    struct Case {
        std::optional<std::string> model;
        const char* cpu_model;
    };
    for (const Case& c : {Case{std::nullopt, "XVME655"}, Case{"GENERIC", "XVME655"}, Case{"radstonese1", "RADSTONESE1"},
                          Case{"RADSTONESE1", "RADSTONESE1"}}) {
        Options o;
        o.model = c.model;
        const LoadedMachine m = load_machine(o, clock);
        ASSERT_TRUE(m.machine) << m.error;
        EXPECT_EQ(m.machine->cpu_model(), c.cpu_model);
    }
}

TEST(MachineSetup, DescriptionsNameEitherBridgesBoard) {
    platform::VirtualClock clock;
    const auto file = std::filesystem::temp_directory_path() / ("tw_machine_setup_" + std::to_string(::getpid()));
    for (const char* kind : {"radstonese1", "xvme655"}) {
        std::ofstream(file) << "[machine]\nram = 64M\n\n[device vme]\nkind = vme-backplane\n\n[device board]\nkind = "
                            << kind << "\n";
        Options o;
        o.machine = file;
        const LoadedMachine m = load_machine(o, clock);
        EXPECT_TRUE(m.machine) << kind << ": " << m.error;
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace tarnwick::daemon
