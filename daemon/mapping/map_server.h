#pragma once
// The daemon's mapping socket: programs hand back the token from a mapped
// or slave file's mapping record and receive the descriptor of the memory
// behind it, which they map themselves.
//
// An AF_UNIX SOCK_SEQPACKET socket served by one thread with poll().  The
// sender's credentials come with every record from the kernel (SO_PASSCRED)
// and the grant registry decides whether that sender owns the token;
// nothing in a request is trusted.  A client that sends nothing or a malformed record holds up no
// one: sockets are non-blocking, records have one fixed size, and when the
// client table is full the least recently active client makes room.
//
//   MapServer server(dispatch.caller_mappings());
//   if (!server.start({path, 0660, gid}, error)) ...
//   ...
//   server.stop();  // also in the destructor

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "driver/mapped/caller_mappings.h"

namespace tarnwick::daemon {

struct MapServerSettings {
    std::filesystem::path path;     // where the socket is created
    unsigned mode = 0660;           // its permission bits (as the mounts')
    std::optional<gid_t> gid;       // its group (as the mounts'); empty: leave it
    std::size_t max_clients = 256;  // connections served at once
};

class MapServer {
public:
    explicit MapServer(const mapped::CallerMappings& mappings)
        : mappings_(mappings), page_size_(static_cast<std::uint32_t>(::sysconf(_SC_PAGESIZE))) {}
    ~MapServer();
    MapServer(const MapServer&) = delete;
    MapServer& operator=(const MapServer&) = delete;

    // Creates the socket and starts serving; false with the reason in error.
    // An existing socket at the path that nobody listens on is replaced; a
    // live one, or anything that is not a socket, is left alone and refused.
    bool start(const MapServerSettings& settings, std::string& error);
    // Wakes the thread, closes every client and removes the socket (if it is
    // still ours).  Idempotent.
    void stop();

    bool running() const { return thread_.joinable(); }
    const std::filesystem::path& path() const { return settings_.path; }
    // Clients connected right now (for tests and status).
    std::size_t client_count() const { return clients_.load(); }
    // Requests answered since start (for tests and status).
    std::size_t answered() const { return answered_.load(); }

private:
    void run();

    const mapped::CallerMappings& mappings_;
    const std::uint32_t page_size_;
    MapServerSettings settings_;
    platform::UniqueFd listen_;
    platform::UniqueFd wake_;  // an eventfd: stop() writes it
    dev_t socket_dev_ = 0;     // the socket file we created, to remove only ours
    ino_t socket_ino_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> clients_{0};
    std::atomic<std::size_t> answered_{0};
};

}  // namespace tarnwick::daemon
