#pragma once
// One connection of a command socket (the chassis control channel, the
// status socket) as a command sees it: records to send, records the client
// sends after its command, and whether the client has gone or asked to stop.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace tarnwick::daemon {

class CommandChannel {
public:
    // `allowed` tells whether a sender's uid may use the channel; every
    // record is checked against it (the socket passes credentials), not only
    // the connection.  Null: whoever the socket file lets in.
    CommandChannel(platform::UniqueFd socket, bool (*allowed)(unsigned uid))
        : socket_(std::move(socket)), allowed_(allowed) {}

    // Sends a record (tag and body); false once the client is gone.
    bool send(char tag, std::string_view body = {});
    bool line(std::string_view text) { return send('L', text); }
    bool done(std::string_view text) { return send('K', text); }
    bool failed(std::string_view text) { return send('E', text); }

    // The client's next record, waiting up to `wait`; empty on a timeout, a
    // record from a sender that may not use the channel, or the end (then
    // closed() is true).  An empty record is a record with no tag.
    std::optional<std::string> receive(std::chrono::milliseconds wait);
    // True once the client closed, broke off, sent the stop record or a
    // record from a sender that may not use the channel; looks for them for
    // at most `wait`.
    bool stopped(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    bool closed() const { return closed_; }
    // True once a record came from a sender that may not use the channel
    // (receive() took it in and gave nothing back).
    bool refused() const { return refused_; }
    int fd() const { return socket_.get(); }

private:
    platform::UniqueFd socket_;
    bool (*allowed_)(unsigned uid);
    bool closed_ = false;
    bool refused_ = false;
    bool stop_seen_ = false;
};

}  // namespace tarnwick::daemon
