// Names and settings without a daemon: roots in the NT forms, bare
// resource names, the settings file's trust and the user keys.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library/include/tarnwick.h"
#include "library/src/names.h"
#include "library/src/settings.h"
#include "library/tests/rig.h"

namespace tarnwick::library::testing {
namespace {

class Names : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tw-names-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        ::unsetenv(TARNWICK_VDRIVE_ENV);
        settings_ = std::make_unique<SettingsFile>(dir_ / "settings.reg");
        settings_->set("Roots", "V:", "/srv/local-v");
        settings_->set("Roots", "W:\\", "/srv/w-drive");
        settings_->set("Roots", "\\\\Site\\V", "/mnt/site-v");
        settings_->set("Roots", "\\\\Site\\V\\Deeper", "/mnt/deeper");
    }
    void TearDown() override {
        settings_.reset();
        std::filesystem::remove_all(dir_);
    }
    bool root_owner() const { return ::geteuid() == 0; }

    std::filesystem::path dir_;
    std::unique_ptr<SettingsFile> settings_;
};

TEST_F(Names, RootsAndNamesInEveryFormBecomePaths) {
    const Settings s = current_settings();
    ASSERT_TRUE(s.read);
    EXPECT_EQ(s.local_root, "/srv/local-v");
    struct Case {
        const char* name;
        const char* path;  // empty: refused with ENOENT
    };
    for (const Case& c : {
             Case{"V:\\M\\sEa(a000#100)f(P)", "/srv/local-v/M/sEa(a000#100)f(P)"},
             Case{"v:\\m\\x", "/srv/local-v/m/x"},
             Case{"V:/M/x", "/srv/local-v/M/x"},
             Case{"W:\\H\\I(2)", "/srv/w-drive/H/I(2)"},
             Case{"\\\\site\\v\\S\\x", "/mnt/site-v/S/x"},
             Case{"\\\\Site\\V\\Deeper\\M\\x", "/mnt/deeper/M/x"},
             Case{"\\\\Site\\Vx\\M\\x", ""},  // not at a component boundary
             Case{"\\\\Other\\V\\M\\x", ""},
             Case{"Q:\\M\\x", ""},
             Case{"\\M\\sE", "/srv/chassis/M/sE"},
             Case{"/run/other/V/M/x", "/run/other/V/M/x"},
             Case{"relative\\M\\x", "relative/M/x"},
         }) {
        SCOPED_TRACE(c.name);
        std::filesystem::path out;
        const int error = resolve_path(c.name, s, "/srv/chassis", out);
        if (*c.path == '\0') {
            EXPECT_EQ(error, ENOENT);
        } else {
            EXPECT_EQ(error, 0);
            EXPECT_EQ(out, c.path);
        }
    }
    std::filesystem::path root;
    EXPECT_EQ(root_directory("v:\\", s, root), 0);
    EXPECT_EQ(root, "/srv/local-v");
    EXPECT_EQ(root_directory("/srv/local-v//", s, root), 0);
    EXPECT_EQ(root, "/srv/local-v");
}

TEST_F(Names, TheDriveLetterAndTheEnvironmentChooseTheLocalRoot) {
    settings_->set("Parameters", "DriveLetter", "w:");  // as an installer may write it
    Settings s = current_settings();
    EXPECT_EQ(s.drive_letter, 'W');
    EXPECT_EQ(s.local_root, "/srv/w-drive");
    std::filesystem::path out;
    EXPECT_EQ(resolve_path("V:\\M\\x", s, "/", out), 0);
    EXPECT_EQ(out, "/srv/local-v/M/x") << "now one more configured root";
    ::setenv(TARNWICK_VDRIVE_ENV, "/tmp/elsewhere/V", 1);
    s = current_settings();
    ::unsetenv(TARNWICK_VDRIVE_ENV);
    EXPECT_EQ(s.local_root, "/tmp/elsewhere/V");
    EXPECT_EQ(resolve_path("w:\\M\\x", s, "/", out), 0);
    EXPECT_EQ(out, "/tmp/elsewhere/V/M/x");
}

TEST_F(Names, UserKeysComeOnlyFromASystemOwnedFile) {
    if (!root_owner()) GTEST_SKIP() << "needs root to make a system-owned settings file";
    settings_->set("UserKeys", "Window", "V:\\V\\sEa(a000#100)t(4)");
    int error = -1;
    auto text = user_key("window", error);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "V:\\V\\sEa(a000#100)t(4)");
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(user_key("Other", error).has_value());

    // The file, or its directory, changeable by someone else: no keys.
    ASSERT_EQ(::chmod(settings_->file().c_str(), 0664), 0);
    EXPECT_FALSE(user_key("Window", error).has_value()) << "group-writable file";
    ASSERT_EQ(::chmod(settings_->file().c_str(), 0644), 0);
    ASSERT_EQ(::chown(settings_->file().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(user_key("Window", error).has_value()) << "another user's file";
    EXPECT_TRUE(current_settings().read) << "its other settings still serve the process that named it";
    ASSERT_EQ(::chown(settings_->file().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
    EXPECT_FALSE(user_key("Window", error).has_value()) << "a directory anyone can change";
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    EXPECT_TRUE(user_key("Window", error).has_value());
}

TEST_F(Names, AUserKeyTooLongForItsBufferFailsInsteadOfOverflowing) {
    if (!root_owner()) GTEST_SKIP() << "needs root to make a system-owned settings file";
    const std::string longest = "/srv/local-v/M/" + std::string(TARNWICK_USER_KEY_MAX - 15, 'x');
    settings_->set("UserKeys", "Longest", longest);
    settings_->set("UserKeys", "TooLong", longest + "x");
    int error = -1;
    auto text = user_key("Longest", error);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), static_cast<std::size_t>(TARNWICK_USER_KEY_MAX));
    EXPECT_FALSE(user_key("TooLong", error).has_value());
    EXPECT_EQ(error, ENAMETOOLONG);
    std::filesystem::path out;
    EXPECT_EQ(resolve_name("TooLong", current_settings(), "/", out), ENAMETOOLONG);
    EXPECT_EQ(Open_VME_Range_by_Name("TooLong"), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
}  // namespace tarnwick::library::testing
