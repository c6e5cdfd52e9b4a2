// The standard library's built-in tables.  Each area registers its own
// table; the engine's default_builtins() is its core table with all of these
// added.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/builtins.h"

namespace tarnwick::kernelc {
class Interp;
}

namespace tarnwick::kernelc::library {

std::span<const BuiltinDef> console_builtins();  // console input, unget, wait options
std::span<const BuiltinDef> stream_builtins();   // fopen family
std::span<const BuiltinDef> lowio_builtins();    // open, read, write, lseek, close, errno
std::span<const BuiltinDef> string_builtins();   // strncat, atof
std::span<const BuiltinDef> ctype_builtins();    // the character classes, toupper, tolower
std::span<const BuiltinDef> process_builtins();  // system
std::span<const BuiltinDef> format_builtins();   // fprintf
std::span<const BuiltinDef> scan_builtins();     // scanf, fscanf, sscanf

// Adds every table of the library to `registry` (a later table replaces a
// name of an earlier one).
void add_library(BuiltinRegistry& registry);

// Writes text to a file stream; -1 for a value that is not one of the
// program's streams.
int file_stream_put(Interp& in, std::uint32_t stream, std::string_view text);
// One byte of a file stream (its pushback first), -1 at the end or for a
// value that is not a file stream of the program.
int file_stream_get(Interp& in, std::uint32_t stream);
// Remembers c as the stream's next byte; false when the stream is unknown.
bool file_stream_unget(Interp& in, std::uint32_t stream, int c);

}  // namespace tarnwick::kernelc::library
