/*
 * Implements the parts of TransferRig common to all rigs, and a rig whose VME side is a plain
 * memory buffer. The pattern and zeroing helpers go through the virtual fill, so they work on
 * whichever rig a test holds. TestRowRig ignores the space argument, so one address names the same
 * byte in every space, and it keeps the default cycle functions, which report none.
 */
#include "driver/transfer/tests/transfer_rig.h"

#include "sim/vme/address_modifier.h"

namespace tarnwick::transfer::testing {

namespace am = sim::vme::am;

std::vector<std::uint8_t> TransferRig::fill_pattern(grammar::VmeSpace space, std::uint64_t address, std::size_t n,
                                                    std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    // The step of 7 is odd, so 256 bytes in a row all differ before the pattern repeats; seed 0x30
    // gives 0x30, 0x37, 0x3E.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    fill(space, address, v);
    return v;
}

void TransferRig::clear(grammar::VmeSpace space, std::uint64_t address, std::size_t n) {
    fill(space, address, std::vector<std::uint8_t>(n, 0));
}

std::uint8_t data_am(grammar::VmeSpace space, bool supervisory) {
    switch (space) {
        case grammar::VmeSpace::a16: return supervisory ? am::kA16Super : am::kA16NonPriv;
        case grammar::VmeSpace::a24: return supervisory ? am::kA24SuperData : am::kA24NonPrivData;
        // Any space other than A16 and A24 is treated as A32.
        default: return supervisory ? am::kA32SuperData : am::kA32NonPrivData;
    }
}

namespace {

// The test row's buffer: one memory for every space, so a test reads back
// what it put wherever the space.
class TestRowRig final : public TransferRig {
public:
    TestSystem& system() override { return sys_; }
    void fill(grammar::VmeSpace, std::uint64_t address, std::span<const std::uint8_t> bytes) override {
        for (std::size_t i = 0; i < bytes.size(); ++i) sys_.vme.at(address + i) = bytes[i];
    }
    std::vector<std::uint8_t> bytes(grammar::VmeSpace, std::uint64_t address, std::size_t n) override {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = sys_.vme.at(address + i);
        return v;
    }
    std::uint64_t bus_error_after(grammar::VmeSpace, std::uint64_t good) override {
        constexpr std::uint64_t kStart = 0x6010;
        // The first failing byte: good = 0x20 puts it at 0x6030.
        sys_.vme.bus_error_at = kStart + good;
        return kStart;
    }
    std::optional<int> passes() override { return sys_.vme.transfers; }

private:
    TestSystem sys_;
};

}  // namespace

std::unique_ptr<TransferRig> make_test_row_rig() { return std::make_unique<TestRowRig>(); }

}  // namespace tarnwick::transfer::testing
