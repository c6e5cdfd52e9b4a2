// Running a caller's Kernel C program on the current chassis.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"
#include "library/src/kernelc_files.h"
#include "library/src/names.h"

namespace tarnwick::library {
namespace {

// Texts this short cannot be a program (the original interface's rule).
constexpr std::size_t kShortestText = 8;

int run_text(std::string_view text) {
    if (text.size() <= kShortestText) return failed(-1, EINVAL);
    const auto chassis = current_chassis();
    if (!chassis) return failed(-1, ENOTCONN);
    platform::UniqueFd file;
    if (const int error = open_kernelc_file(chassis->program_path(), file)) return failed(-1, error);
    if (const int error = submit_program(file.get(), text)) return failed(-1, error);
    return file.release();
}

int run_file(const char* path) {
    if (!path) return failed(-1, EINVAL);
    const Settings settings = current_settings();
    std::filesystem::path file_path;
    if (const int error = resolve_name(path, settings, bare_name_root(settings.local_root), file_path))
        return failed(-1, error);
    const platform::UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return run_text(text);
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick::library;

extern "C" int Run_Win32_Kernel_C_Program_By_String(const char* text, int /*overlapped*/) {
    return guarded(-1, [&] { return text ? run_text(text) : failed(-1, EINVAL); });
}

extern "C" int Run_Win32_Kernel_C_Program_By_File(const char* path, int /*overlapped*/) {
    return guarded(-1, [&] { return run_file(path); });
}

extern "C" int Run_Std_Kernel_C_Program_By_String(const char* text) {
    return Run_Win32_Kernel_C_Program_By_String(text, 0);
}

extern "C" int Run_Std_Kernel_C_Program_By_File(const char* path) {
    return Run_Win32_Kernel_C_Program_By_File(path, 0);
}
