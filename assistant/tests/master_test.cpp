// Master access documents: the resource filename of the pages' choices
// (the listed cases, then generated documents read back by the driver's own
// grammar), copying the pages into the document, and the *.vme file in
// every version it may have been written in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "assistant/core/master_file.h"
#include "assistant/core/master_name.h"
#include "assistant/core/master_pages.h"
#include "assistant/tests/fakes.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/tests/fake_hooks.h"
#include "platform/le_fields.h"

namespace tarnwick::assistant {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kNewName = "V:\\M\\sEa(0-1)t(4A)rNwNp(rPwP)c(DC3MS)i(S800)f(B)e(N)";

// Changes the pages as a user would, copies them and builds the name.
std::string name_after(const std::function<void(MasterPages&)>& change, MasterDocument& doc,
                       std::string_view root = kLocalChassisRoot) {
    MasterPages pages = pages_from_document(doc);
    change(pages);
    std::vector<std::string> messages;
    copy_pages_into_document(pages, doc, root, messages);
    EXPECT_THAT(messages, IsEmpty());
    return rebuild_resource_name(doc, root);
}

TEST(MasterName, NewDocument) {
    MasterDocument doc;
    EXPECT_EQ(rebuild_resource_name(doc, kLocalChassisRoot), kNewName);
    EXPECT_EQ(doc.resource_name, kNewName);
    EXPECT_EQ(master_resource_name(doc, "/mnt/lab/V/"),
              "/mnt/lab/V/M\\sEa(0-1)t(4A)rNwNp(rPwP)c(DC3MS)i(S800)f(B)e(N)");
}

struct NameCase {
    const char* what;
    std::function<void(MasterPages&)> change;
    std::string_view expected;  // a part of the name
};

const NameCase kNameCases[] = {
    {"decimal figures", [](MasterPages& p) { p.address_hex = 0; }, "\\sEa{0-1}t(4A)"},
    {"count mode",
     [](MasterPages& p) {
         p.start = "a000";
         p.by_count = 1;
         p.count = "100";
     },
     "a(a000#100)"},
    {"0x prefix and a bad figure",
     [](MasterPages& p) {
         p.start = " 0x1f";
         p.thru = "zz";
     },
     "a(1f-0)"},
    {"infinite seek",
     [](MasterPages& p) {
         p.seek_mode = 1;
         p.thru = "FF";
     },
     "a(w0-ff)"},
    {"offset reset", [](MasterPages& p) { p.seek_mode = 2; }, "a(z0-1)"},
    {"user address modifier",
     [](MasterPages& p) {
         p.space = kSpaceUserAm;
         p.user_am = "3D";
     },
     "\\sU(3d)a("},
    {"A64 and CR/CSR", [](MasterPages& p) { p.space = kSpaceA64; }, "\\s6a("},
    {"decimal above 2 GB",
     [](MasterPages& p) {
         p.address_hex = 0;
         p.start = "fa000000";
         p.thru = "fa000001";
     },
     "a{4194304000-4194304001}"},
    {"RMW",
     [](MasterPages& p) {
         p.rmw = 1;
         p.rmw_enable = "FF";
         p.rmw_compare = "1";
         p.rmw_swap = "2";
         p.retain_swap = true;
     },
     "a(0-1)V(ff,1,2R)t("},
    {"RMW 64-bit values",
     [](MasterPages& p) {
         p.rmw = 1;
         p.rmw_enable = "FEDCBA9876543210";
     },
     "V(fedcba9876543210,0,0)t("},
    {"width, swap, prefetch",
     [](MasterPages& p) {
         p.width = kWidthD64;
         p.byte_swap = 0;
         p.alignment = 0;
         p.prefetch = 5;
     },
     "t(8SB)"},
    {"cycles and permissions",
     [](MasterPages& p) {
         p.read_cycle = 1;
         p.write_cycle = 2;
         p.read_permission = 4;
         p.write_permission = 5;
         p.debugger_access = 1;
     },
     "rSwZp(rKwDF)"},
    {"program, posted, fair, level 1, block",
     [](MasterPages& p) {
         p.data_cycles = 0;
         p.posted_writes = 1;
         p.fair_requests = 1;
         p.request_level = 1;
         p.transfer_type = 1;
     },
     "c(PW1FB)i("},
    {"2eSST rate in decimal", [](MasterPages& p) { p.transfer_type = 5; }, "c(DC3MT{267})i("},
    {"broadcast: rate with T, then R",
     [](MasterPages& p) {
         p.transfer_type = 8;
         p.broadcast_slots[0] = p.broadcast_slots[2] = true;
     },
     "c(DC3MT{267}R)i("},
    {"DMA, locked with ADOH", [](MasterPages& p) { p.engine = kEngineDma, p.bus_release = 5; }, "i(MAL800)"},
    {"decimal bus figures", [](MasterPages& p) { p.bus_hex = 0; }, "i{S2048}"},
    {"unlimited cycles", [](MasterPages& p) { p.cycles_limited = 0; }, "i(S0)"},
    {"hexadecimal cells",
     [](MasterPages& p) {
         p.conversion = 4;
         p.cell_bytes = 2;
         p.separator = 2;
         p.columns = "16";
     },
     "f(H4cR16)"},
    {"binary ignores the cell options",
     [](MasterPages& p) {
         p.cell_bytes = 2;
         p.columns = "16";
     },
     "f(B)"},
    {"no separator: no row limit",
     [](MasterPages& p) {
         p.conversion = 2;
         p.cell_bytes = 3;
         p.separator = 0;
     },
     "f(S8)"},
    {"all error boxes",
     [](MasterPages& p) {
         p.log_stop = p.device_data = p.window_message = true;
         p.message_number = "1024";
     },
     "e(SAM1024)"},
    {"single VME address",
     [](MasterPages& p) {
         p.engine = kEngineDmaSingleAddress;
         p.width = kWidthD16;
         p.start = "13";
     },
     "a(10-11)t(2)"},
};

TEST(MasterName, Choices) {
    for (const NameCase& c : kNameCases) {
        MasterDocument doc;
        EXPECT_THAT(name_after(c.change, doc), HasSubstr(c.expected)) << c.what;
    }
}

TEST(MasterName, BroadcastKeepsItsSlotMaskInTheDocument) {
    MasterDocument doc;
    name_after(
        [](MasterPages& p) {
            p.transfer_type = 8;
            p.broadcast_slots[0] = p.broadcast_slots[2] = p.broadcast_slots[20] = true;
        },
        doc);
    EXPECT_EQ(doc.slot_mask, 0x100005);
    EXPECT_EQ(pages_from_document(doc).broadcast_slots[20], true);
}

TEST(MasterName, SingleAddressMovesTheRangeAndTheTestingFields) {
    MasterDocument doc;
    name_after(
        [](MasterPages& p) {
            p.engine = kEngineDmaSingleAddress;
            p.width = kWidthHighest;
            p.start = "1234";
            p.by_count = 1;
        },
        doc);
    EXPECT_EQ(doc.start, 0x1230);
    EXPECT_EQ(doc.thru, 0x1237);
    EXPECT_EQ(doc.count, 8);
    EXPECT_EQ(doc.single_address, 0x1230);
    EXPECT_EQ(doc.sub_from, 0x1230);
    EXPECT_EQ(doc.sub_through, 0x1237);
    EXPECT_EQ(doc.alignment, 0);
    EXPECT_THAT(doc.resource_name, HasSubstr("a(1230#8)t(0)"));
}

TEST(MasterName, WindowTitle) {
    EXPECT_EQ(master_window_title("Resource1", "V:\\"),
              "Resource1 - VME master mode access via File I/O on this chassis");
    EXPECT_EQ(master_window_title("a.vme", "\\\\Lab\\V\\"),
              "a.vme - VME master mode access via file I/O on remote chassis \\\\Lab\\V\\");
    EXPECT_FALSE(is_remote_chassis("V:\\"));
    EXPECT_TRUE(is_remote_chassis("/mnt/lab/V/"));
    EXPECT_TRUE(is_remote_chassis(""));
}

// ---- The driver's grammar reads every name the document builds. ----

namespace g = tarnwick::grammar;

// What the driver must understand from a document's choices.
g::MasterPart expected_part(const MasterDocument& d) {
    g::MasterPart m;
    constexpr g::VmeSpace spaces[] = {g::VmeSpace::a16, g::VmeSpace::a24,    g::VmeSpace::a32,
                                      g::VmeSpace::a64, g::VmeSpace::cr_csr, g::VmeSpace::user_am};
    m.space = spaces[d.space];
    m.user_am = d.space == kSpaceUserAm ? static_cast<std::uint32_t>(d.user_am) : 0;
    const auto start = static_cast<std::uint32_t>(d.start);
    m.start = start;
    m.end = d.by_count ? std::uint64_t{start} + static_cast<std::uint32_t>(d.count) - 1
                       : static_cast<std::uint32_t>(d.thru);
    m.seek_mode = static_cast<g::SeekMode>(d.seek_mode);
    constexpr g::TransferWidth widths[] = {g::TransferWidth::d8, g::TransferWidth::d16, g::TransferWidth::d32,
                                           g::TransferWidth::d64, g::TransferWidth::best};
    m.width = widths[d.width];
    m.byte_swap = d.byte_swap == 0;
    m.unaligned_allowed = d.alignment != 0;
    constexpr std::int32_t prefetch[] = {0, 2, 3, 4, 5, 1};
    m.read_prefetch = prefetch[d.prefetch];
    constexpr g::CycleKind cycles[] = {g::CycleKind::non_privileged, g::CycleKind::supervisory, g::CycleKind::none};
    m.read_cycle = cycles[d.read_cycle];
    m.write_cycle = cycles[d.write_cycle];
    constexpr g::MasterPermission permissions[] = {g::MasterPermission::any,    g::MasterPermission::process,
                                                   g::MasterPermission::thread, g::MasterPermission::none,
                                                   g::MasterPermission::kernel, g::MasterPermission::debugger};
    m.read_permission = permissions[d.read_permission];
    m.write_permission = permissions[d.write_permission];
    m.debuggers_refused = d.debugger_access == 1;
    m.program_cycles = d.data_cycles == 0;
    m.posted_writes = d.posted_writes == 1;
    m.request_level = static_cast<std::uint8_t>(d.request_level);
    m.fair_requests = d.fair_requests == 1;
    constexpr std::uint32_t rates[] = {160, 267, 320};
    if (d.transfer_type < 4) {
        m.transfer_type = static_cast<g::TransferType>(d.transfer_type);
    } else {
        m.transfer_type =
            d.transfer_type < kFirstBroadcastType ? g::TransferType::two_e_sst : g::TransferType::broadcast_two_e_sst;
        m.sst_rate = rates[(d.transfer_type - 4) % 3];
    }
    m.dma = d.engine != kEngineProgrammed;
    m.single_vme_address = d.engine == kEngineDmaSingleAddress;
    constexpr g::BusRelease releases[] = {g::BusRelease::time_or_done,
                                          g::BusRelease::time_and_req_or_done,
                                          g::BusRelease::time_and_bclr_or_done,
                                          g::BusRelease::time_or_done_and_req,
                                          g::BusRelease::locked,
                                          g::BusRelease::locked,
                                          g::BusRelease::locked_uninterruptible,
                                          g::BusRelease::locked_uninterruptible};
    m.bus_release = releases[d.bus_release];
    m.with_address_only_cycle = d.bus_release == 5 || d.bus_release == 7;
    m.max_cycles_per_hold = d.cycles_limited ? static_cast<std::uint32_t>(d.cycle_limit) : 0;
    constexpr g::DataFormat formats[] = {g::DataFormat::binary, g::DataFormat::pretty_print,
                                         g::DataFormat::signed_decimal, g::DataFormat::unsigned_decimal,
                                         g::DataFormat::hexadecimal};
    m.format = formats[d.conversion];
    if (d.conversion >= 2) {
        m.cell_width_code = d.cell_bytes;
        m.separator = static_cast<g::Separator>(d.separator);
        m.columns = d.rows_limited && d.separator ? static_cast<std::uint32_t>(d.columns) : 0;
    }
    m.error_handling = static_cast<std::uint8_t>(d.error_bits);
    m.window_message = d.error_bits & kErrorWindowMessage ? static_cast<std::uint32_t>(d.window_message) : 0;
    m.read_modify_write = d.rmw != 0;
    if (d.rmw) {
        m.retain_swap_value = d.retain_swap != 0;
        m.rmw_enable = d.rmw_enable;
        m.rmw_compare = d.rmw_compare;
        m.rmw_swap = d.rmw_swap;
    }
    return m;
}

// A document with random choices whose range fits its space.
MasterDocument random_document(std::mt19937_64& rng) {
    auto pick = [&rng](std::int32_t n) { return static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(n)); };
    // A number of up to `most` bits (1 to `most`, each length as likely).
    auto bits = [&rng](unsigned most) { return rng() >> (63 - rng() % most); };
    MasterDocument d;
    d.space = pick(6);
    d.user_am = pick(64);
    d.address_hex = pick(2);
    d.by_count = pick(2);
    d.seek_mode = pick(3);
    const std::uint64_t limit = d.space == kSpaceA16                             ? 0xFFFF
                                : d.space == kSpaceA24 || d.space == kSpaceCrCsr ? 0xFFFFFF
                                                                                 : 0xFFFFFFFF;
    const std::uint64_t start = bits(32) % (limit + 1);
    const std::uint64_t length = bits(20) % (limit - start + 1) + 1;
    d.start = static_cast<std::int32_t>(start);
    d.thru = static_cast<std::int32_t>(start + length - 1);
    d.count = static_cast<std::int32_t>(length);
    if (d.by_count)
        d.thru = pick(1000);  // ignored
    else
        d.count = pick(1000);
    d.width = pick(5);
    d.byte_swap = pick(2);
    d.alignment = pick(2);
    d.prefetch = pick(6);
    d.read_cycle = pick(3);
    d.write_cycle = pick(3);
    d.read_permission = pick(6);
    d.write_permission = pick(6);
    d.debugger_access = pick(2);
    d.data_cycles = pick(2);
    d.posted_writes = pick(2);
    d.fair_requests = static_cast<std::uint8_t>(pick(2));
    d.request_level = pick(4);
    d.transfer_type = pick(kTransferTypes);
    d.slot_mask = pick(1 << kBroadcastSlots);
    d.bus_hex = pick(2);
    d.engine = pick(3);
    d.bus_release = pick(8);
    d.cycles_limited = pick(2);
    d.cycle_limit = static_cast<std::int32_t>(bits(32));
    d.conversion = pick(5);
    d.cell_bytes = pick(4);
    d.separator = pick(3);
    d.rows_limited = pick(2);
    d.columns = pick(200);
    d.error_bits = pick(8);
    d.window_message = static_cast<std::int32_t>(bits(31));
    d.rmw = static_cast<std::uint8_t>(pick(4) == 0);
    d.retain_swap = static_cast<std::uint8_t>(pick(2));
    d.rmw_enable = bits(64);
    d.rmw_compare = bits(64);
    d.rmw_swap = bits(64);
    return d;
}

