#include "library/src/names.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/text.h"

namespace tarnwick::library {
namespace {

std::string with_slashes(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool drive_form(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && platform::ascii_upper(s[0]) >= 'A' && platform::ascii_upper(s[0]) <= 'Z' &&
           (s.size() == 2 || s[2] == '\\' || s[2] == '/');
}

bool site_form(std::string_view s) { return s.size() > 2 && s[0] == '\\' && s[1] == '\\'; }

// "\M\..." (a backslash, a letter, a backslash): a resource name without a root.
bool bare_resource(std::string_view s) {
    return s.size() >= 3 && s[0] == '\\' && s[1] != '\\' && s[1] != '/' && s[2] == '\\';
}

// The longest configured NT root that begins `text` at a component
// boundary; its length in `used`, or nothing.
const std::filesystem::path* match_root(std::string_view text, const Settings& settings, std::size_t& used) {
    const std::string key = root_key(text);
    const std::filesystem::path* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [root, dir] : settings.roots) {
        if (root.size() <= best_length || key.size() < root.size() || key.compare(0, root.size(), root) != 0) continue;
        if (key.size() > root.size() && key[root.size()] != '\\') continue;
        best = &dir;
        best_length = root.size();
    }
    used = best_length;
    return best;
}

}  // namespace

int root_directory(std::string_view root, const Settings& settings, std::filesystem::path& out) {
    std::filesystem::path dir;
    if (const int error = resolve_path(root, settings, settings.local_root, dir)) return error;
    std::string text = dir.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    out = text.empty() ? std::filesystem::path(".") : std::filesystem::path(text);
    return 0;
}

int resolve_path(std::string_view name, const Settings& settings, const std::filesystem::path& chassis_root,
                 std::filesystem::path& out) {
    if (bare_resource(name)) {
        out = chassis_root / with_slashes(name.substr(1));
        return 0;
    }
    if (!drive_form(name) && !site_form(name)) {
        out = with_slashes(name);
        return 0;
    }
    // The root's directory, then the rest of the name inside it.
    std::size_t used = 0;
    std::filesystem::path dir;
    if (platform::ascii_upper(name[0]) == settings.drive_letter && drive_form(name)) {
        dir = settings.local_root;
        used = 2;
    } else if (const std::filesystem::path* found = match_root(name, settings, used)) {
        dir = *found;
    } else {
        return ENOENT;
    }
    out = dir / std::filesystem::path(with_slashes(name.substr(used))).relative_path();
    return 0;
}

int resolve_name(std::string_view name, const Settings& settings, const std::filesystem::path& chassis_root,
                 std::filesystem::path& out) {
    int error = 0;
    const auto substituted = user_key(name, error);
    if (error) return error;
    return resolve_path(substituted ? std::string_view(*substituted) : name, settings, chassis_root, out);
}

bool on_remote_drive(const std::filesystem::path& path, const Settings& settings) {
    struct stat here {
    }, local{};
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    return ::stat(dir.c_str(), &here) == 0 && ::stat(settings.local_root.c_str(), &local) == 0 &&
           here.st_dev != local.st_dev;
}

}  // namespace tarnwick::library
