#include "front/identifier_table.h"

#include <algorithm>

namespace tarnwick::kernelc::front {

namespace {
constexpr int kErrorSymbolTableFull = 75;
}

std::optional<std::int32_t> IdentifierTable::find(std::string_view name) const {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                     [](const Entry& e, std::string_view n) { return e.name < n; });
    if (it == sorted_.end() || it->name != name) return std::nullopt;
    return it->number;
}

std::int32_t IdentifierTable::intern(std::string_view name, Position at) {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                     [](const Entry& e, std::string_view n) { return e.name < n; });
    if (it != sorted_.end() && it->name == name) return it->number;
    if (sorted_.size() >= kCapacity) raise_error(kErrorSymbolTableFull, at);
    const auto number = static_cast<std::int32_t>(names_.size() + 1);
    sorted_.insert(it, Entry{std::string(name), number});
    names_.emplace_back(name);
    by_number_.push_back(names_.size() - 1);
    return number;
}

std::string_view IdentifierTable::name(std::int32_t number) const {
    if (number < 1 || static_cast<std::size_t>(number) > names_.size()) return {};
    return names_[by_number_[static_cast<std::size_t>(number - 1)]];
}

void IdentifierTable::clear() {
    sorted_.clear();
    by_number_.clear();
    names_.clear();
}

}  // namespace tarnwick::kernelc::front
