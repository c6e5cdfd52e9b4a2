#pragma once
// The window program's endpoint: a Unix socket in the runtime directory
// that makes the window program a single instance and lets others reach it.
// A second window program, the service host (a wake request of the driver)
// and the remover send it requests; it accepts senders of its own user and
// root only (SO_PEERCRED).  A lock file beside the socket tells a running
// instance from a stale socket left by one that crashed.
//
// One send is one request: a kind byte, then text (a log line).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace tarnwick::assistant {

enum class WakeKind : char {
    Wake = 'W',     // drain the driver's status strings into the log and show it
    Close = 'C',    // close the window program (the remover)
    LogLine = 'L',  // put a line of the service host's into the log
};

struct WakeRequest {
    WakeKind kind = WakeKind::Wake;
    std::string text;
};

class WakeEndpoint {
public:
    enum class Outcome { Listening, OtherInstance, Failed };

    // Takes the single-instance lock and listens on `socket`; OtherInstance
    // when a running window program holds the lock.
    static Outcome acquire(const std::filesystem::path& socket, std::unique_ptr<WakeEndpoint>& out, std::string& error);
    ~WakeEndpoint();

    // Starts the receiver thread; handler runs on it for each request.
    void start(std::function<void(const WakeRequest&)> handler);

private:
    WakeEndpoint() = default;
    void receive_loop();

    std::filesystem::path socket_;
    platform::UniqueFd lock_;
    platform::UniqueFd listener_;
    platform::UniqueFd stop_;
    std::function<void(const WakeRequest&)> handler_;
    std::thread receiver_;
};

// Sends one request to the window program; 0 or a negative errno value
// (-ECONNREFUSED or -ENOENT: no window program listens).
int send_wake_request(const std::filesystem::path& socket, const WakeRequest& request);

}  // namespace tarnwick::assistant
