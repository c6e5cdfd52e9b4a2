// The bus and board functions: each one command to the current chassis'
// service program.

#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"
#include "platform/le_fields.h"

namespace tarnwick::library {
namespace {

static_assert(sizeof(s_vme_system_information) == TARNWICK_SYSTEM_INFORMATION_SIZE);

// The command's 4-byte answer, or `failure` with errno set.
std::int32_t ask_command(char letter, std::span<const std::int32_t> arguments, std::int32_t failure) {
    return guarded(failure, [&] {
        const auto chassis = current_chassis();
        if (!chassis) return failed(failure, ENOTCONN);
        std::int32_t answer = 0;
        if (const int error = chassis->command_int(letter, arguments, answer)) return failed(failure, error);
        return succeeded(answer);
    });
}

std::int32_t ask(char letter, std::int32_t failure) { return ask_command(letter, {}, failure); }

std::int32_t ask_with(char letter, std::int32_t argument, std::int32_t failure) {
    return ask_command(letter, std::span<const std::int32_t>(&argument, 1), failure);
}

void copy_text(char* to, std::size_t size, std::span<const std::byte> from) {
    std::memcpy(to, from.data(), size);
    to[size - 1] = '\0';  // the record's texts are terminated; a broken one is cut
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick::library;
using tarnwick::platform::get_le;

extern "C" int32_t Query_VME_Bus_Errors(void) { return ask('E', 0); }
extern "C" int32_t Pulse_VME_SysFail(void) { return ask('S', 0); }
extern "C" int32_t front_panel_lamps(int32_t request) { return ask_with('C', request, -1); }
extern "C" int32_t vme_localsysreset(int32_t n) { return ask_with('F', n, 0); }
extern "C" int32_t vme_panelsysreset(int32_t n) { return ask_with('G', n, 0); }
extern "C" int32_t vme_system_controller(int32_t n) { return ask_with('O', n, 0); }

extern "C" int32_t vme_bus_locking(int32_t n) {
    return guarded(-1, [&] {
        if (n < 0 || n > 2) return failed(-1, EINVAL);
        const auto chassis = current_chassis();
        if (!chassis) return failed(-1, ENOTCONN);
        // The program counts the locks of the whole process; a thread may
        // give back only what it took, never another thread's lock.
        std::lock_guard lock(chassis->locks_mutex());
        const pid_t me = ::gettid();
        if (n == 2 && chassis->thread_locks(me) == 0) return failed(-1, EPERM);
        std::int32_t count = 0;
        if (const int error = chassis->command_int('B', std::span<const std::int32_t>(&n, 1), count))
            return failed(-1, error);
        if (count < 0) return failed(-1, EIO);
        if (n == 1) chassis->count_thread_lock(me, 1);
        if (n == 2) chassis->count_thread_lock(me, -1);
        return succeeded(count);
    });
}

extern "C" int32_t get_vme_system_information(struct s_vme_system_information* record) {
    return guarded(-1, [&] {
        if (!record) return failed(-1, EINVAL);
        const auto chassis = current_chassis();
        if (!chassis) return failed(-1, ENOTCONN);
        std::array<std::byte, TARNWICK_SYSTEM_INFORMATION_SIZE> bytes{};
        if (const int error = chassis->command('T', {}, bytes)) return failed(-1, error);
        const std::span<const std::byte> b(bytes);
        s_vme_system_information r{};
        copy_text(r.vendor, sizeof r.vendor, b.subspan(0, 30));
        copy_text(r.model, sizeof r.model, b.subspan(30, 30));
        r.revision = static_cast<int32_t>(get_le(b, 60, 4));
        r.pci_bus = static_cast<uint32_t>(get_le(b, 64, 4));
        r.pci_slot = static_cast<uint32_t>(get_le(b, 68, 4));
        r.pci_vendor = static_cast<uint32_t>(get_le(b, 72, 4));
        r.pci_device = static_cast<uint32_t>(get_le(b, 76, 4));
        r.devsel_timing = static_cast<uint32_t>(get_le(b, 80, 4));
        copy_text(r.pci_abilities, sizeof r.pci_abilities, b.subspan(84, 100));
        copy_text(r.pci_class, sizeof r.pci_class, b.subspan(184, 100));
        *record = r;
        return succeeded(static_cast<int32_t>(bytes.size()));
    });
}

extern "C" int32_t vme_system_status(uint32_t words[2]) {
    return guarded(1, [&] {
        if (!words) return failed(1, EINVAL);
        const auto chassis = current_chassis();
        if (!chassis) return failed(1, ENOTCONN);
        std::array<std::byte, 8> bytes{};
        if (const int error = chassis->command('D', {}, bytes)) return failed(1, error);
        words[0] = static_cast<uint32_t>(get_le(std::span<const std::byte>(bytes), 0, 4));
        words[1] = static_cast<uint32_t>(get_le(std::span<const std::byte>(bytes), 4, 4));
        return succeeded(0);
    });
}
