// A chip model's generated register table against the register map it was
// generated from (the map's fields, read from the .tsv file): every field's
// bits carry its access kind in the table, and every table row comes from
// the map.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/register_info.h"

namespace tarnwick::sim::testing {

struct MapField {
    std::string reg;
    uint32_t offset;
    std::string field;
    uint32_t mask;
    std::string access;
};

inline std::vector<MapField> load_register_map(const std::string& path) {
    std::ifstream in(path);
    std::vector<MapField> out;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string reg, off, width, field, msb, lsb, access;
        std::getline(cols, reg, '\t');
        std::getline(cols, off, '\t');
        std::getline(cols, width, '\t');
        std::getline(cols, field, '\t');
        std::getline(cols, msb, '\t');
        std::getline(cols, lsb, '\t');
        std::getline(cols, access, '\t');
        const unsigned hi = std::stoul(msb), lo = std::stoul(lsb);
        const uint32_t mask = static_cast<uint32_t>(((1ull << (hi - lo + 1)) - 1) << lo);
        out.push_back(MapField{reg, static_cast<uint32_t>(std::stoul(off, nullptr, 16)), field, mask, access});
    }
    return out;
}

inline uint32_t kind_mask(const RegisterInfo& info, const std::string& access) {
    if (access == "RW" || access == "WO") return info.writable;
    if (access == "RO") return info.read_only;
    if (access == "W1C") return info.w1c;
    if (access == "W1S") return info.w1s;
    if (access == "RW1") return info.command;
    return 0;
}

// `find` looks a register up by offset in the model's table.
inline void expect_table_matches_map(const std::string& path, std::span<const RegisterInfo> table,
                                     const std::function<const RegisterInfo*(uint32_t)>& find, size_t least_fields) {
    const auto map = load_register_map(path);
    ASSERT_GE(map.size(), least_fields) << "the register map " << path << " was not read";
    std::set<uint32_t> offsets;
    for (const MapField& f : map) {
        const RegisterInfo* info = find(f.offset);
        ASSERT_NE(info, nullptr) << f.reg;
        EXPECT_EQ(info->name, f.reg);
        EXPECT_EQ(kind_mask(*info, f.access) & f.mask, f.mask) << f.reg << "." << f.field << " " << f.access;
        offsets.insert(f.offset);
    }
    EXPECT_EQ(offsets.size(), table.size()) << "every table row comes from the map";
}

}  // namespace tarnwick::sim::testing
