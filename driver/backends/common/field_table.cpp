#include "driver/backends/common/field_table.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tarnwick::backends {

std::optional<FieldKind> field_kind_from_access(std::string_view code) {
    struct Entry {
        std::string_view code;
        FieldKind kind;
    };
    static constexpr Entry kCodes[] = {
        {"RW", FieldKind::ReadWrite},        {"RO", FieldKind::ReadOnly}, {"WO", FieldKind::WriteOnly},
        {"W1C", FieldKind::WriteOneToClear}, {"W1S", FieldKind::Command}, {"RW1", FieldKind::Command},
    };
    for (const Entry& e : kCodes)
        if (e.code == code) return e.kind;
    return std::nullopt;
}

FieldTable::FieldTable(std::span<const FieldDef> entries) {
    fields_.assign(entries.begin(), entries.end());
    if (fields_.empty()) fields_.resize(1);
    register_of_.assign(fields_.size(), 0);
    std::unordered_map<std::uint32_t, std::uint32_t> index_of;
    for (std::size_t n = 1; n < fields_.size(); ++n) {
        const FieldDef& f = fields_[n];
        const auto where = " (field " + std::to_string(n) + ")";
        if (f.width == 0 || f.width > 32 || f.shift + f.width > 32)
            throw std::invalid_argument("register field does not fit a 32-bit register" + where);
        if (f.register_offset % 4 != 0) throw std::invalid_argument("register offset is not 32-bit aligned" + where);
        if (static_cast<unsigned>(f.kind) > static_cast<unsigned>(FieldKind::Command))
            throw std::invalid_argument("unknown register field kind" + where);
        auto [it, added] = index_of.try_emplace(f.register_offset, static_cast<std::uint32_t>(registers_.size()));
        if (added) {
            registers_.push_back(f.register_offset);
            masks_.push_back(RegisterMasks{0, 0, 0xFFFFFFFFu, 0});
        }
        register_of_[n] = it->second;
        RegisterMasks& m = masks_[it->second];
        const std::uint32_t bits = field_mask(f.width) << f.shift;
        switch (f.kind) {
            case FieldKind::ReadWrite: m.read_write |= bits; break;
            case FieldKind::ReadOnly: m.read_only |= bits; break;
            case FieldKind::WriteOnly: break;
            case FieldKind::WriteOneToClear:
            case FieldKind::Command: m.keep_after_write &= ~bits; break;
        }
    }
}

}  // namespace tarnwick::backends
