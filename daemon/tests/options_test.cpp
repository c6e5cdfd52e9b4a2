#include "daemon/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::daemon {
namespace {

// Lets a test write its arguments as a braced list, which becomes a vector and then the view that
// parse_options takes. The program name is not part of the list.
ParseResult parse(std::vector<const char*> args) { return parse_options(args); }

TEST(Options, Defaults) {
    const auto r = parse({});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->state_dir, "state");
    EXPECT_EQ(r.options->registry_file(), std::filesystem::path("state") / "registry.reg");
    EXPECT_FALSE(r.options->machine);
    EXPECT_FALSE(r.options->model);
    EXPECT_FALSE(r.options->help);
    EXPECT_EQ(r.options->vdrive, "V");
    EXPECT_EQ(r.options->device_node(), std::filesystem::path("state") / "TARNWICK");
    EXPECT_EQ(r.options->mount_mode, 0660u);
    EXPECT_FALSE(r.options->mount_group);
    EXPECT_EQ(r.options->kernelc_files_dir(), std::filesystem::path("state") / "kernelc-files");
    EXPECT_FALSE(r.options->kernelc_include);
}

TEST(Options, EveryOptionInBothForms) {
    const auto r = parse({"--state-dir", "/tmp/s", "--registry=/etc/t.reg", "--machine", "m.txt", "--model=xvme655"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->state_dir, "/tmp/s");
    EXPECT_EQ(r.options->registry_file(), "/etc/t.reg");
    EXPECT_EQ(r.options->machine, std::filesystem::path("m.txt"));
    EXPECT_EQ(r.options->model, "xvme655");
    EXPECT_EQ(parse({"--state-dir=x"}).options->registry_file(), std::filesystem::path("x") / "registry.reg");
    EXPECT_TRUE(parse({"--help"}).options->help);
    const auto m = parse({"--vdrive", "/mnt/v", "--device=/run/TARNWICK", "--mount-mode", "0640", "--mount-group=wheel",
                          "--service-user", "helm"});
    ASSERT_TRUE(m.options) << m.error;
    EXPECT_EQ(m.options->vdrive, "/mnt/v");
    EXPECT_EQ(m.options->device_node(), "/run/TARNWICK");
    EXPECT_EQ(m.options->mount_mode, 0640u);
    EXPECT_EQ(m.options->mount_group, "wheel");
    EXPECT_EQ(m.options->service_user, "helm");
    const auto k = parse({"--kernelc-files", "/srv/kc", "--kernelc-include=/usr/share/tarnwick/kernelc-include"});
    ASSERT_TRUE(k.options) << k.error;
    EXPECT_EQ(k.options->kernelc_files_dir(), "/srv/kc");
    EXPECT_EQ(k.options->kernelc_include, std::filesystem::path("/usr/share/tarnwick/kernelc-include"));
}

TEST(Options, Errors) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // The three --mount-mode cases fail for different reasons: "rw" has no digits, "1777" is octal
    // but exceeds 0777, and "68" contains an 8. "--registry=" shows that an empty value counts as
    // a missing one.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option: --frobnicate"},
        {{"state"}, "unknown option: state"},
        {{"--model"}, "--model needs a value"},
        {{"--registry="}, "--registry needs a value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--vdrive"}, "--vdrive needs a value"},
        {{"--mount-mode", "rw"}, "--mount-mode needs octal permission bits (for example 0660)"},
        {{"--mount-mode", "1777"}, "--mount-mode needs octal permission bits (for example 0660)"},
        {{"--mount-mode", "68"}, "--mount-mode needs octal permission bits (for example 0660)"},
    };
    for (const Case& c : cases) {
        const auto r = parse(c.args);
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Options, UsageNamesEveryOption) {
    const std::string text = usage_text("tarnwickd");
    for (const char* o : {"--state-dir", "--registry", "--machine", "--model", "--vdrive", "--device", "--mount-mode",
                          "--mount-group", "--service-user", "--kernelc-files", "--kernelc-include", "--help"})
        EXPECT_NE(text.find(o), std::string::npos) << o;
}

}  // namespace
}  // namespace tarnwick::daemon
