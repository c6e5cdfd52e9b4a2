#include "library/src/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "library/include/tarnwick.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace tarnwick::library {
namespace {

constexpr std::string_view kParametersKey = "HKLM\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters";
constexpr std::string_view kRootsKey = "HKLM\\System\\CurrentControlSet\\Services\\Tarnwick\\Roots";
constexpr std::string_view kUserKeysKey = "HKLM\\System\\CurrentControlSet\\Services\\Tarnwick\\UserKeys";

const char* environment(const char* name) {
    const char* value = ::secure_getenv(name);
    return value && *value ? value : nullptr;
}

// One registry object for the file in use (it keeps the parsed file and
// reads it again only when the file changed); replaced when the
// environment names another file.
struct Store {
    std::mutex mutex;
    std::unique_ptr<platform::Registry> registry;

    platform::Registry& for_file(const std::filesystem::path& file) {
        if (!registry || registry->file() != file) registry = std::make_unique<platform::Registry>(file);
        return *registry;
    }
};

Store& store() {
    static Store* s = new Store;  // never destroyed: threads may use it while the process exits
    return *s;
}

bool safe_directory(const struct stat& st, bool sticky_allowed) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return sticky_allowed && (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::string root_key(std::string_view nt_root) {
    while (!nt_root.empty() && (nt_root.back() == '\\' || nt_root.back() == '/')) nt_root.remove_suffix(1);
    std::string key = platform::ascii_upper(nt_root);
    for (char& c : key)
        if (c == '/') c = '\\';
    return key;
}

bool system_owned(const std::filesystem::path& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return false;
    struct stat st {};
    if (::lstat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    std::filesystem::path dir = absolute.parent_path();
    for (bool own_directory = true;; own_directory = false) {
        if (::stat(dir.c_str(), &st) != 0 || !safe_directory(st, !own_directory)) return false;
        if (dir == dir.root_path() || dir.parent_path() == dir) return true;
        dir = dir.parent_path();
    }
}

Settings current_settings() {
    Settings s;
    const char* named = environment(TARNWICK_REGISTRY_ENV);
    s.file = named ? named : TARNWICK_REGISTRY_DEFAULT;
    s.system_owned = system_owned(s.file);
    // A file the user chose for this process, or the system's own; any
    // other (a default path someone else can write) is not read.
    s.read = named != nullptr || s.system_owned;
    if (s.read) {
        Store& st = store();
        std::lock_guard lock(st.mutex);
        platform::Registry& registry = st.for_file(s.file);
        if (auto letter = registry.get_string(kParametersKey, "DriveLetter");
            letter && !letter->empty() && platform::ascii_upper(letter->front()) >= 'A' &&
            platform::ascii_upper(letter->front()) <= 'Z')
            s.drive_letter = platform::ascii_upper(letter->front());
        for (const auto& [name, value] : registry.values(kRootsKey))
            if (auto dir = value.as_string(); dir && !dir->empty()) s.roots.emplace_back(root_key(name), *dir);
    }
    if (const char* vdrive = environment(TARNWICK_VDRIVE_ENV)) {
        s.local_root = vdrive;
    } else {
        s.local_root = TARNWICK_VDRIVE_DEFAULT;
        const std::string local = std::string(1, s.drive_letter) + ":";
        for (const auto& [root, dir] : s.roots)
            if (root == local) s.local_root = dir;
    }
    return s;
}

std::optional<std::string> user_key(std::string_view name, int& error) {
    error = 0;
    const Settings s = current_settings();
    if (!s.system_owned || name.empty()) return std::nullopt;
    Store& st = store();
    std::lock_guard lock(st.mutex);
    auto text = st.for_file(s.file).get_string(kUserKeysKey, name);
    if (!text) return std::nullopt;
    if (text->size() > TARNWICK_USER_KEY_MAX) {
        error = ENAMETOOLONG;
        return std::nullopt;
    }
    return text;
}

}  // namespace tarnwick::library
