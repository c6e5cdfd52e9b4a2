#pragma once
// Where the assistant finds the system: every path is a setting with the
// installed system's default, changed by long options on the command line
// (the same names as tarnwickd's, so both can be pointed at one state
// directory).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::assistant {

struct Settings {
    // --state-dir: the daemon's state; with it given, the runtime directory,
    // registry file, main device node and log file default to places inside
    // it, as tarnwickd's do.
    std::optional<std::filesystem::path> state_dir;
    std::optional<std::filesystem::path> runtime_dir;  // --runtime-dir: sockets
    std::optional<std::filesystem::path> registry;     // --registry
    std::optional<std::filesystem::path> device;       // --device: the main device node
    std::optional<std::filesystem::path> log_file;     // --log-file: the local operations log
    std::filesystem::path vdrive = "/run/tarnwick/V";  // --vdrive: the local chassis root
    std::filesystem::path prefix = "/usr/local";       // --prefix: where -install puts the system
    std::filesystem::path root = "/";                  // --root: the file system -install writes into
    std::optional<std::filesystem::path> help_dir;     // --help-dir: the help pages

    std::filesystem::path state_directory() const;
    std::filesystem::path runtime_directory() const;
    std::filesystem::path registry_file() const;
    std::filesystem::path device_node() const;
    std::filesystem::path local_log_file() const;
    // The window program's single-instance and wake-up socket.
    std::filesystem::path wake_socket() const { return runtime_directory() / "helmcraft.sock"; }
    // The service host's lock (one service host per runtime directory).
    std::filesystem::path service_lock() const { return runtime_directory() / "helmcraft-service.lock"; }

    // The options that reproduce these settings for a program this one
    // starts (the service host starting the window program).
    std::vector<std::string> as_options() const;
};

// The installed system's places (what -install writes into the units).
inline constexpr const char* kInstalledStateDir = "/var/lib/tarnwick";
inline constexpr const char* kInstalledRuntimeDir = "/run/tarnwick";
inline constexpr const char* kInstalledRegistry = "/etc/tarnwick/registry.reg";
inline constexpr const char* kInstalledVdrive = "/run/tarnwick/V";

}  // namespace tarnwick::assistant
