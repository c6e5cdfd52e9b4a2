#pragma once
// Resource names opened as the core opens them, on a brought-up board: the
// grammar parses the name with the back-end's own checks and controls, then
// Vendor_Open_Master opens it; every open is closed at the end of the test.

#include <string_view>

#include "driver/backends/universe/tests/fixture.h"

namespace tarnwick::backends::universe::testing {

class NamedOpens : public ::testing::Test {
protected:
    explicit NamedOpens(std::string_view row = "XVME655") : b(row) {}
    void SetUp() override { ASSERT_EQ(b.init(), platform::STATUS_SUCCESS); }
    void TearDown() override { names.close_all(); }
    // Parses and opens a name; null when either refuses.
    grammar::Request* open_name(std::string_view name) { return names.open(name); }
    void close_name(grammar::Request* r) { names.close(r); }

    Board b;
    backends::testing::NameOpener names{b.ctx, b.said};
};

}  // namespace tarnwick::backends::universe::testing
