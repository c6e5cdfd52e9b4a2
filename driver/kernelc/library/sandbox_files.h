// Files of Kernel C programs, confined to one directory tree.
//
// Programs name files as they would on the driver's system: "C:\data\x.txt"
// or a plain relative name.  A drive letter selects a directory below the
// tree (by default the directory named after the letter, matched without
// regard to case); a name without a drive starts at the tree's top.  Every
// component is matched without regard to case.  Nothing outside the tree can
// be reached: absolute and UNC names, ".." components and symbolic links are
// refused with STATUS_NO_SUCH_FILE, and only regular files are opened.
//
// Open flags are those of the open() built-in: access in bits 0..1, sharing
// in 0x70, disposition in 0x700, 0x800 to start at the end.  Sharing is
// enforced between every open of one process, as the driver's file system
// would between all programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::kernelc::library {

class SandboxFiles {
public:
    SandboxFiles() = default;
    explicit SandboxFiles(std::filesystem::path root);
    ~SandboxFiles();
    SandboxFiles(const SandboxFiles&) = delete;
    SandboxFiles& operator=(const SandboxFiles&) = delete;

    // The tree; an empty path means no files at all.
    void set_root(std::filesystem::path root);
    // Drive `letter` names `directory` (relative to the tree, "" for its top).
    void map_drive(char letter, std::string directory);

    // A handle (>= 3) or -1 with *status set.
    std::int64_t open(std::string_view name, int flags, std::uint32_t& status);
    // 0 or -1.
    int close(std::int64_t handle);
    // Bytes moved, or -1; *status is the NT status (STATUS_END_OF_FILE for a
    // read at the end).
    std::int64_t read(std::int64_t handle, std::span<std::uint8_t> buffer, std::uint32_t& status);
    std::int64_t write(std::int64_t handle, std::span<const std::uint8_t> bytes, std::uint32_t& status);
    // whence 0 start, 1 current, 2 end; the new position or -1.
    std::int64_t seek(std::int64_t handle, std::int64_t offset, int whence, std::uint32_t& status);
    void close_all();
    std::size_t open_count() const { return files_.size(); }

private:
    struct OpenFile {
        int fd = -1;
        std::uint64_t share_key = 0;  // entry in the process-wide share table
    };
    int open_directory(std::string_view name, std::string& leaf, std::uint32_t& status) const;

    std::filesystem::path root_;
    std::map<char, std::string> drives_;
    std::map<std::int64_t, OpenFile> files_;
    std::int64_t next_handle_ = 3;
};

}  // namespace tarnwick::kernelc::library
