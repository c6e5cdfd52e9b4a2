#pragma once
// The services table of one kernel client (tarnwick_kernel_client.h): its
// files, opened on the driver's device as kernel-mode requests and named
// by handles of its own, the synchronised call, and its log lines.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "library/include/tarnwick_kernel_client.h"
#include "platform/device.h"

namespace tarnwick::driver {
class Driver;
}

namespace tarnwick::daemon {

class ClientServices {
public:
    using Log = std::function<void(const std::string& line)>;

    // name: the client's, in front of its log lines.
    ClientServices(platform::Kernel& kernel, driver::Driver& driver, std::string name, Log log);
    // Closes whatever the client left open.
    ~ClientServices();
    ClientServices(const ClientServices&) = delete;
    ClientServices& operator=(const ClientServices&) = delete;

    const tarnwick_kernel_services* table() const { return &table_; }
    std::size_t open_files() const;
    void close_all();

private:
    static tarnwick_status create(void* self, const char* name, tarnwick_handle* handle, uint32_t* information);
    static tarnwick_status read(void* self, tarnwick_handle handle, void* buffer, uint32_t length,
                                uint32_t* transferred);
    static tarnwick_status write(void* self, tarnwick_handle handle, const void* buffer, uint32_t length,
                                 uint32_t* transferred);
    static tarnwick_status close(void* self, tarnwick_handle handle);
    static tarnwick_status synchronize(void* self, uint64_t interrupt, void (*routine)(void*), void* context);
    static void debug_print(void* self, const char* text);

    std::shared_ptr<platform::FileObject> find(tarnwick_handle handle) const;

    platform::Kernel& kernel_;
    driver::Driver& driver_;
    const std::string name_;
    const Log log_;
    tarnwick_kernel_services table_{};
    mutable std::mutex mutex_;
    std::map<tarnwick_handle, std::shared_ptr<platform::FileObject>> files_;
    tarnwick_handle next_ = 1;
};

}  // namespace tarnwick::daemon
