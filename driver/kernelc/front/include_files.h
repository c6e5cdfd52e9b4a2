// Include files: the reader that fetches their text and the per-run list of
// the files included so far.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/errors.h"

namespace tarnwick::kernelc::front {

// Reads the whole text of an include file named by its path as the program
// wrote it (the "\SystemRoot\system32\drivers\" form for <name>, the quoted
// name itself for "name").
class IncludeReader {
public:
    virtual ~IncludeReader() = default;
    // The file's bytes, or nothing when it cannot be found, opened or read.
    virtual std::optional<std::string> read(std::string_view path) = 0;
};

// The path a directive names: "\SystemRoot\system32\drivers\" + name for
// the angle-bracket form, the name itself for the quoted form.
std::string include_path(std::string_view name, bool angle_brackets);

// Serves include files from one directory (a setting).  The prefix
// "\SystemRoot\system32\drivers\" (any case) and a relative name both mean
// that directory; every path component is matched without regard to case.
// Nothing outside the directory is reachable: absolute paths with another
// root, "." and ".." components and links leading out are refused.
class DirectoryIncludeReader final : public IncludeReader {
public:
    // Files larger than this are refused (no program could use them).
    static constexpr std::uintmax_t kMaxFileSize = 4u << 20;

    explicit DirectoryIncludeReader(std::filesystem::path directory);
    std::optional<std::string> read(std::string_view path) override;
    // The file a path resolves to, if it exists inside the directory.
    std::optional<std::filesystem::path> resolve(std::string_view path) const;

private:
    std::filesystem::path directory_;
};

// The files included during one run, in order of first inclusion: the n-th
// is file index n (1..255); index 0 is the program text.  The debugger reads
// the names (current file name, file name of an index).
class IncludeList {
public:
    static constexpr std::size_t kCapacity = 255;

    // Whether a file of this name (compared without regard to case) was
    // already included.
    bool contains(std::string_view name) const;
    // Appends a name and returns its file index; the 256th ends the run with
    // error 35 at `at` (the index must fit the one-byte file field).
    int add(std::string_view name, Position at);
    // The name of file `index`: empty for 0 and for an index not in the list.
    std::string_view name(int index) const;
    std::size_t size() const { return names_.size(); }
    void clear() { names_.clear(); }

private:
    std::vector<std::string> names_;
};

}  // namespace tarnwick::kernelc::front
