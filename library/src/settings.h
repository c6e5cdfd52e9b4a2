#pragma once
// The library's settings: which registry file it reads, whether that file
// is the system's own, the local V drive's letter and mount point, the
// directories that roots in the NT forms stand for, and the user keys.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::library {

struct Settings {
    std::filesystem::path file;        // the registry file consulted
    bool read = false;                 // its values were taken
    bool system_owned = false;         // root's, in directories only root changes
    char drive_letter = 'V';           // of the local V drive, upper case
    std::filesystem::path local_root;  // the local V drive's mount point
    // NT roots ("X:", "\\SITE\SHARE"), upper case without a trailing
    // backslash, and their directories.
    std::vector<std::pair<std::string, std::filesystem::path>> roots;
};

// The settings as they stand now (the file is read again when it changed).
Settings current_settings();

// The text of the user key `name`: empty when there is none (or user keys
// cannot be trusted); ENAMETOOLONG in `error` for a text longer than
// TARNWICK_USER_KEY_MAX bytes.
std::optional<std::string> user_key(std::string_view name, int& error);

// Whether the file and every directory above it can be changed by root
// alone (sticky directories above the file's own directory count as safe).
bool system_owned(const std::filesystem::path& file);

// The upper-cased form of an NT root used to look it up ("v:\" -> "V:").
std::string root_key(std::string_view nt_root);

}  // namespace tarnwick::library