TEST(MasterName, TheDriversGrammarReadsEveryBuiltName) {
    std::mt19937_64 rng(22);
    for (int i = 0; i < 3000; ++i) {
        // The driver reads at most 99 characters of a name: documents whose
        // names are longer (long numbers in every option) are drawn again.
        MasterDocument doc;
        std::string name, resource;
        do {
            doc = random_document(rng);
            name = rebuild_resource_name(doc, kLocalChassisRoot);
            resource = name.substr(2);  // without "V:"
        } while (resource.size() > g::Request::kMaxNameLength);

        g::Request request;
        request.set_name(resource);
        g::testing::FakeHooks hooks;
        ASSERT_EQ(g::open_name(request, hooks), g::OpenNameResult::accepted)
            << name << ": " << (hooks.reports.empty() ? "" : hooks.reports[0].text);
        ASSERT_EQ(request.kind, g::RequestKind::master);
        const g::MasterPart& got = *request.master();
        g::MasterPart want = expected_part(doc);
        if (want.single_vme_address) {
            // The driver makes the range one item of the width; the best
            // available width counts as one byte there.
            want.end = want.start + g::single_address_bytes(want.width) - 1;
        }
        EXPECT_EQ(got.space, want.space) << name;
        EXPECT_EQ(got.user_am, want.user_am) << name;
        EXPECT_EQ(got.start, want.start) << name;
        EXPECT_EQ(got.end, want.end) << name;
        EXPECT_EQ(got.seek_mode, want.seek_mode) << name;
        EXPECT_EQ(got.width, want.width) << name;
        EXPECT_EQ(got.byte_swap, want.byte_swap) << name;
        EXPECT_EQ(got.unaligned_allowed, want.unaligned_allowed) << name;
        EXPECT_EQ(got.read_prefetch, want.read_prefetch) << name;
        EXPECT_EQ(got.read_cycle, want.read_cycle) << name;
        EXPECT_EQ(got.write_cycle, want.write_cycle) << name;
        EXPECT_EQ(got.read_permission, want.read_permission) << name;
        EXPECT_EQ(got.write_permission, want.write_permission) << name;
        EXPECT_EQ(got.debuggers_refused, want.debuggers_refused) << name;
        EXPECT_EQ(got.program_cycles, want.program_cycles) << name;
        EXPECT_EQ(got.posted_writes, want.posted_writes) << name;
        EXPECT_EQ(got.request_level, want.request_level) << name;
        EXPECT_EQ(got.fair_requests, want.fair_requests) << name;
        EXPECT_EQ(got.transfer_type, want.transfer_type) << name;
        EXPECT_EQ(got.sst_rate, want.sst_rate) << name;
        EXPECT_EQ(got.dma, want.dma) << name;
        EXPECT_EQ(got.single_vme_address, want.single_vme_address) << name;
        EXPECT_EQ(got.bus_release, want.bus_release) << name;
        EXPECT_EQ(got.with_address_only_cycle, want.with_address_only_cycle) << name;
        EXPECT_EQ(got.max_cycles_per_hold, want.max_cycles_per_hold) << name;
        EXPECT_EQ(got.format, want.format) << name;
        EXPECT_EQ(got.cell_width_code, want.cell_width_code) << name;
        EXPECT_EQ(got.separator, want.separator) << name;
        EXPECT_EQ(got.columns, want.columns) << name;
        EXPECT_EQ(got.error_handling, want.error_handling) << name;
        EXPECT_EQ(got.window_message, want.window_message) << name;
        EXPECT_EQ(got.read_modify_write, want.read_modify_write) << name;
        EXPECT_EQ(got.retain_swap_value, want.retain_swap_value) << name;
        EXPECT_EQ(got.rmw_enable, want.rmw_enable) << name;
        EXPECT_EQ(got.rmw_compare, want.rmw_compare) << name;
        EXPECT_EQ(got.rmw_swap, want.rmw_swap) << name;
        if (::testing::Test::HasFailure()) return;
    }
}

