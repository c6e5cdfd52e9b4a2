#pragma once
// A loaded driver on the TESTEVENTS row with the event core installed, and
// helpers to send reads that may stay pending.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/events/event_record.h"
#include "driver/events/events.h"
#include "driver/events/tests/event_row.h"
#include "driver/transfer/tests/test_system.h"
#include "platform/device.h"
#include "platform/irp.h"

namespace tarnwick::events::testing {

inline constexpr transfer::testing::User kService{0, 0, 50, 51};

class EventsTest : public ::testing::Test {
protected:
    using Irp = platform::Irp;
    using FileObject = platform::FileObject;

    platform::NTSTATUS open(std::string_view name, std::shared_ptr<FileObject>& file) {
        return sys->open_main(name, file);
    }
    std::shared_ptr<FileObject> must_open(std::string_view name) {
        std::shared_ptr<FileObject> f;
        // A failed open is reported but does not stop the test, so the returned pointer may then
        // be null.
        EXPECT_EQ(open(name, f), platform::STATUS_SUCCESS) << name;
        return f;
    }

    // A read sent by hand (it may stay pending).
    std::shared_ptr<Irp> start_read(const std::shared_ptr<FileObject>& file, std::uint32_t length = kEventRecordSize) {
        // The zeroed buffer lets a test see which bytes the driver wrote.
        return send_io(*sys, file, platform::MajorFunction::Read, std::vector<std::byte>(length));
    }
    std::shared_ptr<Irp> start_write(const std::shared_ptr<FileObject>& file, std::size_t length) {
        return send_io(*sys, file, platform::MajorFunction::Write, std::vector<std::byte>(length, std::byte{1}));
    }
    static EventRecord record_of(const Irp& irp) {
        // Expects a whole record; the copy is bounded by the storage too, so a short read decodes
        // with zeros instead of running past the end.
        EXPECT_EQ(irp.io_status.information, kEventRecordSize);
        std::array<std::uint8_t, kEventRecordSize> b{};
        for (std::size_t i = 0; i < b.size() && i < irp.storage.size(); ++i)
            b[i] = static_cast<std::uint8_t>(irp.storage[i]);
        return EventRecord::decode(b);
    }
    void run_dpcs() { sys->kernel.dpcs().drain(); }
    void advance(std::int64_t units) { sys->kernel.advance_and_run(units); }
    std::int64_t now() const { return sys->kernel.clock().interrupt_time(); }

    std::unique_ptr<transfer::testing::TestSystem> sys = make_event_system();
    // Declared after sys because it is installed on that system's dispatch and driver, and so
    // destroyed before them.
    std::unique_ptr<Events> events = install(sys->dispatch, sys->driver);
};

}  // namespace tarnwick::events::testing
