#include "driver/transfer/tests/backplane_row.h"

#include <algorithm>
#include <vector>

#include "driver/transfer/offset_map.h"
#include "driver/transfer/tests/test_row.h"
#include "driver/transfer/transfer_record.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;
namespace vme = sim::vme;
namespace am = sim::vme::am;

// Not owned: the test clears it before its master goes away. While it is null, each pass ends with
// a data error.
sim::vme::Master* g_master = nullptr;

// Read and write cycles are chosen separately, so one file can use different modifiers for the two
// directions. Spaces other than A16 and A24 use the A32 modifiers.
std::uint8_t address_modifier(const grammar::MasterPart& m, bool write) {
    const bool super = (write ? m.write_cycle : m.read_cycle) == grammar::CycleKind::supervisory;
    switch (m.space) {
        case grammar::VmeSpace::a16: return super ? am::kA16Super : am::kA16NonPriv;
        case grammar::VmeSpace::a24: return super ? am::kA24SuperData : am::kA24NonPrivData;
        default: return super ? am::kA32SuperData : am::kA32NonPrivData;
    }
}

}  // namespace

void set_backplane_master(sim::vme::Master* master) { g_master = master; }

// Runs the pass cycle by cycle; stops at the first cycle that ends with an
// error when the file asked for error handling.
backends::TransferResult backplane_transfer(backends::VendorContext&, const backends::VmeTransfer& t,
                                            const grammar::MasterPart& m, std::uint32_t) {
    backends::TransferResult result;
    if (g_master == nullptr) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return result;
    }
    const std::uint8_t am = address_modifier(m, t.write);
    const std::uint64_t unit = width_bytes(m.width) > 4 ? 4 : width_bytes(m.width);
    const std::uint64_t base = m.start + t.vme_start;
    const std::uint64_t count = t.data.size();
    std::uint64_t moved = 0;
    while (moved < count) {
        const std::uint64_t address = base + moved;
        const std::uint64_t n = (address % unit == 0 && count - moved >= unit) ? unit : 1;
        auto bytes = t.data.subspan(moved, n);
        const vme::Result r = t.write ? g_master->write(am, address, bytes) : g_master->read(am, address, bytes);
        if (!r.ok() && m.error_handling != 0) {
            result.bus_error = true;
            break;
        }
        moved += n;
    }
    result.bytes_done = static_cast<std::uint32_t>(moved);
    result.status = result.bus_error ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
    return result;
}

}  // namespace tarnwick::transfer::testing