// ---- Copying the pages into the document ----

TEST(MasterPagesCopy, NothingChangedIsNoChange) {
    MasterDocument doc;
    std::vector<std::string> messages;
    EXPECT_FALSE(copy_pages_into_document(pages_from_document(doc), doc, kLocalChassisRoot, messages));
    EXPECT_EQ(doc, MasterDocument{});
    MasterPages pages = pages_from_document(doc);
    pages.start = "0000";  // the same figure written differently
    pages.registry_key = "";
    EXPECT_FALSE(copy_pages_into_document(pages, doc, kLocalChassisRoot, messages));
    pages.registry_key = "Lab";
    EXPECT_TRUE(copy_pages_into_document(pages, doc, kLocalChassisRoot, messages));
    EXPECT_EQ(doc.registry_key, "Lab");
}

TEST(MasterPagesCopy, TheRangeMovesTheTestingFields) {
    MasterDocument doc;
    std::vector<std::string> messages;
    MasterPages pages = pages_from_document(doc);
    pages.start = "A000";
    pages.sub_through = "5";
    ASSERT_TRUE(copy_pages_into_document(pages, doc, kLocalChassisRoot, messages));
    EXPECT_EQ(doc.single_address, 0xA000);
    EXPECT_EQ(doc.sub_from, 0xA000);
    EXPECT_EQ(doc.sub_through, 5);  // the thru address did not change

    pages = pages_from_document(doc);
    pages.thru = "A0FF";
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    EXPECT_EQ(doc.sub_through, 0xA0FF);

    pages = pages_from_document(doc);
    pages.single_address = "A010";
    pages.count = "20";
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    EXPECT_EQ(doc.sub_through, 0xA02F);  // single-value address + count - 1

    // A Testing page figure on its own stays as typed.
    pages = pages_from_document(doc);
    pages.sub_from = "A004";
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    EXPECT_EQ(doc.sub_from, 0xA004);
    EXPECT_THAT(messages, IsEmpty());
}

