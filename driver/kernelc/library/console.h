// The program's side of its console and message streams, shared by the
// console, stream and formatted built-ins.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::kernelc {
class Interp;
}

namespace tarnwick::kernelc::library {

inline constexpr std::size_t kMessageLimit = 500;

// Next console input byte: the unget buffer first, then the host (which
// completes a partly filled output read before it waits); -1 at the end.
int console_get(Interp& in);
// Pushes a byte back into the 128-byte unget buffer; error 94 when it is full.
void console_unget(Interp& in, int c);
// Writes program output; the bytes accepted or -1.
int console_put(Interp& in, std::string_view text);
// Streams 2..4: the text (at most 500 bytes of it) goes to the status ring as
// one string of kind -1; returns the bytes delivered.
int message_put(Interp& in, std::string_view text);
// Writes text to stream 1, 2..4 or a file stream; -1 for any other stream.
int stream_put(Interp& in, std::uint32_t stream, std::string_view text);

}  // namespace tarnwick::kernelc::library
