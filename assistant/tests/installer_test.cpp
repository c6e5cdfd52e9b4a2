// Installation and removal into a temporary root with the fake service
// manager: files, units, registry values per model, the failure paths, and
// what removal leaves alone.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant/core/install_files.h"
#include "assistant/core/install_values.h"
#include "assistant/core/installer.h"
#include "assistant/core/wake_endpoint.h"
#include "assistant/tests/fakes.h"

namespace tarnwick::assistant {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeRamDisk;
using testing::FakeServiceManager;
using testing::file_text;
using ::testing::HasSubstr;
using testing::write_file;

constexpr std::uint64_t kMegabyte = 0x100000;

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = tmp_.path() / "src";
        root_ = tmp_.path() / "root";
        struct File {
            const char* destination;
            const char* mode;
            const char* source;
        };
        const File files[] = {
            {"bin/helmcraft", "755", "helmcraft"},
            {"sbin/tarnwickd", "755", "tarnwickd"},
            {"share/doc/tarnwick/README.md", "644", "README.md"},
            {"share/doc/tarnwick/help/helmcraft.html", "644", "helmcraft.html"},
            {"share/tarnwick/kernelc-include/STDIO.H", "644", "STDIO.H"},
            {"lib/libtarnwick.so.4", "644", "libtarnwick.so.4.2"},
        };
        std::string list = "# destination, mode, source\n";
        for (const File& f : files) {
            write_file(src_ / f.source, std::string("contents of ") + f.source);
            list += std::string(f.destination) + "\t" + f.mode + "\t" + (src_ / f.source).string() + "\n";
        }
        write_file(tmp_.path() / "files.txt", list);
        options_.root = root_;
        options_.file_list = tmp_.path() / "files.txt";
        options_.wake_socket = tmp_.path() / "helmcraft.sock";
        options_.memory_bytes = 192 * kMegabyte;
        platform::Registry::Options hook;
        hook.before_replace = [this](const fs::path&) { return !fail_registry_; };
        registry_ = std::make_unique<platform::Registry>(root_ / "etc/tarnwick/registry.reg", hook);
    }

    Installer installer(RamDiskDriver& ram_disk) {
        return Installer(services_, ram_disk, *registry_, reporter_,
                         [this](std::chrono::milliseconds d) { slept_.push_back(d); });
    }
    Installer installer() { return installer(absent_); }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& s : reporter_.shown) out.push_back(s.text);
        return out;
    }
    std::optional<std::uint32_t> dword(const char* name) const { return registry_->get_dword(kParametersKey, name); }
    std::optional<std::string> text(const char* name) const { return registry_->get_string(kParametersKey, name); }
    fs::path in_root(const char* path) const { return root_ / "usr/local" / path; }

    testing::TempDir tmp_;
    fs::path src_, root_;
    FakeServiceManager services_;
    AbsentRamDisk absent_;
    RecordingReporter reporter_;
    std::vector<std::chrono::milliseconds> slept_;
    bool fail_registry_ = false;
    std::unique_ptr<platform::Registry> registry_;
    InstallOptions options_;
};

