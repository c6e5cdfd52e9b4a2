#pragma once
// Kernel clients: shared objects tarnwickd loads once the driver is ready
// and runs inside it as kernel-mode openers (tarnwick_kernel_client.h).
// Each gets a services table of its own; at the unload, or when its load
// fails, whatever it left open is closed (its "\I\K" files with them, so
// none of its routines is called once the module is gone) before the
// module is unloaded.
//
//   KernelClients clients(kernel, driver, log);
//   clients.load("/usr/lib/tarnwick/kdemo.so");
//   ...
//   clients.unload_all();   // before the driver stops

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/kernel_clients/client_services.h"

namespace tarnwick::daemon {

// The registry value (in the driver's Parameters key) that lists the
// modules an installed system loads: REG_MULTI_SZ of paths.
inline constexpr std::string_view kKernelClientsValue = "KernelClients";

// Why a module file may not be loaded, or nothing: it must be a regular
// file owned by root or by the daemon's user, and neither it nor its
// directory may be writable by anyone else.
std::optional<std::string> module_refusal(const std::filesystem::path& path);

class KernelClients {
public:
    struct Loaded {
        bool loaded = false;
        tarnwick_status status = 0;  // the client's load status (when it ran)
        std::string error;           // why it did not load
    };

    // log: lines about the clients and their debug_print lines.
    KernelClients(platform::Kernel& kernel, driver::Driver& driver, ClientServices::Log log);
    ~KernelClients();
    KernelClients(const KernelClients&) = delete;
    KernelClients& operator=(const KernelClients&) = delete;

    Loaded load(const std::filesystem::path& path);
    // Unloads every client, last loaded first.
    void unload_all();
    std::size_t loaded() const { return clients_.size(); }

private:
    struct Client;
    void unload(Client& c);

    platform::Kernel& kernel_;
    driver::Driver& driver_;
    ClientServices::Log log_;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace tarnwick::daemon