TEST(MasterPagesCopy, SwitchingTheRadixConvertsTheShownFigures) {
    MasterDocument doc;
    std::vector<std::string> messages;
    MasterPages pages = pages_from_document(doc);
    pages.start = "a000";
    pages.thru = "a0ff";
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    pages = pages_from_document(doc);
    pages.address_hex = 0;
    pages.bus_hex = 0;
    ASSERT_TRUE(copy_pages_into_document(pages, doc, kLocalChassisRoot, messages));
    EXPECT_EQ(doc.start, 0xA000);
    EXPECT_EQ(doc.cycle_limit, 2048);
    pages = pages_from_document(doc);
    EXPECT_EQ(pages.start, "40960");
    EXPECT_EQ(pages.thru, "41215");
    EXPECT_EQ(pages.cycle_limit, "2048");
    EXPECT_THAT(rebuild_resource_name(doc, kLocalChassisRoot), HasSubstr("a{40960-41215}"));
    EXPECT_THAT(doc.resource_name, HasSubstr("i{S2048}"));
}

TEST(MasterPagesCopy, SixtyFourBitValuesAreHexadecimal) {
    MasterDocument doc;
    std::vector<std::string> messages;
    MasterPages pages = pages_from_document(doc);
    pages.single_value = "FFFFFFFFFFFFFFFF";
    pages.fill_value = "0x123456789";
    pages.rmw_compare = "nonsense";
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    EXPECT_EQ(doc.single_value, ~std::uint64_t{0});
    EXPECT_EQ(doc.fill_value, 0x123456789u);
    EXPECT_EQ(doc.rmw_compare, 0u);
    EXPECT_EQ(pages_from_document(doc).fill_value, "123456789");
}

