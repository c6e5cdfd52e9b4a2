#pragma once
// Resource names opened as the core opens them, on a brought-up board: the
// grammar parses the name with the back-end's own checks and controls, then
// Vendor_Open_Master opens it; every open is closed at the end of the test.

#include <memory>
#include <string_view>
#include <vector>

#include "driver/backends/universe/tests/fixture.h"
#include "driver/grammar/parse.h"

namespace tarnwick::backends::universe::testing {

class BackendHooks final : public grammar::ParseHooks {
public:
    explicit BackendHooks(Board& b) : b_(b) {}
    void report(std::string_view, int, std::uint32_t, std::string_view text) override { b_.said.emplace_back(text); }
    bool check_master_access(const grammar::Request&, const grammar::MasterPart&) override { return true; }
    bool vendor_check_master(const grammar::MasterPart& m) override { return Vendor_Check_Master(b_.ctx, m); }
    platform::NTSTATUS vendor_control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value) override {
        return Vendor_Control(b_.ctx, code, arg, value);
    }
    std::int32_t clock_increment() override { return 156250; }

private:
    Board& b_;
};

class NamedOpens : public ::testing::Test {
protected:
    explicit NamedOpens(std::string_view row = "XVME655") : b(row) {}
    void SetUp() override { ASSERT_EQ(b.init(), platform::STATUS_SUCCESS); }
    void TearDown() override {
        for (auto& r : open) Vendor_Close_Master(b.ctx, *r);
    }
    // Parses and opens a name; null when either refuses.
    grammar::Request* open_name(std::string_view name) {
        auto r = std::make_unique<grammar::Request>();
        r->set_name(name);
        if (grammar::open_name(*r, hooks) != grammar::OpenNameResult::accepted) return nullptr;
        if (!Vendor_Open_Master(b.ctx, *r)) return nullptr;
        open.push_back(std::move(r));
        return open.back().get();
    }
    void close_name(grammar::Request* r) {
        std::erase_if(open, [&](const auto& o) {
            if (o.get() != r) return false;
            Vendor_Close_Master(b.ctx, *o);
            return true;
        });
    }

    Board b;
    BackendHooks hooks{b};
    std::vector<std::unique_ptr<grammar::Request>> open;
};

}  // namespace tarnwick::backends::universe::testing
