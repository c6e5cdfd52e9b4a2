// The function table and the label table the tokeniser fills.
//
// A function entry is made for every name followed by "(" at file level; the
// tokeniser records its identifier number, its built-in code and whether it
// is main.  The rest of an entry (return type, parameters, body position,
// locals size) belongs to the binding pass, which keeps it in its own array
// indexed by the same function-table index ('A' carries the identifier
// number, 'H' the index).
//
// A label entry is made for a label definition inside a function; its '$'
// token carries the label-table index, and `offset` is the stream offset
// just after the '$' token, where execution continues on a goto.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "front/errors.h"

namespace tarnwick::kernelc::front {

struct FunctionEntry {
    std::int32_t identifier = 0;
    std::int32_t builtin = 0;  // non-zero: the library built-in with this code
    bool is_main = false;
};

class FunctionTable {
public:
    static constexpr std::size_t kCapacity = 200;

    // Adds an entry and returns its index; the 201st ends the run with error
    // 57 at `at`.
    std::int32_t add(FunctionEntry entry, Position at);
    std::optional<std::int32_t> find(std::int32_t identifier) const;
    const FunctionEntry& operator[](std::int32_t index) const { return entries_[static_cast<std::size_t>(index)]; }
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    std::vector<FunctionEntry> entries_;
    std::vector<std::int32_t> by_identifier_;  // identifier -> index + 1 (0 = none)
};

struct LabelEntry {
    std::int32_t function = 0;    // function-table index of the function it lies in
    std::int32_t identifier = 0;  // identifier number of the label name
    std::uint32_t offset = 0;     // stream offset after the '$' token
};

class LabelTable {
public:
    // Adds a label of `function`; a second label of the same name in the same
    // function ends the run with error 13 at `at`.
    std::int32_t add(LabelEntry entry, Position at);
    std::optional<std::int32_t> find(std::int32_t function, std::int32_t identifier) const;
    const LabelEntry& operator[](std::int32_t index) const { return entries_[static_cast<std::size_t>(index)]; }
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    std::vector<LabelEntry> entries_;
};

// Answers the built-in code of a library function name, 0 for a name that
// is not a built-in.  Supplied by whoever owns the built-in library.
using BuiltinLookup = std::function<std::int32_t(std::string_view name)>;

}  // namespace tarnwick::kernelc::front