TEST(MasterPagesCopy, ARemoteChassisRefusesWindowMessages) {
    for (const std::string_view root : {std::string_view("/mnt/lab/V/"), kLocalChassisRoot}) {
        MasterDocument doc;
        std::vector<std::string> messages;
        MasterPages pages = pages_from_document(doc);
        pages.window_message = true;
        pages.log_stop = true;
        pages.message_number = "32752";
        copy_pages_into_document(pages, doc, root, messages);
        if (is_remote_chassis(root)) {
            EXPECT_THAT(messages, ElementsAre(std::string(kRemoteWindowMessageRefused)));
            EXPECT_EQ(doc.error_bits, kErrorLogStop);
            EXPECT_THAT(rebuild_resource_name(doc, root), HasSubstr("e(S)"));
        } else {
            EXPECT_THAT(messages, IsEmpty());
            EXPECT_THAT(rebuild_resource_name(doc, root), HasSubstr("e(SM32752)"));
        }
    }
    EXPECT_EQ(kRemoteWindowMessageRefused, "Windows messages on bus errors may only be sent on the local chassis.");
}

TEST(MasterPagesCopy, NoSeparatorMeansNoRowLimit) {
    MasterDocument doc;
    std::vector<std::string> messages;
    MasterPages pages = pages_from_document(doc);
    ASSERT_EQ(doc.rows_limited, 1);
    pages.separator = 0;
    copy_pages_into_document(pages, doc, kLocalChassisRoot, messages);
    EXPECT_EQ(doc.rows_limited, 0);
    EXPECT_EQ(doc.separator, 0);
}

