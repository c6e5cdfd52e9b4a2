// The command line: start modes, the model argument, documents and the
// settings, and the derived paths of the settings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/core/command_line.h"

namespace tarnwick::assistant {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> args;
    StartContext context;
    StartMode mode;
    std::string model = "XVME674";
    std::string document = "";
    bool error = false;
};

constexpr StartContext kByServiceManager{true, false};
constexpr StartContext kServiceRunning{true, true};
constexpr StartContext kFromShell{false, false};

TEST(CommandLine, Table) {
    const std::string forty(40, 'M');
    const Case cases[] = {
        {"no argument from the service manager", {}, kByServiceManager, StartMode::Service},
        {"no argument, the service runs already", {}, kServiceRunning, StartMode::Window},
        {"no argument from a shell", {}, kFromShell, StartMode::Window},
        {"install without a model", {"-install"}, kFromShell, StartMode::Install},
        {"install with a model", {"-install", "DYN7050"}, kByServiceManager, StartMode::Install, "DYN7050"},
        {"switch case and slash", {"/INSTALL", "GMS2"}, kFromShell, StartMode::Install, "GMS2"},
        {"=install as a plain argument", {"=install", "ESI660"}, kFromShell, StartMode::Install, "ESI660"},
        {"a model of 40 characters keeps 29",
         {"-install", forty},
         kFromShell,
         StartMode::Install,
         std::string(29, 'M')},
        {"remove", {"-Remove"}, kByServiceManager, StartMode::Remove},
        {"help user", {"-HelpUser"}, kByServiceManager, StartMode::Window},
        {"a document", {"doc.vme"}, kByServiceManager, StartMode::Window, "XVME674", "doc.vme"},
        {"an absolute path is a document",
         {"/home/u/remove"},
         kFromShell,
         StartMode::Window,
         "XVME674",
         "/home/u/remove"},
        {"a switch of the toolkit's", {"-style"}, kByServiceManager, StartMode::Window},
        {"settings are no arguments", {"--state-dir", "s", "--vdrive=V"}, kByServiceManager, StartMode::Service},
        {"--service without a service manager", {"--service"}, kFromShell, StartMode::Service},
        {"--service with another mode", {"--service", "-remove"}, kFromShell, StartMode::Remove, "XVME674", "", true},
        {"an unknown option", {"--bogus"}, kFromShell, StartMode::Window, "XVME674", "", true},
        {"an option without its value", {"--vdrive"}, kFromShell, StartMode::Window, "XVME674", "", true},
        {"an empty value", {"--prefix="}, kFromShell, StartMode::Window, "XVME674", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandLine cl = parse_command_line(c.args, c.context);
        EXPECT_EQ(!cl.error.empty(), c.error) << cl.error;
        if (c.error) continue;
        EXPECT_EQ(cl.mode, c.mode);
        EXPECT_EQ(cl.model, c.model);
        EXPECT_EQ(cl.document, c.document);
    }
}

TEST(CommandLine, SettingsFollowTheStateDirectoryLikeTheDaemons) {
    const std::vector<std::string> none;
    const Settings installed = parse_command_line(none, kFromShell).settings;
    EXPECT_EQ(installed.registry_file(), "/etc/tarnwick/registry.reg");
    EXPECT_EQ(installed.device_node(), "/run/tarnwick/TARNWICK");
    EXPECT_EQ(installed.local_log_file(), "/var/lib/tarnwick/TarnwickLog.txt");
    EXPECT_EQ(installed.wake_socket(), "/run/tarnwick/helmcraft.sock");
    EXPECT_EQ(installed.vdrive, "/run/tarnwick/V");

    const std::vector<std::string> args = {"--state-dir", "/s",     "--vdrive", "/v",    "--device=/d/T",
                                           "--prefix",    "/opt/t", "--root",   "/tmp/r"};
    const Settings s = parse_command_line(args, kFromShell).settings;
    EXPECT_EQ(s.registry_file(), "/s/registry.reg");
    EXPECT_EQ(s.device_node(), "/d/T");
    EXPECT_EQ(s.local_log_file(), "/s/TarnwickLog.txt");
    EXPECT_EQ(s.wake_socket(), "/s/helmcraft.sock");
    EXPECT_EQ(s.vdrive, "/v");
    EXPECT_EQ(s.prefix, "/opt/t");
    EXPECT_EQ(s.root, "/tmp/r");
    // What a program started with these settings gets.
    EXPECT_EQ(s.as_options(), (std::vector<std::string>{"--state-dir=/s", "--device=/d/T", "--vdrive=/v"}));
}

}  // namespace
}  // namespace tarnwick::assistant
