// testtarnwick as its users run it: against the daemon on the built-in
// chassis it finds no error; without a daemon it reports every section's
// failure and still runs to its end.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "library/include/tarnwick.h"
#include "library/tests/rig.h"

namespace tarnwick::library::testing {
namespace {

struct CheckoutRun {
    int exit_code = -1;
    std::string output;
};

// Runs the checkout with its local root at `vdrive`, collecting its output.
CheckoutRun checkout(const std::string& vdrive) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::setenv(TARNWICK_VDRIVE_ENV, vdrive.c_str(), 1);
        ::execl(TESTTARNWICK_PATH, "testtarnwick", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    CheckoutRun r;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Checkout : public ChassisRig {
protected:
    // The lines of the bus and board section as the chassis' driver and its
    // Universe hold things once the checkout has ended.
    std::vector<std::string> board_lines() {
        constexpr std::uint32_t kLintEn = 0x300, kLintStat = 0x304, kMiscCtl = 0x404;
        auto does = [](bool yes) { return std::string(yes ? "does" : "does not"); };
        auto is = [](bool yes) { return std::string(yes ? "is" : "is not"); };
        const std::uint8_t lamps = port(0x219);
        const auto information = backends::SystemInformation::decode(system_information());
        const std::uint32_t enabled = bridge_register(kLintEn), asserted = bridge_register(kLintStat);
        std::vector<std::string> lines = {
            "This system in general " + does(control(backends::VC_MASTER_SLAVE_DEADLOCK) != 0) +
                " need special simultaneous\nVME master/slave handling",
            "This system AT THIS MOMENT " + does(control(backends::VC_SLAVE_ACTIVE) != 0) +
                " need special simultaneous\nVME master/slave handling",
            "This system has generated a total of " + std::to_string(control(backends::VC_BUS_ERROR_COUNT)) +
                " VME bus errors so far.",
            "Currently the VME bus is locked by 0 threads overall.\nVME Bus Locked to the current (local or remote) "
            "chassis.\nVME Bus Released.",
            "The front panel pass lamp status is: " + std::to_string((lamps & 2) ? PassLampSetOn : PassLampSetOff),
            "The front panel fail lamp status is: " + std::to_string((lamps & 1) ? FailLampSetOff : FailLampSetOn),
            "The current chassis is made by " + information.vendor + " model " + information.model + " number " +
                std::to_string(information.revision) + ".",
            "The current chassis " + is(bridge_register(kMiscCtl) >> 17 & 1) + " the system controller",
            "Servicing ACFail interrupt " + is(enabled >> 15 & 1) + " enabled",
            "Servicing Bus Error interrupt " + is(enabled >> 12 & 1) + " enabled",
            "ACFail " + is(asserted >> 15 & 1) + " now asserted",
            "SysFail " + is(asserted >> 14 & 1) + " now asserted",
        };
        // Level 2's handler closed just before the section: its file's end
        // may reach the driver while the section runs.
        for (int level = 1; level <= 7; ++level)
            if (level != 2)
                lines.push_back("Servicing VME interrupt " + std::to_string(level) + " " + is(enabled >> level & 1) +
                                " enabled");
        return lines;
    }
};

TEST_F(Checkout, FindsNoErrorOnTheBuiltInChassis) {
    const CheckoutRun r = checkout((dir_ / "V").string());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const char* line : {"Offset 5 while bus locked is", "Offset 5 while bus is locked if need be is",
                             "OK File & Array method matched", "Realtime Kernel Java 'C' program checkout passed.",
                             "Interrupt Kernel Driver Stress test:\r\n  Generated & serviced 5000 interrupts",
                             "Interrupt sent and acknowledged", "Generated and serviced 4999 interrupts at a rate of",
                             "The user program interrupt service routine was called 5000 times.",
                             "End of Tarnwick DLL checkout: 0 errors."})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The program's generator waits 500 us for each acknowledge, in real
    // time: on a loaded machine one may be withdrawn at that time-out, and
    // then the loop ends at its index with the time-out's status.
    const std::string generated = "Kernel 'C' Java Generated & Serviced ";
    const auto at = r.output.find(generated);
    ASSERT_NE(at, std::string::npos) << r.output;
    const int done = std::atoi(r.output.c_str() + at + generated.size());
    if (done != 5000) {
        EXPECT_NE(r.output.find("Error -1 index " + std::to_string(done) + " in Kernel 'C' Java routine execution."),
                  std::string::npos)
            << r.output;
    }
    wait_for_open_files(0);  // the checkout's files, the offer among them, are closed
    for (const std::string& line : board_lines())
        EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find("not available"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("couldn't"), std::string::npos) << r.output;
}

TEST(CheckoutAlone, ReportsEverySectionsFailureAndRunsToItsEnd) {
    char dir[] = "/tmp/tw-checkout-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const CheckoutRun r = checkout(dir);
    ::rmdir(dir);
    EXPECT_GT(r.exit_code, 0);
    EXPECT_NE(r.output.find("Tarnwick is either not running or couldn't allocate the desired resource."),
              std::string::npos);
    EXPECT_NE(r.output.find("Couldn't run the Std C program"), std::string::npos);
    EXPECT_EQ(r.output.find("Generating/Handling interrupts"), std::string::npos) << "skipped after section 4";
    EXPECT_NE(r.output.find("End of Tarnwick DLL checkout: " + std::to_string(r.exit_code) + " errors."),
              std::string::npos)
        << r.output;
}

}  // namespace
}  // namespace tarnwick::library::testing