// ---- The file ----

// Little-endian bytes of 32-bit values.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) { platform::append_le(out, v, 4); }

// A file of an older version written field by field: `fields` of them in
// file order, field 2 (space) to the last field of that version.
std::vector<std::uint8_t> old_file(std::uint32_t version, int last_field, std::uint32_t bus_release) {
    std::vector<std::uint8_t> out;
    put32(out, version);
    for (int n = 2; n <= last_field; ++n) {
        if (n == 33 || n == 48 || n == 49) {
            out.push_back(n == 48 ? 1 : 0);  // RMW on
        } else if (n == 45) {
            out.push_back(3);
            out.insert(out.end(), {'K', 'e', 'y'});
        } else if (n == 47 || (n >= 50 && n <= 53)) {
            put32(out, 0x11);  // high half
            put32(out, static_cast<std::uint32_t>(n));
        } else if (n == 22) {
            put32(out, bus_release);
        } else if (n == 30) {
            put32(out, 2);  // timed writes: stopped at every load
        } else {
            put32(out, n == 4 ? 0xA000 : 0);
        }
    }
    return out;
}

TEST(MasterFile, RoundTrip) {
    MasterDocument doc;
    doc.space = kSpaceUserAm;
    doc.user_am = 0x3D;
    doc.start = static_cast<std::int32_t>(0xFFFF0000u);
    doc.fair_requests = 1;
    doc.single_value = 0x0123456789ABCDEFu;
    doc.rmw = 1;
    doc.retain_swap = 1;
    doc.rmw_enable = 0xFF;
    doc.rmw_compare = ~std::uint64_t{0};
    doc.fill_value = 0x8000000000000001u;
    doc.slot_mask = 0x1FFFFF;
    doc.prefetch = 5;
    doc.registry_key = "Prüfstand";
    doc.data_text = "A000: 01 02\r\nÄ\r\n";
    doc.timed_operation = 0;
    const std::vector<std::uint8_t> bytes = write_master_file(doc);
    EXPECT_EQ(platform::get_le32(std::span<const std::uint8_t>(bytes), 0), 4u);
    MasterDocument back;
    back.modified = true;
    ASSERT_EQ(read_master_file(bytes, back), MasterLoad::loaded);
    EXPECT_EQ(back, doc);
    EXPECT_FALSE(back.modified);

    // 48 four-byte fields, three bytes, five 64-bit values, "Prüfstand" as
    // nine Latin-1 bytes with its count, the text with its length.
    EXPECT_EQ(bytes.size(), 48 * 4 + 3 + 5 * 8 + 1 + 9 + 4 + 16);
    const std::size_t single_value_at = 43 * 4 + 1 + 1 + 9 + 4;  // after field 46
    EXPECT_EQ(platform::get_le32(std::span<const std::uint8_t>(bytes), single_value_at), 0x01234567u);
    EXPECT_EQ(platform::get_le32(std::span<const std::uint8_t>(bytes), single_value_at + 4), 0x89ABCDEFu);

    // A truncated file loads nothing.
    for (std::size_t cut : {std::size_t{2}, std::size_t{100}, bytes.size() - 1}) {
        MasterDocument untouched;
        EXPECT_EQ(read_master_file(std::span(bytes).first(cut), untouched), MasterLoad::truncated) << cut;
        EXPECT_EQ(untouched, MasterDocument{});
    }
}

