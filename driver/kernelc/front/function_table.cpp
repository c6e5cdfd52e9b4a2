#include "front/function_table.h"

namespace tarnwick::kernelc::front {

namespace {
constexpr int kErrorFunctionSpace = 57;
constexpr int kErrorAlreadyDeclared = 13;
}  // namespace

std::int32_t FunctionTable::add(FunctionEntry entry, Position at) {
    if (entries_.size() >= kCapacity) raise_error(kErrorFunctionSpace, at);
    const auto index = static_cast<std::int32_t>(entries_.size());
    entries_.push_back(entry);
    if (entry.identifier > 0) {
        const auto id = static_cast<std::size_t>(entry.identifier);
        if (by_identifier_.size() <= id) by_identifier_.resize(id + 1, 0);
        if (by_identifier_[id] == 0) by_identifier_[id] = index + 1;
    }
    return index;
}

std::optional<std::int32_t> FunctionTable::find(std::int32_t identifier) const {
    if (identifier <= 0 || static_cast<std::size_t>(identifier) >= by_identifier_.size()) return std::nullopt;
    const std::int32_t slot = by_identifier_[static_cast<std::size_t>(identifier)];
    if (slot == 0) return std::nullopt;
    return slot - 1;
}

void FunctionTable::clear() {
    entries_.clear();
    by_identifier_.clear();
}

std::int32_t LabelTable::add(LabelEntry entry, Position at) {
    if (find(entry.function, entry.identifier)) raise_error(kErrorAlreadyDeclared, at);
    entries_.push_back(entry);
    return static_cast<std::int32_t>(entries_.size() - 1);
}

std::optional<std::int32_t> LabelTable::find(std::int32_t function, std::int32_t identifier) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].function == function && entries_[i].identifier == identifier) {
            return static_cast<std::int32_t>(i);
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick::kernelc::front
