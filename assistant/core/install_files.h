#pragma once
// The files of an installation.  The file list (written by the build next to
// helmcraft) names each file to install in order: its place below the
// prefix, its mode and where it comes from.  The install record kept in the
// installed tree names each file the installer wrote with a hash of its
// contents, so the remover deletes only files it installed and that nobody
// changed since.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::assistant {

struct FileListEntry {
    std::filesystem::path destination;  // relative to the prefix
    mode_t mode = 0644;
    std::filesystem::path source;
};

// Lines "destination<TAB>octal mode<TAB>source"; "#" starts a comment.
bool read_file_list(const std::filesystem::path& list, std::vector<FileListEntry>& out, std::string& error);

struct InstalledFile {
    std::filesystem::path path;  // as the installed system sees it (no root)
    std::uint64_t hash = 0;
};

// FNV-1a over the file's bytes; nullopt when it cannot be read.
std::optional<std::uint64_t> file_hash(const std::filesystem::path& path);

// The record: lines "hash (16 hex digits)<TAB>path".  A missing record
// reads as empty.
std::vector<InstalledFile> read_install_record(const std::filesystem::path& record);
bool write_install_record(const std::filesystem::path& record, const std::vector<InstalledFile>& files,
                          std::string& error);

// `path` of the installed system as seen from `root` (for a root other
// than "/": the file system being prepared).
std::filesystem::path under_root(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace tarnwick::assistant
