#pragma once
// Command line of tarnwickd.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwick::daemon {

struct Options {
    std::filesystem::path state_dir = "state";
    std::optional<std::filesystem::path> registry;    // default: <state dir>/registry.reg
    std::optional<std::filesystem::path> machine;     // default: the built-in machine
    std::optional<std::string> model;                 // overrides CPU_Model for this run
    std::filesystem::path vdrive = "V";               // the V drive's mount point
    std::optional<std::filesystem::path> device;      // default: <state dir>/TARNWICK
    unsigned mount_mode = 0660;                       // mode of the files of both mounts
    std::optional<std::string> mount_group;           // default: "vme" if it exists, else the user's group
    std::optional<std::string> service_user;          // who the service channel answers (default: the daemon's user)
    std::optional<std::filesystem::path> map_socket;  // default: <state dir>/map.sock
    std::optional<std::filesystem::path> chassis_socket;   // default: <state dir>/chassis.sock
    std::optional<std::filesystem::path> status_socket;    // default: <state dir>/status.sock
    bool allow_non_empty = false;                          // mount over a directory with entries (or a file with data)
    std::optional<std::filesystem::path> kernelc_files;    // default: <state dir>/kernelc-files
    std::optional<std::filesystem::path> kernelc_include;  // default: the installed Kernel C include files
    std::vector<std::filesystem::path> kernel_clients;     // modules loaded into the driver (and the registry's)
    bool help = false;
    bool version = false;

    std::filesystem::path device_node() const { return device ? *device : state_dir / "TARNWICK"; }

    std::filesystem::path map_socket_path() const { return map_socket ? *map_socket : state_dir / "map.sock"; }
    std::filesystem::path chassis_socket_path() const {
        return chassis_socket ? *chassis_socket : state_dir / "chassis.sock";
    }

    std::filesystem::path status_socket_path() const {
        return status_socket ? *status_socket : state_dir / "status.sock";
    }

    std::filesystem::path registry_file() const { return registry ? *registry : state_dir / "registry.reg"; }

    // The only tree Kernel C programs' file built-ins reach.
    std::filesystem::path kernelc_files_dir() const {
        return kernelc_files ? *kernelc_files : state_dir / "kernelc-files";
    }
};

struct ParseResult {
    std::optional<Options> options;  // empty: error says why
    std::string error;
};

ParseResult parse_options(std::span<const char* const> args);

std::string usage_text(std::string_view program);

}  // namespace tarnwick::daemon
