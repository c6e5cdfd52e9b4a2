#pragma once
// A running tarnwickd (its host, in this process) on the built-in chassis,
// with the library's settings pointing at its V drive and mapping socket:
// the library is used as a program would use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/host.h"
#include "daemon/tests/host_test.h"
#include "driver/backends/vendor_ops.h"
#include "platform/registry.h"

namespace tarnwick::library::testing {

// The library's settings in a registry file of their own.
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path file);
    ~SettingsFile();  // the environment no longer names it
    const std::filesystem::path& file() const { return file_; }
    void set(std::string_view key, std::string_view name, const std::string& value);
    // Under ...\Services\Tarnwick\<key>.
    static std::string key(std::string_view key);

private:
    std::filesystem::path file_;
    platform::Registry registry_;
};

class DaemonRig : public daemon::testing::HostTest {
protected:
    void configure(daemon::Options& o) override;
    void SetUp() override;
    void TearDown() override;

    // A path on the V drive ("M", "sEa(...)"), and its NT form.
    std::filesystem::path vpath(const char* dir, const std::string& name) const;
    static std::string nt(const char* dir, const std::string& name) { return std::string("V:\\") + dir + "\\" + name; }

    // Bytes of A32 memory as a master file reads and writes them.
    std::string master_read(std::uint32_t address, std::size_t n);
    void master_write(std::uint32_t address, const std::string& bytes);

    // A chassis socket command's answer: the text it ended with, else its
    // last line; "failed: ..." when it failed.
    std::string chassis(const std::string& command);
    // Waits (bounded) until exactly `n` event reads wait in the driver, or
    // `n` event files are open (a close reaches the daemon after close()
    // returned).
    void wait_for_pending_reads(std::size_t n);
    // Event reads completed with an occurrence so far, and a bounded wait
    // until more than `before` were.
    std::uint64_t delivered_reads() const;
    void wait_for_delivered_reads(std::uint64_t before);
    void wait_for_open_event_files(std::size_t n);

    // The CPU model the daemon runs with (the registry's when empty); set
    // before SetUp.
    std::optional<std::string> model_;
    std::unique_ptr<SettingsFile> settings_;
};

// The daemon with Kernel C files, so chassis can be selected, and what the
// chassis' driver and its machine hold, to compare the library's answers
// with.
class ChassisRig : public DaemonRig {
protected:
    void SetUp() override;
    void TearDown() override;
    // Waits (bounded) until the daemon has `n` files open: closes reach it
    // after close() returned.
    void wait_for_open_files(std::size_t n);
    static std::string current_root();
    // Everything a program writes until it ends.
    static std::string output_of(int fd);

    // The word a control code answers the driver itself (`status`: its
    // result), or the whole model information record.
    std::uint32_t control(backends::VendorControlCode code, std::uint32_t arg = 0, std::uint32_t word = 0,
                          platform::NTSTATUS* status = nullptr);
    backends::SystemInformationRecord system_information();
    // A register of the board's Universe as the chip holds it (read over
    // the machine's PCI memory at the bridge's register base), and a port
    // of the board.
    std::uint32_t bridge_register(std::uint32_t offset);
    std::uint8_t port(std::uint16_t number);
    // The backplane, and whether the board's own master owns the bus now.
    sim::vme::Backplane& bus();
    bool board_owns_bus();
};

}  // namespace tarnwick::library::testing
