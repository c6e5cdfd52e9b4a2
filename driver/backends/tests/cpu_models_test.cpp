#include "driver/backends/cpu_models.h"

#include <gtest/gtest.h>

#include <set>

#include "driver/backends/backend_tables.h"

namespace tarnwick::backends {
namespace {

// Checks the order at a few fixed positions and then walks the rows for rules that hold across the
// table: unique names, operations present, and board codes given to Universe rows only.
TEST(CpuModels, TableHoldsEveryRowInOrder) {
    const auto rows = cpu_model_table();
    // An ASSERT, because the fixed indexes below would read past the end of a shorter table.
    ASSERT_EQ(rows.size(), 27u);
    EXPECT_EQ(rows.front().name, u"XVME674");
    EXPECT_EQ(rows[5].name, u"GENERIC");
    EXPECT_EQ(rows[25].name, u"RADSTONESE1");
    EXPECT_EQ(rows.back().name, u"ESI660");

    std::set<std::u16string_view> names;
    std::set<int> board_codes;
    int universe_rows = 0;
    for (const CpuModelRow& r : rows) {
        // insert reports false in second when the value is already in the set, which is how a
        // repeated name, or a repeated board code further down, is caught.
        EXPECT_TRUE(names.insert(r.name).second) << "duplicate row";
        ASSERT_NE(r.ops, nullptr);
        if (r.backend == BackendKind::Universe) {
            ++universe_rows;
            EXPECT_EQ(r.ops, &kUniverseOps);
            EXPECT_TRUE(board_codes.insert(r.board_code).second) << r.board_code;
        } else {
            EXPECT_EQ(r.board_code, -1);
        }
    }
    // This count, the absence of duplicates and the limits below work together: 23 different whole
    // numbers from 1 to 23 leave no room for a gap.
    EXPECT_EQ(universe_rows, 23);
    // Board codes 1..23 each belong to exactly one Universe row.
    EXPECT_EQ(*board_codes.begin(), 1);
    EXPECT_EQ(*board_codes.rbegin(), 23);
}

TEST(CpuModels, Lookup) {
    struct Case {
        std::string_view value;
        std::u16string_view row;  // empty: no row
    };
    const Case cases[] = {
        {"XVME655", u"XVME655"},
        {"xvme655", u"XVME655"},
        {"Generic", u"GENERIC"},
        {"radstoneSE1", u"RADSTONESE1"},
        {"", u""},
        {"UNKNOWN", u""},
        {"XVME65", u""},
        {"XVME6555", u""},
        {" XVME655", u""},
    };
    for (const Case& c : cases) {
        const CpuModelRow* r = find_cpu_model(c.value);
        if (c.row.empty()) {
            EXPECT_EQ(r, nullptr) << c.value;
        } else {
            ASSERT_NE(r, nullptr) << c.value;
            EXPECT_EQ(r->name, c.row);
        }
    }
}

// Compares whole rows with literals written out again here, so an accidental edit of the table
// shows up. The cases include each back-end kind, each interrupt variant and the three rows with
// the panel switch. XVME653 and XVME653U1 share revision 653 and differ in board code (13 and 14)
// and model text.
TEST(CpuModels, RowDetails) {
    struct Case {
        std::string_view name;
        BackendKind backend;
        int board;
        std::string_view vendor, model;
        std::int32_t revision;
        InterruptVariant variant;
        bool panel;
        const VendorOps* ops;
    };
    using enum InterruptVariant;
    const Case cases[] = {
        {"XVME674", BackendKind::Xvme674, -1, "XYCOM", "XVME674", 674, Standard, false, &kXvme674Ops},
        {"XVME655", BackendKind::Universe, 1, "XYCOM", "XVME655", 655, Standard, false, &kUniverseOps},
        {"GENERIC", BackendKind::Generic, -1, "UNKNOWN", "GENERIC-NONVME", 0, Standard, false, &kGenericOps},
        {"XVME654", BackendKind::Universe, 5, "XYCOM", "XVME654", 654, Standard, true, &kUniverseOps},
        {"BIT3", BackendKind::Bit3, -1, "BIT3", "BIT3-1", 1, Standard, false, &kBit3Ops},
        {"SOL", BackendKind::Universe, 6, "SOLFLOWER", "SFPCI", 1, Shared, false, &kUniverseOps},
        {"CDCCHP5", BackendKind::Universe, 7, "CDC", "CHEETAHP5", 1, FixedLevel9, false, &kUniverseOps},
        {"XVME653", BackendKind::Universe, 13, "XYCOM", "XVME653U2", 653, Standard, true, &kUniverseOps},
        {"XVME653U1", BackendKind::Universe, 14, "XYCOM", "XVME653U1", 653, Standard, true, &kUniverseOps},
        {"MXPX2", BackendKind::Universe, 18, "Matrix", "MM-PNTX", 2, Shared, false, &kUniverseOps},
        {"CTVPPSE", BackendKind::Universe, 19, "Concurrent Tech", "VP PSE", 1, Standard, false, &kUniverseOps},
        {"THLSPNTX3", BackendKind::Universe, 20, "Thales", "PNTX3", 1, Shared, false, &kUniverseOps},
        {"RADSTONESE1", BackendKind::Tsi148, -1, "RADSTONE", "ScreamingEagle", 1, Standard, false, &kTsi148Ops},
        {"ESI660", BackendKind::Universe, 23, "ESI", "ESI660", 660, Standard, false, &kUniverseOps},
    };
    for (const Case& c : cases) {
        const CpuModelRow* r = find_cpu_model(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        // Adds the row name to failures of the field checks that follow, which do not print it
        // themselves.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r->backend, c.backend);
        EXPECT_EQ(r->board_code, c.board);
        EXPECT_EQ(r->vendor, c.vendor);
        EXPECT_EQ(r->model, c.model);
        EXPECT_EQ(r->revision, c.revision);
        EXPECT_EQ(r->interrupt_variant, c.variant);
        EXPECT_EQ(r->panel_switch_source, c.panel);
        EXPECT_EQ(r->ops, c.ops);
    }
}

// Encodes one record, checks bytes at the field edges, and decodes it again.
TEST(SystemInformation, EncodesTheFixedLayout) {
    SystemInformation info;
    info.vendor = "Concurrent Tech";
    info.model = std::string(40, 'M');  // longer than its field
    // A negative value shows that the sign bits reach the record: -7 is 0xFFFFFFF9, so byte 60 is
    // F9 and byte 63 is FF.
    info.revision = -7;
    info.pci_bus = 1;
    info.pci_slot = 0x11;
    info.pci_vendor = 0x10E3;
    info.pci_device = 0x0000;
    info.devsel_timing = 2;
    info.pci_abilities = "Bus Master";
    info.pci_class = "Bridge";
    const auto b = info.encode();
    ASSERT_EQ(b.size(), 284u);
    // Reading the field as a C string relies on the zero that encode leaves inside it; without one
    // the read would run on into the next field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0])), "Concurrent Tech");
    EXPECT_EQ(b[29], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[30])), std::string(29, 'M'));
    EXPECT_EQ(b[59], 0);
    EXPECT_EQ(b[60], 0xF9);
    EXPECT_EQ(b[63], 0xFF);
    EXPECT_EQ(b[64], 1);
    EXPECT_EQ(b[68], 0x11);
    EXPECT_EQ(b[72], 0xE3);
    EXPECT_EQ(b[73], 0x10);
    EXPECT_EQ(b[80], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[84])), "Bus Master");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[184])), "Bridge");
    // The last text field starts at 184 and has 100 bytes, so its closing zero is byte 283, the
    // last of the record.
    EXPECT_EQ(b[283], 0);

    const SystemInformation back = SystemInformation::decode(b);
    EXPECT_EQ(back.vendor, info.vendor);
    // The model was cut when encoded, so it is compared with the 29 characters that fitted and not
    // with info.model.
    EXPECT_EQ(back.model, std::string(29, 'M'));
    EXPECT_EQ(back.revision, -7);
    EXPECT_EQ(back.pci_vendor, 0x10E3u);
    EXPECT_EQ(back.pci_class, "Bridge");
}

}  // namespace
}  // namespace tarnwick::backends