TEST(MasterFile, CountedTextLengths) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{254}, std::size_t{255}, std::size_t{0xFFFD},
                                std::size_t{0xFFFE}, std::size_t{70000}}) {
        std::vector<std::uint8_t> out;
        append_counted_text(out, std::string(n, 'k'));
        const std::size_t header = n < 0xFF ? 1 : n < 0xFFFE ? 3 : 7;
        ASSERT_EQ(out.size(), header + n) << n;
        if (header == 3) {
            EXPECT_EQ(platform::get_le16(std::span<const std::uint8_t>(out), 1), n);
        } else if (header == 7) {
            EXPECT_EQ(platform::get_le32(std::span<const std::uint8_t>(out), 3), n);
        }

        MasterDocument doc;
        doc.registry_key = std::string(n, 'k');
        MasterDocument back;
        ASSERT_EQ(read_master_file(write_master_file(doc), back), MasterLoad::loaded) << n;
        EXPECT_EQ(back.registry_key.size(), n);
    }
}

TEST(MasterFile, OlderVersions) {
    struct Case {
        std::uint32_t version;
        std::uint32_t stored_release;
        std::int32_t release;
    };
    const Case cases[] = {{1, 0, 3}, {1, 1, 0}, {1, 2, 4}, {1, 3, 6}, {1, 4, 6}, {1, 5, 7},
                          {2, 0, 3}, {2, 1, 0}, {2, 2, 4}, {2, 3, 5}, {2, 5, 7}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = old_file(c.version, c.version == 1 ? 55 : 52, c.stored_release);
        bytes.push_back(2);  // the data window's text
        bytes.insert(bytes.end(), {0, 0, 0, 'h', 'i'});
        MasterDocument doc;
        ASSERT_EQ(read_master_file(bytes, doc), MasterLoad::loaded) << c.version;
        EXPECT_EQ(doc.bus_release, c.release) << c.version << " " << c.stored_release;
        EXPECT_EQ(doc.version, 4);
        EXPECT_EQ(doc.start, 0xA000);
        EXPECT_EQ(doc.timed_operation, 0);
        EXPECT_EQ(doc.registry_key, "Key");
        EXPECT_EQ(doc.rmw, 1);
        EXPECT_EQ(doc.rmw_swap, 0x11'0000'0034u);
        EXPECT_EQ(doc.data_text, "hi");
        // What the version lacks starts at 0.
        EXPECT_EQ(doc.fill_value, c.version == 1 ? 0x11'0000'0035u : 0u);
        EXPECT_EQ(doc.slot_mask, 0);
        EXPECT_EQ(doc.prefetch, 0);
        EXPECT_EQ(doc.test_passes, 0);
    }
    // A version 1 file with release 3 builds an "R" name.
    MasterDocument doc;
    ASSERT_EQ(read_master_file(old_file(1, 55, 3), doc), MasterLoad::loaded);
    EXPECT_THAT(rebuild_resource_name(doc, kLocalChassisRoot), HasSubstr("i{MR0}"));
}

