#pragma once
// Data an installation puts beside its programs (the Kernel C include files
// in <prefix>/share/tarnwick/...), found relative to the running program so
// that a relocated or DESTDIR installation finds its own.  Header-only.

#include <filesystem>
#include <optional>
#include <system_error>

namespace tarnwick::platform {

// The directory at `relative` from the running program's directory, when it
// exists (say "../share/tarnwick/kernelc-include" for a program in bin/).
inline std::optional<std::filesystem::path> installed_directory(const std::filesystem::path& relative) {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const auto dir = (program.parent_path() / relative).lexically_normal();
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

}  // namespace tarnwick::platform
