// The interrupt-generator keys of a Kernel C file on a bridge board's
// chassis: the driver raises a VME interrupt through the back-end, and
// another board on the backplane (an interrupt handler) acknowledges it or
// leaves it pending until the generator withdraws it at its time-out.
#include <gtest/gtest.h>

#include "driver/backends/universe/tests/dispatch_rig.h"
#include "driver/programs/generator_keys.h"
#include "driver/programs/tests/program_rig.h"
#include "platform/le_fields.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;

class GeneratorKeysTest : public ::testing::Test {
protected:
    static std::string two_words(std::uint32_t a, std::uint32_t b) {
        std::string s(8, '\0');
        put_le(std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size()), 0, a, 4);
        put_le(std::span(reinterpret_cast<std::uint8_t*>(s.data()), s.size()), 4, b, 4);
        return s;
    }
    Io key_write(std::int64_t k, std::string_view bytes) {
        Io w = rig.write(f, bytes, kGeneratorKeys + k);
        EXPECT_TRUE(w.done()) << "generator keys complete at once";
        return w;
    }
    // The int32 a key read answers, or the failure status.
    std::int64_t key_read(std::int64_t k, std::size_t length = 4) {
        Io r = rig.read(f, length, kGeneratorKeys + k);
        EXPECT_TRUE(r.done()) << "generator keys complete at once";
        if (r.status() != STATUS_SUCCESS) return std::int64_t(r.status()) << 32;
        const auto d = r.data();
        return std::int32_t(get_le(std::span<const std::uint8_t>(d), 0, 4));
    }

    backends::universe::testing::BridgeRig bridge{"XVME655"};
    sim::universe::Chassis* chassis = &bridge.chassis();
    ProgramRig rig{bridge.system()};
    std::shared_ptr<FileObject> f = rig.open("\\I\\C");
};

TEST_F(GeneratorKeysTest, AnAcknowledgedInterrupt) {
    ASSERT_NE(chassis, nullptr);
    sim::vme::RemoteMaster handler(chassis->bus(), "handler");
    Io made = key_write(3, two_words(4, 0x42));
    EXPECT_EQ(made.status(), STATUS_SUCCESS);
    EXPECT_EQ(made.bytes(), 8u);
    EXPECT_EQ(key_read(16 + 3), kGenerationIssued);
    EXPECT_TRUE(chassis->bus().irq(4));
    EXPECT_EQ(key_read(32 + 3), kGenerationUnderWay);
    const sim::vme::Result ack = handler.acknowledge(4, sim::vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0x42u) << "the status/ID the key gave";
    EXPECT_EQ(key_read(32 + 3), events::kGenerated);
    // The same key generates again.
    EXPECT_EQ(key_read(16 + 3), kGenerationIssued);
    ASSERT_TRUE(handler.acknowledge(4, sim::vme::Width::D8).ok());
    EXPECT_EQ(key_read(32 + 3), events::kGenerated);
}

TEST_F(GeneratorKeysTest, AWithheldAcknowledgeTimesOut) {
    Io timeout = key_write(GeneratorKeys::kTimeoutKey, two_words(5000, 0).substr(0, 4));
    EXPECT_EQ(timeout.status(), STATUS_SUCCESS);
    EXPECT_EQ(timeout.bytes(), 4u);
    key_write(0, two_words(2, 0x10));
    EXPECT_EQ(key_read(16), kGenerationIssued);
    EXPECT_EQ(key_read(16), kGenerationUnderWay) << "one generation at a time";
    rig.advance(4999);
    EXPECT_EQ(key_read(32), kGenerationUnderWay);
    rig.advance(1);  // the generator withdraws it at its deadline
    EXPECT_EQ(key_read(32), events::kGenerationWithdrawn);
    EXPECT_FALSE(chassis->bus().irq(2)) << "withdrawn from the bus";
}

TEST_F(GeneratorKeysTest, BadKeysSourcesLengthsAndTimeouts) {
    const std::int64_t invalid = std::int64_t(STATUS_INVALID_PARAMETER) << 32;
    EXPECT_EQ(key_read(16), invalid) << "an empty slot";
    EXPECT_EQ(key_read(32), invalid);
    for (std::uint32_t source : {0u, 27u})
        EXPECT_EQ(key_write(1, two_words(source, 0)).status(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(key_write(1, two_words(3, 0).substr(0, 7)).status(), STATUS_INVALID_PARAMETER) << "short";
    for (std::uint32_t t : {332u, 100000001u})
        EXPECT_EQ(key_write(GeneratorKeys::kTimeoutKey, two_words(t, 0).substr(0, 4)).status(),
                  STATUS_INVALID_PARAMETER);
    for (std::uint32_t t : {333u, 100000000u})
        EXPECT_EQ(key_write(GeneratorKeys::kTimeoutKey, two_words(t, 0).substr(0, 4)).status(), STATUS_SUCCESS);
    EXPECT_EQ(key_write(16, two_words(3, 0)).status(), STATUS_INVALID_PARAMETER) << "16 is no slot to write";
    EXPECT_EQ(key_write(0x31, two_words(3, 0)).status(), STATUS_INVALID_PARAMETER);
    key_write(1, two_words(3, 0));
    EXPECT_EQ(key_read(17, 3), invalid) << "a short read";
    EXPECT_EQ(key_read(48), invalid);
    EXPECT_EQ(key_read(1), invalid) << "slots are written, not read";
    // A source the bridge cannot raise is refused by it.
    key_write(2, two_words(12, 0));
    EXPECT_EQ(key_read(18), events::kGenerationRefused);
    EXPECT_EQ(key_read(34), events::kGenerationRefused);
}

TEST_F(GeneratorKeysTest, SlotsGoWithTheFile) {
    key_write(5, two_words(6, 0x20));
    EXPECT_EQ(key_read(16 + 5), kGenerationIssued);
    EXPECT_TRUE(chassis->bus().irq(6));
    rig.close(f);
    EXPECT_FALSE(chassis->bus().irq(6)) << "the close withdrew it";
}

}  // namespace
}  // namespace tarnwick::programs::testing
