// The identifier table: every distinct name of a run gets a number, in order
// of first appearance from 1.  Names are kept sorted for binary search
// (case-sensitive); a reverse index answers number -> name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/errors.h"

namespace tarnwick::kernelc::front {

class IdentifierTable {
public:
    static constexpr std::size_t kCapacity = 1024;

    // The number of `name`, entering it when new.  A name beyond the capacity
    // ends the run with error 75 at `at`.
    std::int32_t intern(std::string_view name, Position at);
    // The number of `name` if it has one.
    std::optional<std::int32_t> find(std::string_view name) const;
    // The name of `number` (1..size()); empty for any other number.
    std::string_view name(std::int32_t number) const;
    std::size_t size() const { return by_number_.size(); }
    void clear();

private:
    struct Entry {
        std::string name;
        std::int32_t number;
    };
    std::vector<Entry> sorted_;           // by name
    std::vector<std::size_t> by_number_;  // number - 1 -> index into names_
    std::vector<std::string> names_;      // stable storage in number order
};

}  // namespace tarnwick::kernelc::front
