#pragma once
// The conversation with a chassis' service program on its Kernel C file:
// commands go to the program's standard input, and a reader thread of the
// library keeps a read of its standard output pending and cuts what comes
// into frames.  Every transfer uses a fixed file offset, so nothing grows
// with the traffic.
//
// A frame is five bytes, '#', the command letter it answers, a status (0
// done, 1 the program cannot do it here), the payload's length (16 bits,
// little-endian), and then the payload.  A frame that does not start with
// '#' breaks the channel (EPROTO), so a reply can never be taken for
// another's.  A caller waits for a frame at most the channel's time-out;
// after that the program is stopped (through the file's debug channel) and
// the channel answers nothing more (ETIMEDOUT), because a late reply could
// otherwise be read as the answer to the next command.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "library/src/library_thread.h"
#include "platform/unique_fd.h"

namespace tarnwick::library {

inline constexpr char kFrameMarker = '#';
inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::uint8_t kFrameDone = 0;
inline constexpr std::uint8_t kFrameUnavailable = 1;
// The offset of the Kernel C file's debug channel, and its stop command.
inline constexpr off_t kDebugOffset = 0x60000000;
inline constexpr std::uint32_t kDebugStop = 4;
inline constexpr std::size_t kDebugRecordSize = 156;

struct Frame {
    char letter = 0;
    std::uint8_t status = 0;
    std::vector<std::byte> payload;
};

class ServiceChannel {
public:
    // `file`: the chassis' Kernel C file, the program already started.
    ServiceChannel(platform::UniqueFd file, std::chrono::milliseconds timeout);
    // Stops the reader and closes the file (the program ends with it).
    ~ServiceChannel();
    ServiceChannel(const ServiceChannel&) = delete;
    ServiceChannel& operator=(const ServiceChannel&) = delete;

    int fd() const { return file_.get(); }

    // Bytes for the program's standard input; 0 or an errno value.
    int send(std::span<const std::byte> bytes);
    // The next frame; 0, or ETIMEDOUT, ENOTCONN (the program ended), EPROTO.
    int next_frame(Frame& out);
    // send, then the frame answering `letter` with a payload of exactly
    // reply.size() bytes copied to `reply`; ENOSYS for a frame of status 1.
    int exchange(char letter, std::span<const std::byte> arguments, std::span<std::byte> reply);

    // The reason the channel no longer answers (0 while it does).
    int failure() const;
    // In a child of fork(): closes the child's copy of the file; the
    // reader thread is the parent's and is not touched.
    void forget_after_fork();

private:
    void read_loop();
    void fail(int error);  // with mutex_ held
    void stop_program();

    platform::UniqueFd file_;
    std::chrono::milliseconds timeout_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Frame> frames_;
    std::vector<std::byte> pending_;  // bytes of a frame not yet complete
    int failure_ = 0;
    LibraryThread reader_;  // last: it goes first, before what it uses
};

}  // namespace tarnwick::library
