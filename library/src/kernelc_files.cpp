#include "library/src/kernelc_files.h"

#include <fcntl.h>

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

std::string service_program_text(bool with_vme) {
    return std::string(with_vme ? "#define TW_VME 1\n" : "") + kServiceProgram;
}

}  // namespace tarnwick::library
