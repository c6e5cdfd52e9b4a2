#pragma once
// From the names programs give to the paths the library opens: user key
// substitution, roots in the NT forms translated through the settings,
// backslashes as separators, bare resource names behind a chassis root;
// and whether a path lies on the local V drive.

#include <filesystem>
#include <string>
#include <string_view>

#include "library/src/settings.h"

namespace tarnwick::library {

// The directory a root stands for ("V:\", "\\Site\V\", or a directory),
// without a trailing separator; 0, or ENOENT for an NT root that no
// setting names.
int root_directory(std::string_view root, const Settings& settings, std::filesystem::path& out);

// The path of the resource file a name means.  `chassis_root` is the
// directory a bare resource name ("\M\...") goes behind.  0 or an errno
// value.
int resolve_path(std::string_view name, const Settings& settings, const std::filesystem::path& chassis_root,
                 std::filesystem::path& out);

// Key substitution, then resolve_path.
int resolve_name(std::string_view name, const Settings& settings, const std::filesystem::path& chassis_root,
                 std::filesystem::path& out);

// Whether `path` (a resource file's path) lies on another file system than
// the local V drive; false when either cannot be examined (the open then
// says what is wrong).
bool on_remote_drive(const std::filesystem::path& path, const Settings& settings);

}  // namespace tarnwick::library