TEST_F(Install, CopiesTheFilesCreatesAndStartsTheServicesAndWritesTheValues) {
    ASSERT_TRUE(installer().install(options_));
    EXPECT_THAT(texts(), ElementsAre("Helmcraft & Tarnwick installed and running."));
    EXPECT_EQ(reporter_.shown.back().flags, kIconInfo);

    EXPECT_EQ(file_text(in_root("bin/helmcraft")), "contents of helmcraft");
    EXPECT_EQ(file_text(in_root("lib/libtarnwick.so.4")), "contents of libtarnwick.so.4.2");
    struct stat st {};
    ASSERT_EQ(::stat(in_root("sbin/tarnwickd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat(in_root("share/doc/tarnwick/README.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The driver host first, given time to come up, then the assistant.
    EXPECT_THAT(services_.calls, ElementsAre("state corvdisk", "state helmcraft", "state tarnwickd", "create tarnwickd",
                                             "start tarnwickd", "create helmcraft", "start helmcraft"));
    EXPECT_THAT(slept_, ElementsAre(std::chrono::seconds(5)));
    EXPECT_THAT(services_.services.at("tarnwickd").unit,
                HasSubstr("ExecStart=/usr/local/sbin/tarnwickd --state-dir /var/lib/tarnwick"));
    EXPECT_THAT(services_.services.at("helmcraft").unit,
                HasSubstr("Type=notify\nExecStart=/usr/local/bin/helmcraft\n"));

    EXPECT_EQ(text("InstallDirectory"), "/usr/local/share/doc/tarnwick/");
    EXPECT_EQ(dword("SlaveRamBase"), 0x0C000000u);
    EXPECT_EQ(dword("SlaveRamLength"), 0u);
    EXPECT_EQ(dword("BreakOnEntry"), 0u);
    EXPECT_EQ(dword("DebugLevel"), 0u);
    EXPECT_EQ(text("DriveLetter"), "V:");
    EXPECT_EQ(text("CPU_Model"), "XVME674");
    EXPECT_EQ(dword("Base_Address"), 0xFEDF0000u);
    EXPECT_EQ(dword("Interrupt"), 0xFFFFFFFFu);
    EXPECT_EQ(dword("REPORTPCIPARITYERRS"), 0xFFFFFFFFu);
    EXPECT_EQ(registry_->get_string(kEventLogKey, "EventMessageFile"), "/usr/local/sbin/tarnwickd");
    EXPECT_EQ(registry_->get_dword(kEventLogKey, "TypesSupported"), 7u);
    EXPECT_TRUE(registry_->key_exists(kRamDiskParametersKey));

    // Desktop entries for the assistant, the read-me and the remover.
    EXPECT_THAT(file_text(in_root("share/applications/tarnwick-assistant.desktop")),
                HasSubstr("Exec=\"/usr/local/bin/helmcraft\" -HelpUser\n"));
    EXPECT_THAT(file_text(in_root("share/applications/tarnwick-remove.desktop")),
                HasSubstr("Exec=\"/usr/local/bin/helmcraft\" -remove\n"));
}

TEST_F(Install, ValuesAndStartsFollowTheModel) {
    struct Case {
        std::string model;
        std::uint32_t base_address;
        std::uint32_t parity;
        bool started;
    };
    const Case cases[] = {
        {"XVME674", 0xFEDF0000, 0xFFFFFFFF, true},
        {"VMIGMS7", 0xFEAD0000, 0, true},
        {"DYN7050", 0xFEDF0000, 0, true},
        {"ESI660", 0xFEDF0000, 0xFFFFFFFF, false},
        {"CDCCHP5-2", 0xFEDF0000, 0xFFFFFFFF, false},
        {"xCDCNAP5", 0xFEDF0000, 0xFFFFFFFF, false},
        {"gms", 0xFEDF0000, 0xFFFFFFFF, true},  // the rules compare with case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        services_ = {};
        reporter_.shown.clear();
        options_.model = c.model;
        ASSERT_TRUE(installer().install(options_));
        EXPECT_EQ(text("CPU_Model"), c.model);
        EXPECT_EQ(dword("Base_Address"), c.base_address);
        EXPECT_EQ(dword("REPORTPCIPARITYERRS"), c.parity);
        EXPECT_EQ(services_.count("create"), 2u);
        EXPECT_EQ(services_.count("start"), c.started ? 2u : 0u);
        EXPECT_EQ(texts().back(), c.started ? "Helmcraft & Tarnwick installed and running."
                                            : "Helmcraft & Tarnwick installed, REBOOT TO BEGIN OPERATIONS.");
    }
}

TEST_F(Install, AnImageBeingPreparedIsNotStarted) {
    services_.startable = false;
    ASSERT_TRUE(installer().install(options_));
    EXPECT_EQ(services_.count("start"), 0u);
    EXPECT_EQ(services_.count("create"), 2u);
    EXPECT_THAT(texts(), ElementsAre("Helmcraft & Tarnwick installed, REBOOT TO BEGIN OPERATIONS."));
}

TEST(SlaveRamBase, IsTheMemoryRoundedUpToAMegabyte) {
    EXPECT_EQ(slave_ram_base(130 * kMegabyte + 1), 0x08300000u);
    EXPECT_EQ(slave_ram_base(128 * kMegabyte), 0x08000000u);
    EXPECT_EQ(slave_ram_base(1), 0x00100000u);
    EXPECT_EQ(slave_ram_base(0xFFF00000), 0xFFF00000u);
    EXPECT_EQ(slave_ram_base(0xFFF00001), 0u);  // 4 GB is no 32-bit address
    EXPECT_EQ(slave_ram_base(64ull << 30), 0u);
}

TEST_F(Install, AMissingFileStopsBeforeAnyServiceExists) {
    fs::remove(src_ / "README.md");
    EXPECT_FALSE(installer().install(options_));
    ASSERT_EQ(reporter_.shown.size(), 1u);
    EXPECT_EQ(texts()[0], "Couldn't copy from " + (src_ / "README.md").string() + " to " +
                              in_root("share/doc/tarnwick/README.md").string() +
                              ", error 'No such file or directory (0x2)'. Installation failed.");
    EXPECT_EQ(reporter_.shown[0].flags, kIconStop);
    EXPECT_TRUE(fs::exists(in_root("bin/helmcraft")));
    EXPECT_TRUE(fs::exists(in_root("sbin/tarnwickd")));
    EXPECT_FALSE(fs::exists(in_root("share/doc/tarnwick/help/helmcraft.html")));
    EXPECT_EQ(services_.count("create"), 0u);

    // The next installation first removes what the failed one left.
    write_file(src_ / "README.md", "back");
    ASSERT_TRUE(installer().install(options_));
    EXPECT_EQ(file_text(in_root("share/doc/tarnwick/README.md")), "back");
}

TEST_F(Install, AFailedValueWriteIsReportedAtTheEndAndTheRestGoesOn) {
    // The values are written after the driver's service exists and before
    // it is started.
    services_.on_call = [this](const std::string& call) {
        if (call == "create tarnwickd") fail_registry_ = true;
        if (call == "start tarnwickd") fail_registry_ = false;
    };
    ASSERT_TRUE(installer().install(options_));
    EXPECT_THAT(texts(), ElementsAre("Products installed, but system errors happened while setting registry entries, "
                                     "default product operating values will be used.  There may be operational "
                                     "errors."));
    EXPECT_EQ(reporter_.shown[0].flags, kIconStop);
    EXPECT_EQ(services_.count("start"), 2u);
    EXPECT_FALSE(dword("SlaveRamBase"));
}

TEST_F(Install, FailuresOfTheServiceManagerStopWithTheirMessages) {
    struct Case {
        const char* what;
        std::string fail;  // a call of the fake, or "open"
        std::string message;
        std::size_t creates;
    };
    const Case cases[] = {
        {"no service manager", "open", "OpenSCManager failed - not reachable", 0},
        {"the driver's service", "create tarnwickd", "Tarnwick CreateService failed - not reachable", 1},
        {"the driver's start", "start tarnwickd", "Tarnwick StartService failed - not reachable", 1},
        {"the assistant's service", "create helmcraft", "Helmcraft CreateService failed - not reachable", 2},
        {"the assistant's start", "start helmcraft", "Helmcraft StartService failed - not reachable", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services_ = {};
        reporter_.shown.clear();
        if (c.fail == "open") {
            services_.open_error = "not reachable";
        } else {
            services_.fail[c.fail] = "not reachable";
        }
        EXPECT_FALSE(installer().install(options_));
        EXPECT_EQ(texts().back(), c.message);
        EXPECT_EQ(services_.count("create"), c.creates);
    }
}

TEST_F(Install, TheRamDiskDriversServiceIsNamedInItsOwnFailure) {
    FakeRamDisk ram_disk;
    ASSERT_TRUE(installer(ram_disk).install(options_));
    EXPECT_THAT(services_.calls, ::testing::IsSupersetOf({"create corvdisk", "start corvdisk"}));

    services_ = {};
    reporter_.shown.clear();
    services_.fail["start corvdisk"] = "no such device";
    EXPECT_FALSE(installer(ram_disk).install(options_));
    EXPECT_EQ(texts().back(), "Corvdisk StartService failed - no such device");
}

TEST_F(Install, RemovalNamesEachServiceByItsState) {
    struct Case {
        const char* what;
        std::function<void(FakeServiceManager&)> setup;
        std::vector<std::string> messages;  // for Helmcraft, the others being absent
        int result;
        std::size_t sleeps;
    };
    auto exists = [](ServiceState state, std::vector<ServiceState> after_stop = {ServiceState::Stopped}) {
        return [=](FakeServiceManager& m) {
            m.services["helmcraft"].state = state;
            m.services["helmcraft"].after_stop = after_stop;
        };
    };
    const Case cases[] = {
        {"not there", [](FakeServiceManager&) {}, {"Helmcraft removed."}, 0, 0},
        {"stopped", exists(ServiceState::Stopped), {"Helmcraft removed."}, 0, 0},
        {"running, stops at once", exists(ServiceState::Running), {"Helmcraft removed."}, 0, 1},
        {"running, stops after three queries",
         exists(ServiceState::Running,
                {ServiceState::Stopping, ServiceState::Stopping, ServiceState::Stopping, ServiceState::Stopped}),
         {"Helmcraft removed."},
         0,
         4},
        {"never stops",
         exists(ServiceState::Running, {ServiceState::Stopping}),
         {"Helmcraft failed to stop.", "Helmcraft removed."},
         0,
         25},
        {"cannot be deleted",
         [](FakeServiceManager& m) {
             m.services["helmcraft"];
             m.fail["remove helmcraft"] = "busy";
         },
         {"DeleteService Helmcraft failed - busy", "Helmcraft will be removed after rebooting."},
         1,
         0},
        {"cannot be asked",
         [](FakeServiceManager& m) { m.fail["state helmcraft"] = "denied"; },
         {"OpenService failed - denied", "Helmcraft not removed."},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        services_ = {};
        reporter_.shown.clear();
        slept_.clear();
        c.setup(services_);
        EXPECT_EQ(installer().remove(options_, false), c.result);
        std::vector<std::string> expected = {"Corvdisk removed."};
        expected.insert(expected.end(), c.messages.begin(), c.messages.end());
        expected.push_back("Tarnwick removed.");
        expected.push_back("Tarnwick, Helmcraft, Corvdisk and related files removed.  Reboot to finish the process.");
        EXPECT_EQ(texts(), expected);
        EXPECT_EQ(slept_.size(), c.sleeps);
        EXPECT_FALSE(services_.services.contains("helmcraft") && c.result == 0);
    }
}

TEST_F(Install, RemovalWithoutAServiceManagerRemovesNothing) {
    services_.open_error = "not reachable";
    EXPECT_EQ(installer().remove(options_, false), 2);
    EXPECT_THAT(texts(), ElementsAre("OpenSCManager failed - not reachable", "Corvdisk not removed.",
                                     "OpenSCManager failed - not reachable", "Helmcraft not removed.",
                                     "OpenSCManager failed - not reachable", "Tarnwick not removed.",
                                     "Tarnwick, Helmcraft, Corvdisk and related files removed.  Reboot to finish the "
                                     "process."));
    EXPECT_EQ(reporter_.shown[1].flags, kIconStop);
}

TEST_F(Install, RemovalDeletesOnlyWhatItInstalledUnchanged) {
    write_file(in_root("bin/other-tool"), "not ours");
    write_file(in_root("share/doc/tarnwick/notes.txt"), "the user's notes");
    ASSERT_TRUE(installer().install(options_));
    write_file(in_root("share/tarnwick/kernelc-include/STDIO.H"), "changed by the user");

    reporter_.shown.clear();
    EXPECT_EQ(installer().remove(options_, false), 0);
    EXPECT_FALSE(fs::exists(in_root("bin/helmcraft")));
    EXPECT_FALSE(fs::exists(in_root("sbin/tarnwickd")));
    EXPECT_FALSE(fs::exists(in_root("lib/libtarnwick.so.4")));
    EXPECT_FALSE(fs::exists(in_root("share/doc/tarnwick/help")));
    EXPECT_FALSE(fs::exists(in_root("share/applications/tarnwick-assistant.desktop")));
    EXPECT_FALSE(fs::exists(root_ / "usr/local" / Installer::record_path("").relative_path()));
    EXPECT_EQ(file_text(in_root("bin/other-tool")), "not ours");
    EXPECT_EQ(file_text(in_root("share/doc/tarnwick/notes.txt")), "the user's notes");
    EXPECT_EQ(file_text(in_root("share/tarnwick/kernelc-include/STDIO.H")), "changed by the user");
    EXPECT_TRUE(services_.services.empty());
}

TEST_F(Install, RemovalAsksRunningWindowProgramsToClose) {
    std::unique_ptr<WakeEndpoint> endpoint;
    std::string error;
    ASSERT_EQ(WakeEndpoint::acquire(options_.wake_socket, endpoint, error), WakeEndpoint::Outcome::Listening) << error;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<WakeKind> received;
    endpoint->start([&](const WakeRequest& r) {
        std::lock_guard lock(mutex);
        received.push_back(r.kind);
        cv.notify_all();
    });
    EXPECT_EQ(installer().remove(options_, true), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
    EXPECT_THAT(received, ElementsAre(WakeKind::Close));
    EXPECT_THAT(slept_, ElementsAre(std::chrono::seconds(3)));
    EXPECT_TRUE(reporter_.shown.empty());  // the silent form says nothing
}

TEST(FileList, RefusesLinesThatLeaveThePrefixOrLackFields) {
    testing::TempDir tmp;
    const char* bad[] = {"bin/x\t755\n", "/bin/x\t755\t/src\n", "../x\t755\t/src\n", "bin/x\t9\t/src\n",
                         "bin/x\t755\t\n"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        write_file(tmp.path() / "list", line);
        std::vector<FileListEntry> entries;
        std::string error;
        EXPECT_FALSE(read_file_list(tmp.path() / "list", entries, error));
        EXPECT_THAT(error, HasSubstr(":1: "));
    }
    write_file(tmp.path() / "list", "# comment\nshare/x\t600\t/src/x\n");
    std::vector<FileListEntry> entries;
    std::string error;
    ASSERT_TRUE(read_file_list(tmp.path() / "list", entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].destination, "share/x");
    EXPECT_EQ(entries[0].mode, 0600u);
    EXPECT_EQ(entries[0].source, "/src/x");
}

}  // namespace
}  // namespace tarnwick::assistant
