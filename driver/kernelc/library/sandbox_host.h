// A host for running Kernel C outside the driver (kcrun, tests): files in a
// directory tree, include files from a directory, messages on a stream and
// the status ring kept as a log.  The console stays with the derived class.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/host.h"
#include "library/sandbox_files.h"

namespace tarnwick::kernelc::library {

// One status string as the driver's ring would hold it: kind -1 for a
// message of streams 2..4, 0 for a command that system() asks the assistant
// to start.  `origin` tells where the program came from.
struct StatusRecord {
    int kind = 0;
    std::string text;
    std::string origin;
};

class SandboxHost : public Host {
public:
    SandboxHost();
    ~SandboxHost() override;

    // Files the program opens live below this directory (none without it).
    void set_files_dir(const std::filesystem::path& dir) { files_.set_root(dir); }
    void map_drive(char letter, std::string directory) { files_.map_drive(letter, std::move(directory)); }
    void set_include_dir(const std::filesystem::path& dir);
    // Messages are written here as they arrive (stderr by default; null: not shown).
    void set_message_stream(std::FILE* stream) { messages_ = stream; }
    // Every status record is also appended to this file, one line each.
    void set_status_log(const std::filesystem::path& file) { status_log_ = file; }
    // Tag of the records this host's program makes (for example its file name).
    void set_origin(std::string origin) { origin_ = std::move(origin); }

    const std::vector<StatusRecord>& status_ring() const { return ring_; }
    SandboxFiles& files() { return files_; }

    void status_message(int kind, std::string_view text) override;
    front::IncludeReader* include_reader() override { return includes_.get(); }
    std::int64_t file_open(std::string_view name, int flags, std::uint32_t* status) override;
    int file_close(std::int64_t handle) override { return files_.close(handle); }
    std::int64_t file_read(std::int64_t handle, std::span<std::uint8_t> buffer) override;
    std::int64_t file_write(std::int64_t handle, std::span<const std::uint8_t> bytes) override;
    std::int64_t file_seek(std::int64_t handle, std::int64_t offset, int whence) override;

private:
    SandboxFiles files_;
    std::unique_ptr<front::DirectoryIncludeReader> includes_;
    std::FILE* messages_ = stderr;
    std::filesystem::path status_log_;
    std::string origin_ = "kcrun";
    std::vector<StatusRecord> ring_;
};

}  // namespace tarnwick::kernelc::library
