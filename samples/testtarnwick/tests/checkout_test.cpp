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

class Checkout : public DaemonRig {};

TEST_F(Checkout, FindsNoErrorOnTheBuiltInChassis) {
    const int fd = ::open(vpath("I", "C").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "this daemon runs no Kernel C programs";
    ::close(fd);
    const CheckoutRun r = checkout((dir_ / "V").string());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    for (const char* line : {"OK File & Array method matched", "Realtime Kernel Java 'C' program checkout passed.",
                             "Interrupt sent and acknowledged", "Generated and serviced 4999 interrupts at a rate of",
                             "The user program interrupt service routine was called 5000 times.",
                             "End of Tarnwick DLL checkout: 0 errors."})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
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
