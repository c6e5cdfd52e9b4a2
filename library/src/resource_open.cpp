// Opening resources by name: plain files for master access, mapped windows
// and slave offers mapped into this process, and closing what was mapped.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"
#include "library/src/names.h"
#include "library/src/settings.h"

namespace tarnwick::library {
namespace {

// What Map and Offer mapped, by handle, for tarnwick_close_range.
struct Mappings {
    std::mutex mutex;
    std::map<int, tarnwick_mapping> by_handle;
};

Mappings& mappings() {
    static Mappings* m = new Mappings;
    return *m;
}

void remember(int fd, const tarnwick_mapping& m) {
    std::lock_guard lock(mappings().mutex);
    tarnwick_mapping& slot = mappings().by_handle[fd];
    tarnwick_unmap(&slot);  // one left by a handle that was closed without tarnwick_close_range
    slot = m;
}

// The path a name opens; 0 or an errno value.  Memory is only mapped from
// the local V drive.
int path_for(const char* name, bool maps_memory, std::filesystem::path& path) {
    if (!name) return EINVAL;
    const Settings settings = current_settings();
    if (const int error = resolve_name(name, settings, bare_name_root(settings.local_root), path)) return error;
    if (maps_memory && on_remote_drive(path, settings)) return EREMOTE;
    return 0;
}

int open_path(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

// Opens a name whose memory is to be mapped and maps it with `map` (the
// mapped or the slave file's call, giving 0 or a negative errno value).
// Without a grant (-ENXIO) the file stays open, reached through the driver
// only; any other failure closes it and leaves *handle -1.
template <class Map>
void* open_and_map(const char* name, int* handle, Map&& map) {
    if (handle) *handle = -1;
    if (!handle) return failed<void*>(nullptr, EINVAL);
    std::filesystem::path path;
    if (const int error = path_for(name, true, path)) return failed<void*>(nullptr, error);
    const int fd = open_path(path);
    if (fd < 0) return nullptr;
    tarnwick_mapping m{};
    const int result = map(fd, m);
    if (result != 0 && result != -ENXIO) {
        ::close(fd);
        return failed<void*>(nullptr, -result);
    }
    *handle = fd;
    if (result == -ENXIO) return failed<void*>(nullptr, ENXIO);
    remember(fd, m);
    return succeeded(m.address);
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick::library;

extern "C" int Open_VME_Range_by_Name(const char* name) {
    return guarded(-1, [&] {
        std::filesystem::path path;
        if (const int error = path_for(name, false, path)) return failed(-1, error);
        return open_path(path);
    });
}

extern "C" void* Map_VME_Range_by_Name(const char* name, int* handle) {
    return guarded<void*>(nullptr, [&] {
        return open_and_map(name, handle, [](int fd, tarnwick_mapping& m) { return tarnwick_map_file(fd, &m); });
    });
}

extern "C" void* Offer_VME_Local_Memory_by_Name(const char* name, int* handle,
                                                struct tarnwick_slave_assignments* assignment) {
    return guarded<void*>(nullptr, [&] {
        tarnwick_slave_assignments a{};
        bool read = false;
        void* address = open_and_map(name, handle, [&](int fd, tarnwick_mapping& m) {
            const int result = tarnwick_map_slave_file(fd, &a, &m);
            read = result == 0 || result == -ENXIO;
            return result;
        });
        const int error = errno;
        a.virtual_base_address = reinterpret_cast<std::uintptr_t>(address);
        if (assignment && read) *assignment = a;
        errno = error;
        return address;
    });
}

extern "C" int tarnwick_close_range(int handle) {
    return guarded(-1, [&] {
        {
            std::lock_guard lock(mappings().mutex);
            if (auto it = mappings().by_handle.find(handle); it != mappings().by_handle.end()) {
                tarnwick_unmap(&it->second);
                mappings().by_handle.erase(it);
            }
        }
        return ::close(handle);
    });
}
