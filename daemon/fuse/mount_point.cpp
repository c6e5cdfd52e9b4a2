#include "daemon/fuse/mount_point.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tarnwick::frontend {
namespace {

// Mount points in mountinfo carry blanks, tabs, newlines and backslashes as
// three-digit octal escapes.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos) {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The path as the mount table spells it: the directory it lies in resolved,
// the last component as given (it may be the mount itself, which another
// user's mount keeps us from resolving).
std::filesystem::path table_form(const std::filesystem::path& path) {
    const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
    std::error_code ec;
    const auto parent = std::filesystem::canonical(absolute.parent_path(), ec);
    return ec ? absolute : parent / absolute.filename();
}

}  // namespace

bool is_mount_point(const std::filesystem::path& path) {
    const std::string wanted = table_form(path).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && unescape(point) == wanted) return true;
    }
    return false;
}

bool check_mount_point(const std::filesystem::path& path, bool allow_non_empty, std::string& error) {
    if (is_mount_point(path)) {
        error = path.string() + " is mounted already (another tarnwickd?); refusing to mount over it";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot use " + path.string() + " as a mount point: " + std::strerror(errno);
        return false;
    }
    if (allow_non_empty) return true;
    std::error_code ec;
    if (S_ISDIR(st.st_mode) && !std::filesystem::is_empty(path, ec)) {
        error = path.string() + " is not empty; refusing to hide what it holds (--allow-non-empty mounts over it)";
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        error = path.string() + " is a file with data; refusing to hide it (--allow-non-empty mounts over it)";
        return false;
    }
    return true;
}

}  // namespace tarnwick::frontend
