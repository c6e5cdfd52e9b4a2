#include "library/src/kernelc_files.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <span>

#include "library/src/file_io.h"
#include "library/src/service_program_text.h"

namespace tarnwick::library {

int open_kernelc_file(const std::filesystem::path& path, platform::UniqueFd& out) {
    out.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return out ? 0 : errno;
}

int submit_program(int fd, std::string_view text) {
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(text.data()), text.size());
    if (const int error = write_all_at(fd, bytes, 0)) return error;
    const std::byte end_of_text{26};
    return write_all_at(fd, {&end_of_text, 1}, static_cast<off_t>(text.size()));
}

namespace {
std::atomic<bool> vme_builtins_hidden{false};
}  // namespace

std::string service_program_text(bool with_vme) {
    std::string text;
    if (with_vme) text = "#define TW_VME 1\n";
    if (with_vme && vme_builtins_hidden) text += "#define vme_master_slave_bugcheck tw_hidden_builtin\n";
    return text + kServiceProgram;
}

void hide_vme_builtins_for_tests(bool hidden) { vme_builtins_hidden = hidden; }

}  // namespace tarnwick::library
