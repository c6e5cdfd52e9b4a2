// The engine's table rules against the chips' published register maps: every
// access code has a kind, every field fits, and the derived masks drop
// clear and command bits from the pending word.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/backends/common/field_table.h"

namespace tarnwick::backends {
namespace {

// The register count is the expected number of distinct registers in the file, not of its rows.
struct MapFile {
    const char* name;
    std::size_t registers;
};

// Empty cells between tabs are kept, so column numbers stay right, but an empty cell after a final
// tab is dropped: "a" followed by a tab gives one cell.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '\t')) cells.push_back(cell);
    return cells;
}

TEST(ChipMapTables, EveryPublishedFieldFitsTheEngine) {
    for (const MapFile& map : {MapFile{"universe2.tsv", 127}, MapFile{"tsi148.tsv", 226}}) {
        SCOPED_TRACE(map.name);
        const std::string path = std::string(TARNWICK_SOURCE_DIR) + "/data/chips/" + map.name;
        std::ifstream in(path);
        ASSERT_TRUE(in) << "cannot read the register map " << path;
        std::string line;
        std::getline(in, line);  // header
        std::vector<FieldDef> fields(1);
        std::set<std::string> registers;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const auto c = split_tabs(line);
            ASSERT_GE(c.size(), 7u) << line;
            const auto kind = field_kind_from_access(c[6]);
            ASSERT_TRUE(kind) << "access code " << c[6];
            const unsigned msb = std::stoul(c[4]);
            const unsigned lsb = std::stoul(c[5]);
            ASSERT_LE(lsb, msb);
            fields.push_back(FieldDef{static_cast<std::uint32_t>(std::stoul(c[1], nullptr, 16)),
                                      static_cast<std::uint16_t>(lsb), static_cast<std::uint16_t>(msb - lsb + 1),
                                      *kind});
            registers.insert(c[0]);
        }
        const FieldTable table{fields};
        EXPECT_EQ(table.register_count(), map.registers);
        EXPECT_EQ(registers.size(), map.registers);
        for (std::uint32_t n = 1; n <= table.field_count(); ++n) {
            const FieldDef& f = *table.field(n);
            const std::uint32_t bits = field_mask(f.width) << f.shift;
            const RegisterMasks& m = table.masks(table.register_index(n));
            if (f.kind == FieldKind::WriteOneToClear || f.kind == FieldKind::Command) {
                EXPECT_EQ(m.keep_after_write & bits, 0u) << "field " << n;
            }
            if (f.kind == FieldKind::ReadWrite) {
                EXPECT_EQ(m.read_write & bits, bits) << "field " << n;
            }
        }
    }
    EXPECT_FALSE(field_kind_from_access("R/W"));
}

}  // namespace
}  // namespace tarnwick::backends
