#pragma once
// tarnwickd's chassis control channel: the `tarnwick` tool's way to raise
// interrupts, run another master's cycles, drive the lines, inject faults,
// trace the bus and reach memory from the far side of a simulated chassis.
//
// An AF_UNIX SOCK_SEQPACKET socket (protocol/chassis_socket.h) beside the
// mapping socket.  It can inject faults, so only the daemon's own user and
// root may use it: the socket file is the daemon user's alone (mode 0600),
// and the kernel's credentials of every record are checked (SO_PASSCRED),
// not only the connection's.  Each connection runs on a thread of its own;
// a few run at once, more are refused.
//
//   ChassisServer server(commands);
//   if (!server.start(path, error)) ...
//   server.stop();  // also in the destructor

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/chassis/chassis_commands.h"
#include "platform/unique_fd.h"

namespace tarnwick::daemon {

class ChassisServer {
public:
    static constexpr std::size_t kMaxSessions = 8;

    explicit ChassisServer(ChassisCommands& commands) : commands_(commands) {}
    ~ChassisServer();
    ChassisServer(const ChassisServer&) = delete;
    ChassisServer& operator=(const ChassisServer&) = delete;

    bool start(const std::filesystem::path& path, std::string& error);
    // Ends every session (their clients see the end) and removes the socket.
    void stop();
    bool running() const { return accepting_.joinable(); }
    const std::filesystem::path& path() const { return path_; }

    // The daemon's own user and root may use the channel.
    static bool allowed(unsigned uid);

private:
    struct Session {
        int fd = -1;  // the session owns it; stop() only shuts it down
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    void accept_loop();
    void serve(Session& session, platform::UniqueFd socket);
    void reap(bool all);

    ChassisCommands& commands_;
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
