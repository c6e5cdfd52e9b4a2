#pragma once
// The daemon's control socket, through which the tarnwick tool asks the
// running daemon about itself and its chassis.
//
// One request per connection on an AF_UNIX stream socket:
//
//   request   one line: the command and its arguments separated by blanks
//             (at most 1024 bytes, sent within 5 s)
//   answer    "ok" or "error <reason>" on a line of its own, then the
//             command's text; the daemon closes the connection when done.  A
//             following command keeps sending until the client goes away
//             or the daemon stops.
//
// The socket gets the mounts' mode and group, so it reaches the people the
// V drive does.  Commands get the peer's credentials (SO_PEERCRED), for
// those that must know who asks.  Each connection is served on a thread of
// its own, at most max_clients at once (a further one is told the daemon is
// busy).
//
//   ControlServer server;
//   server.add("models", [](const ControlRequest&, ControlReply& reply) { reply.write(...); });
//   if (!server.start({path, 0660, gid}, error)) ...
//   server.stop();  // also in the destructor

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::daemon::control {

struct ControlRequest {
    std::vector<std::string> args;  // after the command's name
    uid_t uid = 0;                  // the peer, from the socket
    gid_t gid = 0;
    pid_t pid = 0;
};

// The answer to one request.
class ControlReply {
public:
    explicit ControlReply(int fd) : fd_(fd) {}
    // Refuses the request: "error <reason>" (only before anything was written).
    void fail(std::string_view reason);
    // Sends text ("ok" goes first); false once the client is gone.
    bool write(std::string_view text);
    // Whether the client has closed its end (or the daemon is stopping).
    bool client_gone() const;
    // Sends "ok" when the command wrote nothing.
    void finish();

private:
    bool send(std::string_view bytes);
    int fd_;
    bool answered_ = false;
};

using ControlHandler = std::function<void(const ControlRequest&, ControlReply&)>;

struct ControlSettings {
    std::filesystem::path path;
    unsigned mode = 0660;
    std::optional<gid_t> gid;  // empty: leave the creator's
    std::size_t max_clients = 8;
};

class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Adds a command; before start().
    void add(std::string name, ControlHandler handler);
    // Creates the socket and serves; false with the reason in error.  A
    // socket at the path that nobody listens on is replaced; a live one, or
    // anything that is not a socket, is refused.
    bool start(const ControlSettings& settings, std::string& error);
    // Ends every connection, waits for their threads and removes the
    // socket (if it is still ours).  Idempotent.
    void stop();

    const std::filesystem::path& path() const { return settings_.path; }

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        bool done = false;  // under mutex_
    };

    void accept_loop();
    void serve(Client& client);
    void run(int fd, const std::string& line);
    // Joins the threads of connections that have ended; with mutex_ held.
    void reap();

    std::map<std::string, ControlHandler, std::less<>> commands_;
    ControlSettings settings_;
    int listen_ = -1;
    int wake_ = -1;  // an eventfd: stop() writes it
    dev_t dev_ = 0;  // the socket file, so that only ours is removed
    ino_t ino_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Client> clients_;
    bool stopping_ = false;
};

}  // namespace tarnwick::daemon::control
