// "\I\K" files of kernel-mode clients on a bridge board's chassis: the
// record's Linux layout registers a routine the interrupt routine calls for
// VME interrupts from an interrupter on the backplane; short, foreign and
// second records register nothing; the close removes the routine.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/programs/kernel_handler_file.h"
#include "driver/programs/tests/vme_rig.h"
#include "platform/le_fields.h"
#include "sim/vme/interrupter.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;
using L = KernelHandlerLayout;

struct Calls {
    std::atomic<int> count{0};
    std::atomic<std::uint32_t> vector{0};
    std::atomic<int> bus_error{-1};
};

void routine(std::uint32_t iack_value, std::uint8_t bus_error_during_iack, void* context) {
    auto& c = *static_cast<Calls*>(context);
    c.vector = iack_value;
    c.bus_error = bus_error_during_iack;
    ++c.count;
}

std::string record(std::uint32_t low, std::uint32_t high, Calls* calls, std::size_t size = L::kSize,
                   std::uint32_t signature = events::kKernelInterruptSignature) {
    std::string r(L::kSize, '\0');
    auto bytes = std::span(reinterpret_cast<std::uint8_t*>(r.data()), r.size());
    put_le(bytes, L::kVmeLevel, 1, 4);
    put_le(bytes, L::kSignature, signature, 4);
    put_le(bytes, L::kLowIack, low, 4);
    put_le(bytes, L::kHighIack, high, 4);
    put_le(bytes, L::kContext, reinterpret_cast<std::uintptr_t>(calls), 8);
    put_le(bytes, L::kRoutine, reinterpret_cast<std::uintptr_t>(&routine), 8);
    r.resize(size);
    return r;
}

class KernelHandlers : public BridgeFixture {
protected:
    std::shared_ptr<FileObject> open_k() {
        std::shared_ptr<FileObject> f;
        EXPECT_EQ(bridge.system().open_main("\\I\\K", f, {}, true), STATUS_SUCCESS);
        return f;
    }
    NTSTATUS write(const std::shared_ptr<FileObject>& f, const std::string& bytes, std::uint64_t* moved = nullptr) {
        return bridge.system().write(f, bytes, 0, moved);
    }
    // Raises level 1 and waits until the interrupt routine has handled it:
    // `last`, registered after the others, has been called.
    void interrupt(std::uint32_t vector, Calls& last) {
        const int before = last.count.load();
        ASSERT_TRUE(io.request(1, vector));
        while (last.count.load() == before) std::this_thread::yield();
    }
    std::size_t handlers() { return rig.events->registry().handlers(1); }

    sim::vme::Interrupter io{chassis.bus(), sim::vme::InterrupterOptions{"io board", 5}};
};

TEST_F(KernelHandlers, TheRecordRegistersARoutineForItsRange) {
    Calls sample, narrow, all;
    auto a = open_k(), b = open_k(), c = open_k();
    std::uint64_t moved = 0;
    EXPECT_EQ(write(a, record(0, 0xFF, &sample), &moved), STATUS_SUCCESS);
    EXPECT_EQ(moved, L::kSize);
    EXPECT_EQ(write(b, record(0x20, 0x2F, &narrow)), STATUS_SUCCESS);
    // Without its re-arm byte the record still registers (re-arm mode 0).
    EXPECT_EQ(write(c, record(0, 0xFFFFFFFF, &all, L::kWithoutRearm), &moved), STATUS_SUCCESS);
    EXPECT_EQ(moved, L::kWithoutRearm);
    EXPECT_EQ(handlers(), 3u);
    interrupt(0x12, all);
    EXPECT_EQ(sample.count, 1);
    EXPECT_EQ(sample.vector, 0x12u);
    EXPECT_EQ(sample.bus_error, 0);
    EXPECT_EQ(narrow.count, 0) << "12h lies outside 20h..2Fh";
    interrupt(0x25, all);
    EXPECT_EQ(narrow.count, 1);
    EXPECT_EQ(sample.count, 2) << "the source stayed enabled";
    // The interrupt object's handle, for the client's synchronize().
    std::string h;
    ASSERT_EQ(bridge.system().read(a, 8, 0, h), STATUS_SUCCESS);
    EXPECT_EQ(get_le(std::span(reinterpret_cast<const std::uint8_t*>(h.data()), h.size()), 0, 8),
              kInterruptObjectHandle);
    ASSERT_EQ(bridge.system().read(a, 4, 0, h), STATUS_SUCCESS);
    EXPECT_EQ(h.size(), 4u);
    // Closed, a file's routine is never called again.
    bridge.system().close(a);
    interrupt(0x13, all);
    EXPECT_EQ(sample.count, 2);
    bridge.system().close(b);
    bridge.system().close(c);
    EXPECT_EQ(handlers(), 0u);
}

TEST_F(KernelHandlers, RecordsThatRegisterNothing) {
    Calls calls;
    struct Case {
        std::string bytes;
        NTSTATUS status;
    };
    const Case cases[] = {
        {record(0, 0xFF, &calls, 31), STATUS_INVALID_PARAMETER},
        {record(0, 0xFF, &calls, 28), STATUS_INVALID_PARAMETER},  // the 32-bit layout names nothing here
        {record(0, 0xFF, &calls, L::kSize, 0x1234), STATUS_INVALID_PARAMETER},
        {record(0, 0xFF, nullptr).replace(L::kRoutine, 8, 8, '\0'), STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        auto f = open_k();
        EXPECT_EQ(write(f, c.bytes), c.status);
        EXPECT_EQ(handlers(), 0u);
        bridge.system().close(f);
    }
    // One record per file: a second is refused, the first stays.
    auto f = open_k();
    EXPECT_EQ(write(f, record(0, 0xFF, &calls)), STATUS_SUCCESS);
    EXPECT_EQ(write(f, record(0, 0xFF, &calls)), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(handlers(), 1u);
    bridge.system().close(f);
    EXPECT_EQ(handlers(), 0u);
}

}  // namespace
}  // namespace tarnwick::programs::testing
