#pragma once
// A command socket of tarnwickd: the `tarnwick` tool's way in.  An AF_UNIX
// SOCK_SEQPACKET socket speaking the records of protocol/command_socket.h;
// each connection sends one command, which runs on a thread of its own
// (a few at once; more are told to try again) and answers on the channel.
//
// Two serve the tool: the status socket (the driver's messages, the
// models, the chassis description, the board's record), which reaches the
// people the V drive reaches (the mounts' mode and group), and the chassis
// control channel, which can inject faults and so is the daemon user's and
// root's alone (mode 0600, and the kernel's credentials of every record
// checked through SO_PASSCRED, not only the connection's).
//
//   CommandServer server(runner);
//   if (!server.start(path, settings, error)) ...
//   server.stop();  // also in the destructor

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/socket/command_channel.h"
#include "platform/unique_fd.h"

namespace tarnwick::daemon {

// Runs one command (its words) and answers on the channel, ending with a
// done or failed record (unless the client went away).
using CommandRunner = std::function<void(const std::vector<std::string>& words, CommandChannel& channel)>;

struct CommandSocketSettings {
    std::string what;          // names the socket in errors ("status socket")
    unsigned mode = 0600;      // of the socket file
    std::optional<gid_t> gid;  // its group; empty: the daemon's
    // Who may use it besides what the file allows, checked on every record;
    // null: anyone the file lets connect.
    bool (*allowed)(unsigned uid) = nullptr;
    std::string refusal;  // what a sender who may not is told
};

class CommandServer {
public:
    static constexpr std::size_t kMaxSessions = 8;

    explicit CommandServer(CommandRunner runner) : runner_(std::move(runner)) {}
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    bool start(const std::filesystem::path& path, const CommandSocketSettings& settings, std::string& error);
    // Ends every session (their clients see the end) and removes the socket.
    void stop();
    bool running() const { return accepting_.joinable(); }
    const std::filesystem::path& path() const { return path_; }

    // The daemon's own user and root (the chassis control channel's rule).
    static bool daemon_user_or_root(unsigned uid);

private:
    struct Session {
        int fd = -1;  // the session owns it; stop() only shuts it down
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void accept_loop();
    void serve(Session& session, platform::UniqueFd socket);
    void reap(bool all);

    CommandRunner runner_;
    CommandSocketSettings settings_;
    std::filesystem::path path_;
    platform::UniqueFd listen_;
    platform::UniqueFd wake_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::thread accepting_;
    std::mutex sessions_mutex_;
    std::list<Session> sessions_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tarnwick::daemon
