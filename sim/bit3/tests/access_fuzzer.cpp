// Random programs on the adapter: I/O register writes and reads, map
// register words, window and slave window accesses, link changes and
// scheduled faults, on a fresh chassis per input.  Catches crashes,
// sanitizer reports and lock-order mistakes between the PC side, the remote
// card and the backplane.
#include <cstddef>
#include <cstdint>

#include "sim/bit3/chassis.h"
#include "sim/bit3/registers.h"
#include "sim/vme/remote_master.h"

using namespace tarnwick;
using namespace tarnwick::sim::bit3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::VirtualClock clock;
    ChassisOptions options;
    options.adapter_settings = "dual_port_size = 64K\ndual_port_base = 0x40000000\n";
    options.extra = "[device a32]\nkind = vme-memory\nspace = A32\nbase = 0x10000\nsize = 64K\n";
    Chassis c = build_chassis(clock, options);
    sim::Machine& m = *c.machine;
    Bit3Adapter& a = c.adapter();
    sim::vme::RemoteMaster other(c.bus(), "other");
    const uint64_t io = a.bar_address(0), maps = a.bar_address(2), window = a.bar_address(3);
    a.write_io(reg::REM_CMD1, 1, reg::kRemReset);
    a.write_io(reg::REM_CMD1, 1, 0);
    for (size_t i = 0; i + 6 <= size; i += 6) {
        const uint8_t kind = data[i];
        const uint32_t value =
            data[i + 2] | data[i + 3] << 8 | data[i + 4] << 16 | static_cast<uint32_t>(data[i + 5]) << 24;
        const unsigned access = 1u << (kind >> 4 & 3);
        // The other master would wait for ever on the virtual clock for a
        // bus the adapter holds locked.
        const bool bus_held = c.bus().bus_owner() && *c.bus().bus_owner() != other.id();
        if (bus_held && ((kind & 7) == 5 || (kind & 7) == 6)) continue;
        switch (kind & 7) {
            case 0: m.ports().out(io + (data[i + 1] & 0x1F), access > 4 ? 4 : access, value); break;
            case 1: m.ports().in(io + (data[i + 1] & 0x1F), access > 4 ? 4 : access); break;
            case 2: m.memory().write(maps + 4 * (value >> 18), 4, value); break;
            case 3: m.memory().write(window + (value & (reg::kWindowSize - 1)), access, data[i + 1]); break;
            case 4: m.memory().read(window + (value & (reg::kWindowSize - 1)), access); break;
            case 5: other.write_value(data[i + 1] & 0x3F, value, access > 4 ? 4 : access, data[i + 1]); break;
            case 6: other.read_value(data[i + 1] & 0x3F, value, access > 4 ? 4 : access); break;
            default:
                switch (data[i + 1] & 7) {
                    case 0: a.set_cable_connected(!a.cable_connected()); break;
                    case 1: a.set_remote_power(!a.remote_power()); break;
                    case 2: a.schedule_fault(static_cast<LinkFault>(value % 3), value >> 28); break;
                    case 3: a.inject_lrc_error(); break;
                    default: break;
                }
        }
    }
    return 0;
}
