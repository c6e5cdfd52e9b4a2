#include "driver/slave/tests/slave_row.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "driver/backends/generic/generic_backend.h"
#include "driver/grammar/request.h"
#include "driver/transfer/tests/test_row.h"
#include "platform/irql.h"
#include "sim/vme/slave_window.h"

namespace tarnwick::slave::testing {
namespace {

using namespace platform;
namespace vme = sim::vme;
namespace sf = grammar::slave_flags;
using backends::VendorContext;

// Serves a window from physical memory at its local address.
class MemorySlave final : public vme::Slave {
public:
    // The address map is held by reference and must outlive the slave.
    MemorySlave(sim::AddressMap& memory, std::uint64_t local) : memory_(memory), local_(local) {}
    vme::SlaveReply read(const vme::SlaveAccess& a, std::span<std::byte> out) override {
        // The offset counts from the window's start: with a local address of 0x0F000000, offset
        // 0x10 reads at 0x0F000010.
        memory_.read_block(local_ + a.offset, out);
        return vme::SlaveReply::ack();
    }
    vme::SlaveReply write(const vme::SlaveAccess& a, std::span<const std::byte> in) override {
        memory_.write_block(local_ + a.offset, in);
        return vme::SlaveReply::ack();
    }

private:
    sim::AddressMap& memory_;
    std::uint64_t local_;
};

// The space and low address are the key that release searches by. The slave sits on the heap so
// that its address, given to the window, stays the same when the vector moves its entries.
struct Mapped {
    grammar::VmeSpace space;
    std::uint64_t vme_low;
    std::unique_ptr<MemorySlave> slave;
    std::unique_ptr<vme::SlaveWindow> window;
};

SlaveBus g_bus;
std::vector<Mapped> g_windows;

vme::Space sim_space(grammar::VmeSpace s) {
    switch (s) {
        case grammar::VmeSpace::a16: return vme::Space::A16;
        case grammar::VmeSpace::a24: return vme::Space::A24;
        case grammar::VmeSpace::a64: return vme::Space::A64;
        case grammar::VmeSpace::cr_csr: return vme::Space::CrCsr;
        case grammar::VmeSpace::user_am: return vme::Space::User;
        // A32 and every space not listed above end up here.
        default: return vme::Space::A32;
    }
}

// The flags select the address modifiers, except in the user space, where the set is just the one
// code the request names.
vme::AmSet codes(const grammar::SlavePart& p) {
    vme::AmFilter f;
    f.data = p.flags & sf::data_cycles;
    f.program = p.flags & sf::program_cycles;
    f.supervisory = p.flags & sf::supervisory;
    f.non_privileged = p.flags & sf::non_privileged;
    f.block = p.flags & sf::blt;
    f.mblt = p.flags & sf::mblt;
    if (p.space == grammar::VmeSpace::user_am) return vme::AmSet{static_cast<std::uint8_t>(p.user_am)};
    return vme::AmSet::of(sim_space(p.space), f);
}

backends::SlaveOffer offer(VendorContext&, grammar::SlavePart& p, grammar::Request&) {
    ++g_bus.offers;
    if (g_bus.offer_result) return *g_bus.offer_result;
    if (!g_bus.bus || !g_bus.memory) return backends::kSlaveNoFreeWindow;
    Mapped m{p.space, p.vme_low, std::make_unique<MemorySlave>(*g_bus.memory, p.local_address), nullptr};
    m.window = std::make_unique<vme::SlaveWindow>(*g_bus.bus, *m.slave);
    const vme::WindowPlacement at{sim_space(p.space), codes(p), p.vme_low, p.vme_length, 0};
    if (m.window->map(at) != vme::MapError::None) return backends::kSlaveNoFreeWindow;
    g_windows.push_back(std::move(m));
    return backends::kSlaveProgrammed;
}

void release(VendorContext&, grammar::SlavePart& p) {
    ++g_bus.releases;
    // The length is not compared. A release that matches no entry changes nothing but the count.
    std::erase_if(g_windows, [&](const Mapped& m) { return m.space == p.space && m.vme_low == p.vme_low; });
}

grammar::SlavePart* match(VendorContext&, grammar::SlavePart& p, std::uint64_t start, std::uint64_t length) {
    ++g_bus.matches;
    if (!g_bus.match_at) return nullptr;
    // Comparing with start first keeps the unsigned subtraction from wrapping. With start 0x1000,
    // length 0x100 and a chosen address of 0x1080, the difference 0x80 is in range. A window of
    // length 0x20 then gets low 0x1080 and high 0x109F, the high end being inclusive.
    if (*g_bus.match_at >= start && *g_bus.match_at - start < length) {
        p.vme_low = *g_bus.match_at;
        p.vme_high = p.vme_low + (p.vme_length - 1);
    }
    return &p;
}

NTSTATUS control(VendorContext& ctx, std::uint32_t code, std::uint32_t arg, backends::ControlValue answer) {
    std::uint32_t* const value = answer.word();
    if (code == backends::VC_BUS_LOCK) {
        g_bus.bus_locks.emplace_back(code, arg);
        g_bus.bus_lock_irqls.push_back(current_irql());
        return STATUS_SUCCESS;
    }
    if (code == backends::VC_REGISTER_LOCAL_ADDRESS && g_bus.register_address) {
        if (value) *value = *g_bus.register_address;
        return STATUS_SUCCESS;
    }
    if (code == backends::VC_HAS_LOCATION_MONITOR && g_bus.location_monitor) {
        if (value) *value = 1;
        return STATUS_SUCCESS;
    }
    return backends::generic::Vendor_Control(ctx, code, arg, value);
}

backends::VendorOps make_ops() {
    // Starts from a copy of the first test row's operations, so whatever is not replaced below
    // behaves as in that row.
    backends::VendorOps ops = *transfer::testing::test_rows()[0].ops;
    ops.Vendor_Offer_Slave = offer;
    ops.Vendor_Release_Slave = release;
    ops.Vendor_Match_Slave = match;
    ops.Vendor_Control = control;
    return ops;
}

}  // namespace

SlaveBus& slave_bus() { return g_bus; }

void reset_slave_bus(vme::Backplane* bus, sim::AddressMap* memory) {
    // The windows go first, while the bus they were mapped on still exists. The assignment after
    // it clears the counters, forced results and lock records of the previous system.
    g_windows.clear();
    g_bus = SlaveBus{};
    g_bus.bus = bus;
    g_bus.memory = memory;
}

std::size_t mapped_windows() { return g_windows.size(); }

std::span<const backends::CpuModelRow> slave_rows() {
    // Static because the third row keeps a pointer to it, and the returned span refers to the
    // static array below.
    static const backends::VendorOps ops = make_ops();
    static const auto rows = [] {
        const auto base = transfer::testing::test_rows();
        std::array<backends::CpuModelRow, 3> r{base[0], base[1], base[0]};
        r[2].name = u"TESTSLAVE";
        r[2].model = "TESTSLAVE";
        r[2].ops = &ops;
        return r;
    }();
    return rows;
}

}  // namespace tarnwick::slave::testing
