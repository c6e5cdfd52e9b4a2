// Names -> kind and parsed record, or the exact message of the refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "driver/grammar/parse.h"
#include "driver/grammar/tests/fake_hooks.h"

namespace tarnwick::grammar {
namespace {

using namespace std::string_view_literals;
using testing::FakeHooks;

// How a case sets up the opener and the bridge before the parse.
enum class Setup { none, kernel, conflict, unmappable, no_bridge_extras, monitor_absent, fine_clock };

void apply(Setup setup, Request& r, FakeHooks& h) {
    switch (setup) {
        case Setup::none: break;
        case Setup::kernel: r.kernel_opener = true; break;
        case Setup::conflict: h.permit = false; break;
        case Setup::unmappable: h.mappable = false; break;
        case Setup::no_bridge_extras:
            h.register_address.reset();
            h.location_monitor.reset();
            break;
        case Setup::monitor_absent: h.location_monitor = 0; break;
        case Setup::fine_clock: h.tick = 1; break;
    }
}

struct Refusal {
    std::string_view name;
    std::string_view message;  // empty: refused without a message
    Setup setup = Setup::none;
};

// Every message of the classifier and the four parsers, and the silent
// refusals.  A "%c" at the end of the text shows as character code 0.
const Refusal kRefusals[] = {
    // Classification.
    {"\\", "Expected one of ...\\M\\ -master mode ...\\S\\ -slave mode ...\\I\\-interrupt processing or ...\\ alone"},
    {"M\\SE",
     "Expected one of ...\\M\\ -master mode ...\\S\\ -slave mode ...\\I\\-interrupt processing or ...\\ alone"},
    {"\\X\\SE",
     "Expected one of ...\\M\\ -master mode ...\\S\\ -slave mode ...\\I\\-interrupt processing or ...\\ alone"},
    {"\\M", ""},
    {"\\MSEA", ""},
    {"\\M\\", "Expected single letter service reqest like \\M\\.. or \\S\\..."},
    {"\\MX\\SE", "Expected single letter service reqest like \\M\\.. or \\S\\..."},
    {"\\M\\sE\\a(0)", "Expected options, not subdirectories, after \\<Tarnwick service>\\...."},
    {"\\H\\.x\\y", "Expected options, not subdirectories, after \\<Tarnwick service>\\...."},
    // Master options.
    {"\\M\\s", "Need VME space selection after s (sI, sS, sE ...)"},
    {"\\M\\sx", "Need valid VME space selection after s (sI, sS, sE, s6, xC, sU(..)...), sX is unknown."},
    {"\\M\\sU", "Expected (hex) or {decimal} user AM code after U"},
    {"\\M\\sU12)", "Expected (hex) or {decimal} user AM code after U"},
    {"\\M\\sU(12}", "Expected (hex) or {decimal} user AM code after U"},
    {"\\M\\r", ""},
    {"\\M\\sEw", ""},
    {"\\M\\rX", "After read cycle key 'r', expected one of: Z (none) N (non priv) S (supervisory). Not X"},
    {"\\M\\wQ", "After write cycle key 'w', expected one of: Z (none) N (non priv) S (supervisory). Not Q"},
    {"\\M\\a100", "After address cycle key 'A', need (..) hex or {..} decimal address specifier. Not 1"},
    {"\\M\\a", "After address cycle key 'A', need (..) hex or {..} decimal address specifier. Not \0"sv},
    {"\\M\\a{x}", "Expected a decimal number after a{... Not X"},
    {"\\M\\a{ff}", "Expected a decimal number after a{... Not F"},
    {"\\M\\a(g)", "Expected a hex number after a(... Not G"},
    {"\\M\\a(w)", "Expected a hex number after a(... Not )"},
    {"\\M\\a{1#}", "Expected a decimal number after a{..#.. Not }"},
    {"\\M\\a(1#x)", "Expected a hex number after a{..#.. Not X"},
    {"\\M\\a{1-}", "Expected a decimal number after a{..-.. Not }"},
    {"\\M\\a(1-", "Expected a hex number after a{..-.. Not \0"sv},
    {"\\M\\a(100-ff)", "The highest included address can't be less than the lowest included address."},
    {"\\M\\a(100#0)", "The highest included address can't be less than the lowest included address."},
    {"\\M\\s6a(FFFFFFFFFFFFFFFF#2)", "The highest included address can't be less than the lowest included address."},
    {"\\M\\a(100", "Expected either ( for hex or { for decimal after address range code 'a'. Not \0"sv},
    {"\\M\\a(1 2)", "Expected either ( for hex or { for decimal after address range code 'a'. Not  "},
    {"\\M\\m(10000)", "You must first specify a total address space map size, then the bank size."},
    {"\\M\\a(0#20000)m10000", "Expected (hex) or {decimal} bank multiple size after M."},
    {"\\M\\a(0#20000)m{65536)", "Expected (hex) or {decimal} bank multiple size after M."},
    {"\\M\\a(0#20000)m(30000)", "The bank size (30000h) must be less than the map length (20000h)"},
    {"\\M\\s6a(0#300000000)m(380000000)", "The bank size (380000000h) must be less than the map length (300000000h)"},
    {"\\M\\a(0#20000)m(18000)", "The bank size must be an even multiple of 64K bytes, not 18000h."},
    {"\\M\\sEa(1000#20000)m(10000)",
     "The VME start address must be an even multiple of 64K to enable VME window sliding (bank switching)."},
    {"\\M\\t4", "Expected ( after T (transfer width specifier). Not 4"},
    {"\\M\\t(3)", "Expected byte count (1,2,4,8) or 0 (best available) after T( (transfer width specifier). Not 3"},
    {"\\M\\t()", "Expected byte count (1,2,4,8) or 0 (best available) after T( (transfer width specifier). Not )"},
    {"\\M\\t(4A", "Unexpected value (\0) in T(..) transfer width specifier."sv},
    {"\\M\\t(4A.txt)", "Unexpected value (\0) in T(..) transfer width specifier."sv},
    {"\\M\\p", "Expected permissions instructions in () after P 'P(...)'. Not \0"sv},
    {"\\M\\prT", "Expected permissions instructions in () after P 'P(...)'. Not R"},
    {"\\M\\p()", "Expected one or more of KNDPTWRF after p(..). Not )"},
    {"\\M\\p(X)", "Expected one or more of KNDPTWRF after p(..). Not X"},
    {"\\M\\p(rTX)", "Expected ) at the end of P(...). Not X"},
    {"\\M\\c", "Expected cycle instructions in () after C 'C(CS)'. Not \0"sv},
    {"\\M\\c(T)", "Expected (hex) or {decimal} desired MB/s transfer rate after T"},
    {"\\M\\c(T160)", "Expected (hex) or {decimal} desired MB/s transfer rate after T"},
    {"\\M\\c()", "Expected one or more of CPSBLET after c(..). Not )"},
    {"\\M\\c(4)", "Expected one or more of CPSBLET after c(..). Not 4"},
    {"\\M\\c(R(160))", "Expected ) at the end of C(...). Not ("},
    {"\\M\\c(DC3MR(267){5}i(S800)", "Expected ) at the end of C(...). Not ("},
    {"\\M\\i", "Expected ( for hex or { for decimal after I bus grant choice 'I(..)'. Not \0"sv},
    {"\\M\\i[S]", "Expected ( for hex or { for decimal after I bus grant choice 'I(..)'. Not ["},
    {"\\M\\i(M)", "Expected one of SQBDLR inside bus grant choice I(...). Not )"},
    {"\\M\\i(X)", "Expected one of SQBDLR inside bus grant choice I(...). Not X"},
    {"\\M\\i(SG)", "Expected a hex max cycles per bus lock value after I(...). Not G"},
    {"\\M\\i(S800}", "Expected a ) at the end of a I(...). Not }"},
    {"\\M\\i{SA}", "Expected a decimal max cycles per bus lock value after I{...}. Not A"},
    {"\\M\\i{S12)", "Expected a } at the end of a I{...}. Not )"},
    {"\\M\\f", "Expected ( after format key F 'F(...). Not \0"sv},
    {"\\M\\f(X)", "Expected one of BPSDH after F(.. formatting parameter. Not X"},
    {"\\M\\f(H3)", "Expected byte width 1,2,4 or 8 after F(H. Not 3"},
    {"\\M\\f(H4R80)", "Expected a C for comma or S for space at the end of a F(H..). Not R"},
    {"\\M\\f(DX)", "Expected a C for comma or S for space at the end of a F(H..). Not X"},
    {"\\M\\f(H4CX)", "Expected a Rxx or ) at the end of a F(H..). Not X"},
    {"\\M\\f(S2SR)", "Expected decimal column count after F(HxxR. Not )"},
    {"\\M\\f(B4)", "Expected ) at the end of format parameter F(.. . Not 4"},
    {"\\M\\f(H4CR80", "Expected ) at the end of format parameter F(.. . Not \0"sv},
    {"\\M\\e", "Expected error handling instructions in () after E 'E(N)'. Not \0"sv},
    {"\\M\\e(X)", "Expected one or more of NASMxxx after e(..). Not X"},
    {"\\M\\e(M)", "Expected decimal windows message number after e(Mxx). Not )"},
    {"\\M\\e(SX)", "Expected ) at the end of e(...). Not X"},
    {"\\M\\v", "After RMW/ADOH key 'V', need (..) hex or {..} decimal rmw specifiers. Not \0"sv},
    {"\\M\\v(x", "Expected a hex RMW enable value after V... Not X"},
    {"\\M\\v{1,x", "Expected a decimal RMW compare value after V(xxx, ... Not X"},
    {"\\M\\v(1,2,)", "Expected a hex RMW swap value after V(xxx,xxx, ... Not )"},
    {"\\M\\v(1;2;3)", "Expected a comma between values, not ;"},
    {"\\M\\v(1,2;3)", "Expected a comma between values, not ;"},
    {"\\M\\v(1,2,3]", "Expected either ) for hex or } for decimal after rmw/adoh range code 'V'. Not ]"},
    {"\\M\\q", "Expected one of SRWATPIF and further options after ..\\M\\.. Not Q"},
    {"\\M\\sE(", "Expected one of SRWATPIF and further options after ..\\M\\.. Not ("},
    {"\\M\\sEa(0#10)", "This request was denied because of a security conflict.", Setup::conflict},
    {"\\M\\sEa(FFFFFFFF#2)",
     "This request was denied as VME end address 100000000h was too high for the address space."},
    {"\\M\\sIa(10000)", "This request was denied as VME end address 10000h was too high for the address space."},
    {"\\M\\sSa(FFFFFF#2)", "This request was denied as VME end address 1000000h was too high for the address space."},
    {"\\M\\sCa(1000000)", "This request was denied as VME end address 1000000h was too high for the address space."},
    {"\\M\\sU(29)a(100000000)",
     "This request was denied as VME end address 100000000h was too high for the address space."},
    {"\\M\\sIa(FFFE)t(8)i(NS)",
     "This request was denied as VME end address 10005h was too high for the address space."},
    // Mapped options.
    {"\\V\\p(rN)",
     "Requesting mapped kernel driver range reservation (p(K), p(rK)) but also read cycle access is inconsistent."},
    {"\\V\\rZp(N)",
     "Requesting mapped kernel driver range reservation (p(K), p(wK)) but also write cycle access is inconsistent."},
    {"\\V\\sEa(0#4)",
     "This particular processor model doesn't support mapping VME memory in this way.\r\n    This may be a physical "
     "limit, or due to this request exceeding a simultaneous map limit.",
     Setup::unmappable},
    // Slave options.
    {"\\S\\s", "Need valid VME space selection after s (sI, sS, sE sU(..)...), s\0 is unknown."sv},
    {"\\S\\sX", "Need valid VME space selection after s (sI, sS, sE sU(..)...), sX is unknown."},
    {"\\S\\sU{x}", "Expected (hex) or {decimal} user AM code after U"},
    {"\\S\\cX", "After slave cycle type 'C', need NSDP. Not X"},
    {"\\S\\l", "Need bus lock priority value 0,1,2,3,4 after L for VME slave."},
    {"\\S\\l5", "The bus lock value must be between 0 and 4, not 5."},
    {"\\S\\uX", "After slave bus choice type 'U', need one of PCRILN. Not X"},
    {"\\S\\b", "Need a slave base address after B or Z, like B(...) or Z{...}. Not \0"sv},
    {"\\S\\z1", "Need to choose B( or Z( for hex or B{ or Z{ for decimal slave base address. Not 1"},
    {"\\S\\b{X}", "Expected decimal value for address base x in B{x} or Z{x}. Not X"},
    {"\\S\\z(X)", "Expected hex value for address base x in B(x) or Z(x). Not X"},
    {"\\S\\b(10]", "Expected B(.. or B{.. or Z{.. or Z(.. to end with ) or }. Not ]"},
    {"\\S\\a", "Expected address selection after 'A' like A(..) or A{..}. Not \0"sv},
    {"\\S\\i1", "Expected decimal or hex address selection after 'A' like A{..} or A(..). Not 1"},
    {"\\S\\a{X}", "Expected decimal address selection after slave A{..}. Not X"},
    {"\\S\\r(X)", "Expected deicmal address selection after slave A(..). Not X"},
    {"\\S\\a{#X}", "Expected decimal address selection after slave A{#..}. Not X"},
    {"\\S\\a{10#}", "Expected decimal address selection after slave A{#..}. Not }"},
    {"\\S\\i(#X)", "Expected hex address selection after slave A{#..}. Not X"},
    {"\\S\\a{1-X}", "Expected decimal address selection after - in slave A{xx-yy}. Not X"},
    {"\\S\\r(1-)", "Expected hex address selection after - in slave A{xx-yy}. Not )"},
    {"\\S\\a(200-100)", "The top slave address can't be less than the base."},
    {"\\S\\a(#0)", "The top slave address can't be less than the base."},
    {"\\S\\a(0-FFFFFFFF)", "The top slave address can't be less than the base."},
    {"\\S\\a(100#10", "Expected ) or } to end slave A address selection. Not \0"sv},
    {"\\S\\f", "This processor can not map VME interface control registers.", Setup::no_bridge_extras},
    {"\\S\\m", "This processor does not have a VME location monitor 4K space.", Setup::no_bridge_extras},
    {"\\S\\m", "This processor does not have a VME location monitor 4K space.", Setup::monitor_absent},
    {"\\S\\p", "Need ( after slave permission P, like P(A) or p(d..). Not \0"sv},
    {"\\S\\p(X)", "Need one of AKDPTF after p(.. in slave permissions choice. Not X"},
    {"\\S\\p(AX)", "Need ) after p(.. in slave permissions choice 'p(...)'. Not X"},
    {"\\S\\tS", "Need ( after slave witdth and swapping choice, like T(..). Not S"},
    {"\\S\\t(X)", "Need t(S) or t(N) after slave witdth and swapping choice. Not X"},
    {"\\S\\t(S", "Need ) to close slave width swapping choice, like t(S) or t(N). Not \0"sv},
    {"\\S\\e", "Expected error handling instructions in () after E 'E(N)'. Not \0"sv},
    {"\\S\\e(X)", "Expected one or more of NSMxxx after e(..). Not X"},
    {"\\S\\e(Mx)", "Expected decimal windows message number after e(Mxx). Not X"},
    {"\\S\\e(N", "Expected ) at the end of e(...). Not \0"sv},
    {"\\S\\q", "Need one of XCKBATP after p(.. in slave permissions choice. Not Q"},
    // Event options: each key's four messages, then the range checks.
    {"\\H\\L", "Need a low limit or interval after L, not \0"sv},
    {"\\H\\L1", "Need to choose L( for low limit. Not 1"},
    {"\\H\\L(x)", "Expected decimal value for low limit in L(x). Not X"},
    {"\\H\\L(1", "Expected L(..  to end with ). Not \0"sv},
    {"\\H\\H", "Need a low limit or interval after H, not \0"sv},
    {"\\H\\H{1}", "Need to choose H( for high limit. Not {"},
    {"\\H\\H(-)", "Expected decimal value for high limit in H(x). Not )"},
    {"\\H\\H(1]", "Expected H(..  to end with ). Not ]"},
    {"\\H\\I", "Need an event number after I, like B(4). Not \0"sv},
    {"\\H\\I4", "Need to choose I( for event number. Not 4"},
    {"\\H\\I(A)", "Expected decimal value for async_event in B(x). Not A"},
    {"\\H\\I(4 )", "Expected B(..  to end with ). Not  "},
    {"\\H\\M", "Need a windows message number after M, like M(32000). Not \0"sv},
    {"\\H\\M32000", "Need to choose M( for windows message number. Not 3"},
    {"\\H\\M()", "Expected decimal value for windows message number in M(x). Not )"},
    {"\\H\\M(32000", "Expected M(..  to end with ). Not \0"sv},
    {"\\H\\T", "Need a timeout value in 100ns units after T, like M(100000000). Not \0"sv},
    {"\\H\\TX", "Need to choose T( for timeout value. Not X"},
    {"\\H\\T(--1)", "Expected decimal value for timeout value in T(x). Not -"},
    {"\\H\\T(10)(", ""},
    {"\\H\\T(10", "Expected T(..  to end with ). Not \0"sv},
    {"\\H\\I(18)", "Expected I(1).. I(17), event out of range."},
    {"\\H\\I(0)", "Expected I(1).. I(17), event out of range."},
    {"\\H\\I(-3)", "Expected I(1).. I(17), event out of range."},
    {"\\H\\L(-1)", "Expected zero or positive low limit value, not -1."},
    {"\\H\\I(17)L(1)", "This system's timer can't resolve intervals less than 100144 100ns units per tick."},
    {"\\H\\I(17)", "This system's timer can't resolve intervals less than 1 100ns units per tick.", Setup::fine_clock},
    {"\\H\\X", ""},
    {"\\H\\I(2)Q", ""},
    // Interrupt processing.
    {"\\I\\K", "Only kernel mode requests can request direct callbacks on VME interrupts"},
    {"\\I\\ck", "Only kernel mode requests can request direct callbacks on VME interrupts"},
    {"\\I\\X", ""},
    {"\\I\\KX", "", Setup::kernel},
};

TEST(Names, RefusalsReportTheirMessageOnceAndLeaveNoState) {
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(std::string(c.name));
        FakeHooks hooks;
        Request r;
        r.set_name(c.name);
        apply(c.setup, r, hooks);
        const std::string name_before(r.name());

        EXPECT_EQ(open_name(r, hooks), OpenNameResult::refused);
        EXPECT_EQ(r.kind, RequestKind::unclassified);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.part));
        EXPECT_EQ(r.vdrive_file_size, 0u);
        EXPECT_EQ(r.name(), name_before);
        if (c.message.empty()) {
            EXPECT_TRUE(hooks.reports.empty());
            continue;
        }
        ASSERT_EQ(hooks.reports.size(), 1u);
        const auto& report = hooks.reports.front();
        EXPECT_EQ(report.text, c.message);
        EXPECT_EQ(report.flags, 0x94000000u);
        EXPECT_GT(report.line, 0);
        EXPECT_FALSE(report.source.empty());
        EXPECT_EQ(report.source.find('/'), std::string::npos);
        EXPECT_TRUE(report.source.ends_with(".cpp")) << "the caller's source file, not the reporting helper's";
    }
}

