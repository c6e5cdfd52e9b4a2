#pragma once
// A running tarnwickd (its host, in this process) on the built-in chassis,
// with the library's settings pointing at its V drive and mapping socket:
// the library is used as a program would use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/host.h"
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

class DaemonRig : public ::testing::Test {
protected:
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
    void wait_for_open_event_files(std::size_t n);

    std::filesystem::path dir_;
    std::unique_ptr<daemon::Host> host_;
    std::unique_ptr<SettingsFile> settings_;
};

}  // namespace tarnwick::library::testing
