#include "driver/access/access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/grammar/parse.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::access {
namespace {

using grammar::Request;

// Parses names with the real grammar; the access hook accepts everything, so
// each record is what an open would have stored before its own check.
struct AcceptAll final : grammar::ParseHooks {
    // Collects what the parser says during an open. No test reads it; a name that fails to parse
    // shows up through the result check in parsed().
    std::vector<std::string> said;
    void report(std::string_view, int, std::uint32_t, std::string_view text) override { said.emplace_back(text); }
    bool check_master_access(const Request&, const grammar::MasterPart&) override { return true; }
    bool vendor_check_master(const grammar::MasterPart&) override { return true; }
    // Stores a zero when a pointer is given, so a caller that goes on to use the value does not
    // read an unset one.
    platform::NTSTATUS vendor_control(std::uint32_t, std::uint32_t, std::uint32_t* value) override {
        if (value) *value = 0;
        return platform::STATUS_SUCCESS;
    }
    std::int32_t clock_increment() override { return 100000; }
};

// Who opens a file; the defaults describe a user-mode thread. The tables vary one part at a time:
// 1/10 against 1/11 is another thread of the same process, 1/10 against 2/20 is another process.
struct Opener {
    std::uint64_t process = 1;
    std::uint64_t thread = 10;
    bool kernel = false;
};

// Empty (and the test failed) when the name does not parse to a master
// request, so that callers skip the case instead of reading a missing part.
std::optional<Request> parsed(std::string_view name, Opener who) {
    AcceptAll hooks;
    Request r;
    r.opening_process = who.process;
    r.opening_thread = who.thread;
    r.kernel_opener = who.kernel;
    r.set_name(name);
    if (grammar::open_name(r, hooks) != grammar::OpenNameResult::accepted || r.master() == nullptr) {
        ADD_FAILURE() << "not a master request: " << name;
        return std::nullopt;
    }
    return r;
}

// The whole text the driver's reporter makes of a decision.
std::string report_text(const Decision& d) {
    driver::ErrorReporter reporter;
    std::string text;
    reporter.add_listener([&](const driver::Report& r) { text = driver::to_utf8(r.text); });
    report(reporter, d);
    return text;
}

// Its message without the header.
std::string reported(const Decision& d) {
    const std::string text = report_text(d);
    // "Tarnwick(<file>,<line>): " and, for the status ring, a line break and indent.
    const auto colon = text.find("): ");
    if (colon == std::string::npos) return text;
    std::string message = text.substr(colon + 3);
    if (message.starts_with("\r\n    ")) message.erase(0, 6);
    return message;
}

// The range starts at A000h and is 100h bytes long, hence the bounds A000 to A0FF in the messages.
// Read and write are both held thread-only, so either side can refuse.
constexpr std::string_view kThreadOnly = "\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";

TEST(MasterAccess, DecisionTable) {
    const Opener p1t1{1, 10, false};
    const Opener p1t2{1, 11, false};
    const Opener p2t3{2, 20, false};
    const Opener kern{0, 99, true};
    struct Case {
        const char* note;
        std::string existing;
        Opener e_who;
        std::string request;
        Opener r_who;
        std::string message;  // empty: permitted
    };
    const std::vector<Case> cases = {
        {"thread-only, other thread", std::string(kThreadOnly), p1t1, "\\M\\sEa(a000#100)p(rTwT)", p1t2,
         "VME read space from A000 to A0FF is restricted to debuggers or thread A only."},
        {"thread-only, same thread", std::string(kThreadOnly), p1t1, "\\M\\sEa(a000#100)p(rTwT)", p1t1, ""},
        {"thread-only, debugger", std::string(kThreadOnly), p1t1, "\\M\\sEa(a050#10)p(rDwD)", p1t2, ""},
        {"thread-only with F, debugger", "\\M\\sEa(a000#100)p(rTwTF)", p1t1, "\\M\\sEa(a050#10)p(rDwD)", p1t2,
         "VME read space from A000 to A0FF is restricted to kernel debuggers or thread A only."},
        {"thread-only with F, kernel debugger", "\\M\\sEa(a000#100)p(rTwTF)", p1t1, "\\M\\sEa(a050#10)p(rDwD)", kern,
         ""},
        {"shared, restricted later", "\\M\\sEa(a000#100)p(A)", p1t1, "\\M\\sEa(a000#100)p(P)", p2t3,
         "VME read space from A000 to A0FF is already shared, it can't be restricted."},
        {"shared, shared again", "\\M\\sEa(a000#100)p(A)", p1t1, "\\M\\sEa(a000#100)p(A)", p2t3, ""},
        {"process-only, same process", "\\M\\sEa(a000#100)p(P)", p1t1, "\\M\\sEa(a000#100)p(P)", p1t2, ""},
        {"process-only, other process", "\\M\\sEa(a000#100)p(P)", p1t1, "\\M\\sEa(a000#100)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to debuggers, or process 1 only."},
        {"process-only with F, debugger", "\\M\\sEa(a000#100)p(PF)", p1t1, "\\M\\sEa(a000#100)p(D)", p2t3,
         "VME read space from A000 to A0FF is restricted to process 1 only."},
        {"user asks for kernel-only", "\\M\\sEa(a000#100)p(A)", p1t1, "\\M\\sEa(a000#100)p(rKwA)", p2t3,
         "Only a kernel mode process can restrict VME master access to kernel mode."},
        {"kernel-only, user", "\\M\\sEa(a000#100)p(K)", kern, "\\M\\sEa(a000#100)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to kernel access only."},
        {"kernel-only, kernel", "\\M\\sEa(a000#100)p(K)", kern, "\\M\\sEa(a000#100)p(A)", kern,
         "VME read space from A000 to A0FF is in use and restricted to kernel debug access only."},
        {"kernel-only, kernel debugger", "\\M\\sEa(a000#100)p(K)", kern, "\\M\\sEa(a000#100)p(D)", kern, ""},
        {"reserved, user", "\\M\\sEa(a000#100)p(N)", p1t1, "\\M\\sEa(a000#100)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to kernel access only."},
        {"reserved, kernel", "\\M\\sEa(a000#100)p(N)", p1t1, "\\M\\sEa(a000#100)p(A)", kern, ""},
        {"user debugger, kernel-only by kernel", "\\M\\sEa(a000#100)p(D)", p1t1, "\\M\\sEa(a000#100)p(K)", kern,
         "VME read space from A000 to A0FF is restricted to kernel access only."},
        {"kernel debugger, kernel-only by kernel", "\\M\\sEa(a000#100)p(D)", kern, "\\M\\sEa(a000#100)p(K)", kern, ""},
        {"debugger, shared", "\\M\\sEa(a000#100)p(D)", p1t1, "\\M\\sEa(a000#100)p(A)", p2t3, ""},
        {"write side only", "\\M\\sEa(a000#100)p(rAwT)", p1t1, "\\M\\sEa(a000#100)p(A)", p2t3,
         "VME write space from A000 to A0FF is restricted to debuggers or thread A only."},
        {"no read cycles never conflict on read", "\\M\\sEa(a000#100)p(rTwA)", p1t1, "\\M\\sEa(a000#100)rZp(A)", p2t3,
         ""},
        {"other cycle kind", "\\M\\sEa(a000#100)rNp(T)", p1t1, "\\M\\sEa(a000#100)rSwSp(A)", p2t3, ""},
        {"no overlap", std::string(kThreadOnly), p1t1, "\\M\\sEa(a100#100)p(A)", p2t3, ""},
        {"other space", std::string(kThreadOnly), p1t1, "\\M\\sSa(a000#100)p(A)", p2t3, ""},
        {"one byte of overlap", std::string(kThreadOnly), p1t1, "\\M\\sEa(a0ff#1)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to debuggers or thread A only."},
        {"one byte of overlap at the start", std::string(kThreadOnly), p1t1, "\\M\\sEa(9f00#101)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to debuggers or thread A only."},
        {"process-only with F, kernel debugger", "\\M\\sEa(a000#100)p(PF)", p1t1, "\\M\\sEa(a000#100)p(D)", kern, ""},
        {"user AM, same code", "\\M\\sU(2D)a(a000#100)p(T)", p1t1, "\\M\\sU(2D)a(a000#100)p(A)", p2t3,
         "VME read space from A000 to A0FF is restricted to debuggers or thread A only."},
        {"user AM, other code", "\\M\\sU(2D)a(a000#100)p(T)", p1t1, "\\M\\sU(2E)a(a000#100)p(A)", p2t3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const auto e = parsed(c.existing, c.e_who);
        const auto r = parsed(c.request, c.r_who);
        if (!e || !r) continue;
        const Request* open[] = {&*e};
        const Decision d = master_access(open, *r, *r->master());
        EXPECT_EQ(d.permitted(), c.message.empty());
        EXPECT_EQ(reported(d), c.message);
    }
}

TEST(MasterAccess, MappedFilesAreNotCompared) {
    const auto mapped = parsed("\\V\\sEa(a000#100)p(T)", {1, 10, false});
    const auto r = parsed("\\M\\sEa(a000#100)p(A)", {2, 20, false});
    ASSERT_TRUE(mapped && r);
    const Request* open[] = {&*mapped};
    EXPECT_TRUE(master_access(open, *r, *r->master()).permitted());
}

// The debugger claim falls to thread only when the opener is unprivileged; the process and any
// claims pass through unchanged even then.
TEST(MasterAccess, DebuggerClaimNeedsPrivilege) {
    using grammar::MasterPermission;
    EXPECT_EQ(effective_master_permission(MasterPermission::debugger, false), MasterPermission::thread);
    EXPECT_EQ(effective_master_permission(MasterPermission::debugger, true), MasterPermission::debugger);
    EXPECT_EQ(effective_master_permission(MasterPermission::process, false), MasterPermission::process);
    using grammar::SlavePermission;
    EXPECT_EQ(effective_slave_permission(SlavePermission::debugger, false), SlavePermission::thread);
    EXPECT_EQ(effective_slave_permission(SlavePermission::any, false), SlavePermission::any);
}

// Slave records built by hand: the window placement is another module's.
Request slave(grammar::SlavePermission permission, Opener who, std::uint32_t flags = 0, bool refuse_debuggers = false) {
    Request r;
    // Set by hand because no parser runs here, and slave_restrictions() compares files of this
    // kind only.
    r.kind = grammar::RequestKind::slave;
    r.opening_process = who.process;
    r.opening_thread = who.thread;
    r.kernel_opener = who.kernel;
    grammar::SlavePart s;
    s.permission = permission;
    // Added to the default flags instead of replacing them, so passing 0 leaves the defaults
    // alone.
    s.flags |= flags;
    s.debuggers_refused = refuse_debuggers;
    // The VME side is given by inclusive bounds, the local side by start and length. The last
    // local address in the messages is therefore computed: 1000000h + 10000h - 1 = 100FFFFh.
    s.vme_low = 0x400000;
    s.vme_high = 0x40FFFF;
    s.local_address = 0x1000000;
    s.local_length = 0x10000;
    // This copies the part, so its fields must all be filled in before this point.
    r.part = s;
    return r;
}

TEST(SlaveAccess, RestrictionTable) {
    using grammar::SlavePermission;
    namespace f = grammar::slave_flags;
    const Opener user{1, 10, false};
    const Opener kern{0, 99, true};
    struct Case {
        std::uint32_t e_flags;
        std::uint32_t r_flags;
        Opener r_who;
        std::string message;
    };
    const Case cases[] = {
        {f::disable_all, 0, kern, "A supervisory process disabled all VME slave operations."},
        {f::kernel_only, 0, user,
         "A supervisory process has restricted VME slave operations to kernel mode drivers only."},
        {f::kernel_only, 0, kern, ""},
        {0, f::kernel_only, user,
         "Only a kernel mode process can restrict VME slave operations to kernel mode drivers."},
        {0, f::kernel_only, kern, ""},
        {0, f::disable_all, kern,
         "As there are already ongoing VME slave operations, the VME slave interface can't be disabled."},
        {0, 0, user, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Request e = slave(SlavePermission::any, {5, 50, false}, c.e_flags);
        const Request r = slave(SlavePermission::any, c.r_who, c.r_flags);
        const Decision d = slave_restriction(e, r, *r.slave());
        EXPECT_EQ(reported(d), c.message);
    }
}

// A report names the place that refused, not the one that sends the report:
// every refusal used to carry the reporting line of access.cpp.
TEST(SlaveAccess, ARefusalNamesThePlaceThatDecidedIt) {
    namespace f = grammar::slave_flags;
    const int line = __LINE__ + 1;
    const Decision here = refuse("Refused here.");
    EXPECT_EQ(report_text(here), "Tarnwick(access_test.cpp," + std::to_string(line) + "): \r\n    Refused here.");
    const Request disabler = slave(grammar::SlavePermission::any, {5, 50, false}, f::disable_all);
    const Request later = slave(grammar::SlavePermission::any, {1, 10, false}, 0);
    const Request kernel_only = slave(grammar::SlavePermission::any, {5, 50, false}, f::kernel_only);
    const std::string a = report_text(slave_restriction(disabler, later, *later.slave()));
    const std::string b = report_text(slave_restriction(kernel_only, later, *later.slave()));
    EXPECT_TRUE(a.starts_with("Tarnwick(access.cpp,")) << a;
    EXPECT_NE(a.substr(0, a.find(')')), b.substr(0, b.find(')'))) << "two refusals, two places";
}

TEST(SlaveAccess, DisabledInterfaceStaysDisabledWhileItsFileIsOpen) {
    using grammar::SlavePermission;
    namespace f = grammar::slave_flags;
    const Opener kern{0, 99, true};
    const Request ongoing = slave(SlavePermission::any, {5, 50, false});
    const Request disabler = slave(SlavePermission::any, kern, f::disable_all);
    const Request later = slave(SlavePermission::any, {6, 60, false});
    // X while another slave file is open: refused.
    const Request* with_ongoing[] = {&ongoing};
    EXPECT_EQ(reported(slave_restrictions(with_ongoing, disabler, *disabler.slave())),
              "As there are already ongoing VME slave operations, the VME slave interface can't be disabled.");
    // Alone it passes; then every later slave open is refused while it stays open.
    EXPECT_TRUE(slave_restrictions({}, disabler, *disabler.slave()).permitted());
    const Request* with_disabler[] = {&disabler};
    EXPECT_EQ(reported(slave_restrictions(with_disabler, later, *later.slave())),
              "A supervisory process disabled all VME slave operations.");
    // Master files are not slave files.
    const auto master = parsed("\\M\\sEa(0#10)p(T)", {7, 70, false});
    ASSERT_TRUE(master);
    const Request* only_master[] = {&*master};
    EXPECT_TRUE(slave_restrictions(only_master, later, *later.slave()).permitted());
}

// Every record describes the same window, because the check leaves the question of overlap to its
// caller.
TEST(SlaveAccess, PermissionTable) {
    using P = grammar::SlavePermission;
    const Opener p1t1{1, 10, false};
    const Opener p1t2{1, 11, false};
    const Opener p2{2, 20, false};
    const Opener kern{0, 99, true};
    struct Case {
        P e;
        Opener e_who;
        // When set, the holder turns debuggers away as well; when clear, a debugger from another
        // process may share a process-only window.
        bool e_refuses_debuggers;
        P r;
        Opener r_who;
        std::string message;
    };
    // A window held by process 1 admits its other thread and also a kernel opener. A kernel-only
    // window is stricter: an ordinary request is refused even from the very opener that holds it,
    // while a debugger request from there passes. A debugger's window blocks a later kernel-only
    // request when a user opened it, but not when the kernel did. Holders print in hexadecimal, so
    // thread 10 becomes Ah.
    const Case cases[] = {
        {P::any, p1t1, false, P::any, p2, ""},
        {P::any, p1t1, false, P::debugger, p2, ""},
        {P::any, p1t1, false, P::process, p2,
         "Slave memory from VME 400000h thru 40FFFFh, physical 1000000h to 100FFFFh is already in use, so can't be "
         "reserved exclusively."},
        {P::kernel, kern, false, P::any, p2,
         "VME slave memory from 400000h thru 40FFFFh, physical 1000000h - 100FFFFh has been reserved to kernel mode "
         "drivers only."},
        {P::kernel, kern, false, P::any, kern,
         "A kernel process is already using VME slave memory from 400000h thru 40FFFFh (local 1000000h - 100FFFFh)."},
        {P::kernel, kern, false, P::debugger, kern, ""},
        {P::process, p1t1, false, P::any, p1t2, ""},
        {P::process, p1t1, false, P::any, kern, ""},
        {P::process, p1t1, false, P::debugger, p2, ""},
        {P::process, p1t1, true, P::debugger, p2,
         "VME slave memory from 400000h thru 40FFFFh (local 1000000h - 100FFFFh) is blocked to debuggers."},
        {P::process, p1t1, false, P::any, p2,
         "VME slave memory from 400000h thru 40FFFFh (local 1000000h - 100FFFFh) is already reserved to process 1h"},
        {P::thread, p1t1, false, P::any, p1t1, ""},
        {P::thread, p1t1, true, P::debugger, p1t2,
         "VME slave memory from 400000h thru 40FFFFh (local 1000000h - 100FFFFh) is blocked from debugging."},
        {P::thread, p1t1, false, P::any, p1t2,
         "VME slave memory from 400000h thru 40FFFFh (local 1000000h -100FFFFh) is reserved by thread Ah"},
        {P::debugger, p1t1, false, P::kernel, p2,
         "VME slave memory from 400000 thru 40FFFFh (local 1000000h - 100FFFFh) is open by a debugger, and can't be "
         "reserved to a kernel mode requests."},
        {P::debugger, kern, false, P::kernel, p2, ""},
        {P::unrestricted, p1t1, false, P::thread, p2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The 0 adds no flags and is there only to reach the fourth parameter.
        const Request e = slave(c.e, c.e_who, 0, c.e_refuses_debuggers);
        const Request r = slave(c.r, c.r_who);
        const Decision d = slave_permission(e, r, *r.slave());
        EXPECT_EQ(d.permitted(), c.message.empty());
        EXPECT_EQ(reported(d), c.message);
    }
}

}  // namespace
}  // namespace tarnwick::access