// Expected parts: the parser's defaults with the changes a case makes.
RequestPart master_with(const std::function<void(MasterPart&)>& edit) {
    MasterPart m;
    edit(m);
    m.layout = compute_format_layout(m.format, m.cell_width_code, m.separator, m.columns);
    return m;
}
RequestPart slave_with(const std::function<void(SlavePart&)>& edit) {
    SlavePart s;
    edit(s);
    return s;
}
RequestPart event_with(const std::function<void(EventPart&)>& edit) {
    EventPart e;
    e.timeout = 100000000;
    edit(e);
    return e;
}
RequestPart interrupt_with(bool kernel_handler, bool report) {
    InterruptPart p;
    p.kernel_handler = kernel_handler;
    p.report = report;
    return p;
}

void range(MasterPart& m, std::uint64_t start, std::uint64_t end) {
    m.start = start;
    m.end = end;
    m.length = end - start + 1;
    m.bank_size = m.length;
}

// The example master name of the system's own programs.
void example_master(MasterPart& m) {
    m.space = VmeSpace::a32;
    range(m, 0xA000, 0xA0FF);
    m.width = TransferWidth::d16;
    m.unaligned_allowed = true;
    m.byte_swap = false;
    m.read_permission = MasterPermission::thread;
    m.write_permission = MasterPermission::thread;
    m.dma = true;
    m.max_cycles_per_hold = 0x800;
    m.format = DataFormat::pretty_print;
}