TEST(MasterFile, OtherVersionsAreRefused) {
    for (const std::uint32_t version : {0u, 3u, 5u, 0xFFFFFFFFu}) {
        MasterDocument doc;
        EXPECT_EQ(read_master_file(old_file(version, 57, 0), doc), MasterLoad::later_version) << version;
        EXPECT_EQ(doc, MasterDocument{});
    }
    EXPECT_EQ(kLaterVersionMessage,
              "This master memory file was written by a later version of Helmcraft.  You should read it with the "
              "same version.");
}

TEST(MasterFile, SaveAndLoad) {
    testing::TempDir dir;
    MasterDocument doc;
    doc.start = 0x1234;
    doc.modified = true;
    std::string error;
    ASSERT_TRUE(save_master_document(dir.path() / "a.vme", doc, error)) << error;
    MasterDocument back;
    MasterLoad result{};
    ASSERT_TRUE(load_master_document(dir.path() / "a.vme", back, result, error)) << error;
    EXPECT_EQ(back.start, 0x1234);
    testing::write_file(dir.path() / "b.vme", std::string("\3\0\0\0", 4));
    EXPECT_FALSE(load_master_document(dir.path() / "b.vme", back, result, error));
    EXPECT_EQ(result, MasterLoad::later_version);
    EXPECT_FALSE(load_master_document(dir.path() / "missing.vme", back, result, error));
}

}  // namespace
}  // namespace tarnwick::assistant
