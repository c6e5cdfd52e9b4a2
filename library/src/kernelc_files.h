#pragma once
// Kernel C files of a chassis (its root followed by I/C): opening one,
// handing it a program's text, and the text of the library's own service
// program.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tarnwick::library {

// Opens a Kernel C file for reading and writing; 0 or an errno value.
int open_kernelc_file(const std::filesystem::path& path, platform::UniqueFd& out);

// Writes the whole text at offset 0 and then the single byte 26, which
// starts the program; 0 or an errno value.
int submit_program(int fd, std::string_view text);

// The service program, with or without the part that needs the VME
// built-ins of the chassis' Kernel C.
std::string service_program_text(bool with_vme);

// Test hook: the variant with the VME built-ins calls one that no Kernel C
// has, so that it ends as it does where the chassis' Kernel C lacks them.
void hide_vme_builtins_for_tests(bool hidden);

}  // namespace tarnwick::library