struct Acceptance {
    std::string_view name;
    RequestKind kind;
    RequestPart part;
    std::uint32_t file_size;
    Setup setup = Setup::none;
    std::string_view kept_name = {};  // the record's name afterwards when it changes
};

const std::string kExampleMaster = "\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";

const Acceptance kAcceptances[] = {
    {"", RequestKind::device_file, std::monostate{}, 0},
    {"\\M\\ ", RequestKind::master, master_with([](MasterPart&) {}), 0},
    {"\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)", RequestKind::master, master_with(example_master),
     16 * 81},
    {"\\m\\sea(A000#100)T(2a)RnWnP(RtWt)C(dc3ms)I(ms800)F(p)E(n).txt", RequestKind::master, master_with(example_master),
     16 * 81, Setup::none, "\\M\\SEA(A000#100)T(2A)RNWNP(RTWT)C(DC3MS)I(MS800)F(P)E(N)"},
    {"\\M\\a(100)", RequestKind::master, master_with([](MasterPart& m) { range(m, 0x100, 0x100); }), 1},
    {"\\M\\a{16#16}", RequestKind::master, master_with([](MasterPart& m) { range(m, 0x10, 0x1F); }), 16},
    {"\\M\\a{100-199}", RequestKind::master, master_with([](MasterPart& m) { range(m, 100, 199); }), 100},
    {"\\M\\a(0-1}", RequestKind::master, master_with([](MasterPart& m) { range(m, 0, 1); }), 2},
    {"\\M\\sEa(w0-ff)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a32;
         range(m, 0, 0xFF);
         m.seek_mode = SeekMode::infinite;
     }),
     0x100},
    {"\\M\\a{z10#5}", RequestKind::master, master_with([](MasterPart& m) {
         range(m, 10, 14);
         m.seek_mode = SeekMode::auto_zero;
     }),
     5},
    {"\\M\\sIa(FFFF)", RequestKind::master, master_with([](MasterPart& m) { range(m, 0xFFFF, 0xFFFF); }), 1},
    {"\\M\\sCa(FFFFFF)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::cr_csr;
         range(m, 0xFFFFFF, 0xFFFFFF);
     }),
     1},
    {"\\M\\s6a(123456789A#10)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a64;
         range(m, 0x123456789A, 0x12345678A9);
     }),
     16},
    {"\\M\\sEa(0#100000000)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a32;
         range(m, 0, 0xFFFFFFFF);
     }),
     0xFFFFFFFF},
    {"\\M\\sU(29)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::user_am;
         m.user_am = 0x29;
     }),
     0},
    {"\\M\\sU{41}", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::user_am;
         m.user_am = 41;
     }),
     0},
    {"\\M\\sS rS wZ", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a24;
         m.read_cycle = CycleKind::supervisory;
         m.write_cycle = CycleKind::none;
     }),
     0},
    {"\\M\\t(4A)", RequestKind::master, master_with([](MasterPart& m) {
         m.width = TransferWidth::d32;
         m.unaligned_allowed = true;
         m.byte_swap = false;
     }),
     0},
    {"\\M\\t(8S3x)", RequestKind::master, master_with([](MasterPart& m) {
         m.width = TransferWidth::d64;
         m.byte_swap = true;
         m.read_prefetch = 4;
     }),
     0},
    {"\\M\\t(0B)t(1N)", RequestKind::master, master_with([](MasterPart& m) {
         m.width = TransferWidth::d8;
         m.byte_swap = false;
     }),
     0},
    {"\\M\\p(rTwA)", RequestKind::master, master_with([](MasterPart& m) {
         m.read_permission = MasterPermission::thread;
         m.write_permission = MasterPermission::any;
     }),
     0},
    {"\\M\\p(K)", RequestKind::master, master_with([](MasterPart& m) {
         m.read_permission = MasterPermission::kernel;
         m.write_permission = MasterPermission::kernel;
     }),
     0},
    {"\\M\\p(rPwDF)", RequestKind::master, master_with([](MasterPart& m) {
         m.read_permission = MasterPermission::process;
         m.write_permission = MasterPermission::debugger;
         m.debuggers_refused = true;
     }),
     0},
    {"\\M\\c(R)", RequestKind::master,
     master_with([](MasterPart& m) { m.transfer_type = TransferType::broadcast_two_e_sst; }), 0},
    {"\\M\\c(PW0FL)", RequestKind::master, master_with([](MasterPart& m) {
         m.program_cycles = true;
         m.posted_writes = true;
         m.request_level = 0;
         m.fair_requests = true;
         m.transfer_type = TransferType::multiblock;
     }),
     0},
    {"\\M\\c(T(A0)1)", RequestKind::master, master_with([](MasterPart& m) {
         m.transfer_type = TransferType::two_e_sst;
         m.sst_rate = 0xA0;
         m.request_level = 1;
     }),
     0},
    {"\\M\\c(ET{320})", RequestKind::master, master_with([](MasterPart& m) {
         m.transfer_type = TransferType::two_e_sst;
         m.sst_rate = 320;
     }),
     0},
    {"\\M\\i(S800)", RequestKind::master, master_with([](MasterPart& m) { m.max_cycles_per_hold = 0x800; }), 0},
    {"\\M\\i{S2048}", RequestKind::master, master_with([](MasterPart& m) { m.max_cycles_per_hold = 0x800; }), 0},
    {"\\M\\i(AL)", RequestKind::master, master_with([](MasterPart& m) {
         m.bus_release = BusRelease::locked;
         m.with_address_only_cycle = true;
     }),
     0},
    {"\\M\\i{MQ}i(B)i(D0)i(AR)", RequestKind::master, master_with([](MasterPart& m) {
         m.dma = true;
         m.with_address_only_cycle = true;
         m.bus_release = BusRelease::locked_uninterruptible;
     }),
     0},
    {"\\M\\sEa(103#40)t(4)i(NS)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a32;
         m.start = 0x103;
         m.end = 0x106;
         m.length = 4;
         m.bank_size = 0x40;
         m.width = TransferWidth::d32;
         m.byte_swap = false;
         m.dma = true;
         m.single_vme_address = true;
     }),
     0x10000000},
    {"\\M\\a(0#10)f(H4CR80)", RequestKind::master, master_with([](MasterPart& m) {
         range(m, 0, 0xF);
         m.format = DataFormat::hexadecimal;
         m.cell_width_code = 2;
         m.separator = Separator::comma_blank;
         m.columns = 80;
     }),
     4 * 10},
    {"\\M\\a(0#11)f(S2S)", RequestKind::master, master_with([](MasterPart& m) {
         range(m, 0, 0x10);
         m.format = DataFormat::signed_decimal;
         m.cell_width_code = 1;
         m.separator = Separator::blank;
     }),
     9 * 7},
    {"\\M\\a(0#3)f(D)", RequestKind::master, master_with([](MasterPart& m) {
         range(m, 0, 2);
         m.format = DataFormat::unsigned_decimal;
     }),
     9},
    {"\\M\\a(0#21)f(P)", RequestKind::master, master_with([](MasterPart& m) {
         range(m, 0, 0x20);
         m.format = DataFormat::pretty_print;
     }),
     3 * 81},
    {"\\M\\sEa(0#40000)m(10000)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a32;
         range(m, 0, 0x3FFFF);
         m.bank_size = 0x10000;
     }),
     0x40000},
    {"\\M\\sEa(10000#20000)m{131072}", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a32;
         range(m, 0x10000, 0x2FFFF);
     }),
     0x20000},
    {"\\M\\e(SAM32752)", RequestKind::master, master_with([](MasterPart& m) {
         m.error_handling = 7;
         m.window_message = 32752;
     }),
     0},
    {"\\M\\e(SM5N)", RequestKind::master, master_with([](MasterPart&) {}), 0},
    {"\\M\\v(FF,1,2R)", RequestKind::master, master_with([](MasterPart& m) {
         m.read_modify_write = true;
         m.retain_swap_value = true;
         m.rmw_enable = 0xFF;
         m.rmw_compare = 1;
         m.rmw_swap = 2;
     }),
     0},
    {"\\M\\v{10,20,18446744073709551615}", RequestKind::master, master_with([](MasterPart& m) {
         m.read_modify_write = true;
         m.rmw_enable = 10;
         m.rmw_compare = 20;
         m.rmw_swap = ~std::uint64_t{0};
     }),
     0},
    // 64-bit accumulation wraps: seventeen hex digits keep the low sixteen.
    {"\\M\\s6a(10000000000000005)", RequestKind::master, master_with([](MasterPart& m) {
         m.space = VmeSpace::a64;
         range(m, 5, 5);
     }),
     1},
    {"\\V\\sIa(5-6)t(1)rNwNp(rAwA)c(DC3MS)i(D800)e(N)", RequestKind::mapped, master_with([](MasterPart& m) {
         range(m, 5, 6);
         m.width = TransferWidth::d8;
         m.byte_swap = false;
         m.bus_release = BusRelease::time_or_done;
         m.max_cycles_per_hold = 0x800;
     }),
     4},
    {"\\V\\rZp(rN)", RequestKind::mapped, master_with([](MasterPart& m) {
         m.read_cycle = CycleKind::none;
         m.read_permission = MasterPermission::none;
     }),
     4},
    {"\\S\\sEcNcPp(A)t(N)a(#100)uNuCuIe(N)", RequestKind::slave, slave_with([](SlavePart& s) {
         s.flags |= slave_flags::system_chosen_memory;
         s.requested_length = s.local_length = s.vme_length = 0x100;
     }),
     0x100},
    {"\\S\\ ", RequestKind::slave, slave_with([](SlavePart&) {}), 16},
    {"\\S\\sIcScDcBcM cEcTcRc3c1 uPuRuL t(S) l4 kx", RequestKind::slave, slave_with([](SlavePart& s) {
         s.space = VmeSpace::a16;
         s.flags = slave_flags::data_cycles | slave_flags::supervisory | slave_flags::blt | slave_flags::mblt |
                   slave_flags::two_e_vme | slave_flags::two_e_sst | slave_flags::two_e_sst_broadcast | (1u << 26) |
                   slave_flags::posted_writes | slave_flags::read_prefetch | slave_flags::lock_local_bus |
                   slave_flags::byte_swap | slave_flags::kernel_only | slave_flags::disable_all;
         s.lock_level = 4;
     }),
     16},
    {"\\S\\cVcG", RequestKind::slave,
     slave_with([](SlavePart& s) { s.flags = slave_flags::program_cycles | slave_flags::non_privileged; }), 16},
    {"\\S\\sU(3D)b(200000)a(100000#20000)", RequestKind::slave, slave_with([](SlavePart& s) {
         s.space = VmeSpace::user_am;
         s.user_am = 0x3D;
         s.flags |= slave_flags::vme_base_given | slave_flags::exact_vme_base;
         s.vme_base = 0x200000;
         s.local_start = 0x100000;
         s.requested_length = s.local_length = s.vme_length = 0x20000;
     }),
     0x20000},
    {"\\S\\s6z{4096}r{4096-8191}", RequestKind::slave, slave_with([](SlavePart& s) {
         s.space = VmeSpace::a64;
         s.flags |= slave_flags::vme_base_given | slave_flags::slave_ram_relative;
         s.vme_base = 4096;
         s.local_start = 4096;
         s.requested_length = s.local_length = s.vme_length = 4096;
     }),
     4096},
    {"\\S\\i(300)", RequestKind::slave, slave_with([](SlavePart& s) {
         s.flags |= slave_flags::local_io_space;
         s.local_start = 0x300;
     }),
     16},
    {"\\S\\a(#100)r(10#8)", RequestKind::slave, slave_with([](SlavePart& s) {
         s.flags |= slave_flags::slave_ram_relative;
         s.local_start = 0x10;
         s.requested_length = s.local_length = s.vme_length = 8;
     }),
     16},
    {"\\S\\f", RequestKind::slave, slave_with([](SlavePart& s) {
         s.flags |= slave_flags::bridge_registers;
         s.local_start = 0xFEDF0000u;
         s.requested_length = s.local_length = s.vme_length = 4096;
     }),
     4096},
    {"\\S\\m", RequestKind::slave, slave_with([](SlavePart& s) {
         s.flags |= 0x100080u;
         s.requested_length = s.local_length = s.vme_length = 4096;
     }),
     4096},
    {"\\S\\p(TF)p(N)e(SAM77)", RequestKind::slave, slave_with([](SlavePart& s) {
         s.permission = SlavePermission::unrestricted;
         s.debuggers_refused = true;
         s.error_handling = 7;
         s.window_message = 77;
     }),
     16},
    {"\\H\\I(2)L(0)H(255)T(100000000)R", RequestKind::event, event_with([](EventPart& e) {
         e.event = 2;
         e.timeout_given = true;
         e.manual_rearm = true;
     }),
     20},
    {"\\H\\ ", RequestKind::event, event_with([](EventPart&) {}), 20},
    {"\\H\\I(2)T(200000000)", RequestKind::event, event_with([](EventPart& e) {
         e.event = 2;
         e.timeout_given = true;
     }),
     20},
    {"\\H\\i(9) t(-5) m(32000) w h(-1) l(7)", RequestKind::event, event_with([](EventPart& e) {
         e.event = 9;
         e.timeout = -5;
         e.timeout_given = true;
         e.window_message = 32000;
         e.window_message_given = true;
         e.wait_on_open = true;
         e.high_limit = -1;
         e.low_limit = 7;
     }),
     20},
    {"\\H\\I(17)L(100144)H(-1)", RequestKind::event, event_with([](EventPart& e) {
         e.event = 17;
         e.low_limit = 100144;
         e.high_limit = -1;
     }),
     20},
    {"\\H\\I(17)L(1)", RequestKind::event, event_with([](EventPart& e) {
         e.event = 17;
         e.low_limit = 1;
     }),
     20, Setup::fine_clock},
    // Decimal values accumulate in 64 bits; the field keeps the low 32.
    {"\\H\\I(4294967297)", RequestKind::event, event_with([](EventPart& e) { e.event = 1; }), 20},
    {"\\I\\K", RequestKind::interrupt_processing, interrupt_with(true, false), 0x70000000, Setup::kernel},
    {"\\I\\C", RequestKind::interrupt_processing, interrupt_with(false, true), 0x70000000},
    {"\\I\\ P.c", RequestKind::interrupt_processing, interrupt_with(false, false), 0x70000000, Setup::none, "\\I\\ P"},
};

TEST(Names, AcceptedNamesFillTheRecord) {
    for (const Acceptance& c : kAcceptances) {
        SCOPED_TRACE(std::string(c.name));
        FakeHooks hooks;
        Request r;
        r.set_name(c.name);
        apply(c.setup, r, hooks);
        ASSERT_EQ(open_name(r, hooks), OpenNameResult::accepted);
        EXPECT_TRUE(hooks.reports.empty()) << hooks.reports.front().text;
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.vdrive_kind, static_cast<std::uint8_t>(c.kind));
        EXPECT_EQ(r.vdrive_file_size, c.file_size);
        EXPECT_TRUE(r.part == c.part);
        if (!c.kept_name.empty()) {
            EXPECT_EQ(r.name(), c.kept_name);
        }
    }
}

}  // namespace
}  // namespace tarnwick::grammar
