#pragma once
// A brought-up board of one bridge CPU model row as the shared bridge test
// bodies see it (driver/backends/tests/bridge_cases.h): its vendor context,
// kernel and backplane, the test memory boards, the messages said, and the
// few things each chip shows in its own registers.  Each bridge's tests
// give a rig per row they run the bodies on.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/backends/tests/backend_testing.h"
#include "sim/vme/backplane.h"
#include "sim/vme/memory_board.h"

namespace tarnwick::backends::testing {

class BridgeRig {
public:
    virtual ~BridgeRig() = default;

    virtual platform::NTSTATUS init() = 0;
    virtual VendorContext& ctx() = 0;
    virtual platform::Kernel& kernel() = 0;
    virtual sim::vme::Backplane& bus() = 0;
    virtual sim::vme::MemoryBoard& memory(std::string_view name) = 0;
    virtual std::vector<std::string>& said() = 0;

    // Whether the chip has the event source's interrupt enabled, read from
    // its own register.
    virtual bool source_enabled(unsigned source) = 0;
    // The message of a master bus error at A32 `address` (09h cycles), as
    // this back-end reports its error log.
    virtual std::string master_error_text(std::uint64_t address) = 0;
    // The backplane's id of the chip's own VME master (whose cycles the
    // bodies look at in the cycle log).
    virtual std::uint32_t master_id() = 0;

    platform::VirtualClock& clock() { return dynamic_cast<platform::VirtualClock&>(kernel().clock()); }
    bool said_text(std::string_view text) {
        for (const auto& s : said())
            if (s.find(text) != std::string::npos) return true;
        return false;
    }
    std::string last_said() { return said().empty() ? "nothing said" : said().back(); }
};

// The rig over a bridge's test board (a BoardHarness with bus() and
// memory()); each chip derives from it for the reads of its registers.
template <class Board>
class BoardRig : public BridgeRig {
public:
    template <class... Args>
    explicit BoardRig(Args&&... args) : board(std::forward<Args>(args)...) {}
    platform::NTSTATUS init() override { return board.init(); }
    VendorContext& ctx() override { return board.ctx; }
    platform::Kernel& kernel() override { return board.kernel; }
    sim::vme::Backplane& bus() override { return board.bus(); }
    sim::vme::MemoryBoard& memory(std::string_view name) override { return board.memory(name); }
    std::vector<std::string>& said() override { return board.said; }

    Board board;
};

// One row's rig for the parameterised bodies.
struct BridgeRigMaker {
    std::string name;  // the row, as the test names show it
    std::function<std::unique_ptr<BridgeRig>()> make;
};
inline std::string rig_name(const ::testing::TestParamInfo<BridgeRigMaker>& info) { return info.param.name; }
inline void PrintTo(const BridgeRigMaker& maker, std::ostream* os) { *os << maker.name; }

// The bodies' fixture: a brought-up board of the row and the names opened
// on it as the core opens them (parsed with the back-end's hooks, then
// Vendor_Open_Master), closed at the end.
class BridgeTest : public ::testing::TestWithParam<BridgeRigMaker> {
protected:
    void SetUp() override {
        rig = GetParam().make();
        ASSERT_EQ(rig->init(), platform::STATUS_SUCCESS) << rig->last_said();
        names = std::make_unique<NameOpener>(rig->ctx(), rig->said());
    }
    void TearDown() override { names.reset(); }
    VendorContext& ctx() { return rig->ctx(); }
    const VendorOps& ops() { return ctx().ops(); }
    grammar::Request* open_name(std::string_view name) { return names->open(name); }
    void close_name(grammar::Request* r) { names->close(r); }
    platform::NTSTATUS control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value = nullptr) {
        return ops().Vendor_Control(ctx(), code, arg, value);
    }

    std::unique_ptr<BridgeRig> rig;
    std::unique_ptr<NameOpener> names;
};

}  // namespace tarnwick::backends::testing
