#pragma once
// The records of tarnwickd's command sockets, shared by the daemon and the
// `tarnwick` tool: the chassis control channel (protocol/chassis_socket.h)
// and the status socket.  The sockets are SOCK_SEQPACKET, so one send is one
// record; every record starts with a tag byte.
//
// The client's first record is the command: tag 'Q' and the command's words
// separated by single blanks ("irq 3 0x42 --every 10ms", "status follow").
// After it the client may send data ('D' and raw bytes, for `mem load`) or
// 'S' to stop a command that runs until stopped (a trace, a periodic
// interrupt, a followed status).
//
// The daemon answers with any number of lines to show ('L' and text), data
// ('D' and raw bytes) or records of the command's own kinds, and ends with
// 'K' (done, with a last line) or 'E' (failed, with the reason).  Files are
// read and written by the tool, never by the daemon.

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::command_wire {

inline constexpr char kCommand = 'Q';
inline constexpr char kData = 'D';
inline constexpr char kStop = 'S';
inline constexpr char kLine = 'L';
inline constexpr char kDone = 'K';
inline constexpr char kFailed = 'E';

// The largest record either side sends (a data record's bytes and its tag).
inline constexpr std::size_t kMaxRecord = 64 * 1024 + 1;

inline std::string record(char tag, std::string_view body = {}) {
    std::string r(1, tag);
    r.append(body);
    return r;
}

// A command's words (split at blanks).
inline std::vector<std::string> words_of(std::string_view command) {
    std::vector<std::string> out;
    std::istringstream in{std::string(command)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace tarnwick::command_wire
