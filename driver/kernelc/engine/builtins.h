// The built-in library: a table of name -> implementation that the
// interpreter consults for every call of a name it does not define.  Each
// area of the library registers its own table (console and strings here;
// files, memory, VME and events in their own files).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/value.h"

namespace tarnwick::kernelc {

class Interp;

// A built-in receives its arguments first to last and sets the one result.
using BuiltinFn = void (*)(Interp& in, std::span<const Value> args, Value& result);

struct BuiltinDef {
    std::string_view name;
    std::int32_t code = 0;  // the built-in code of the function table (1..105, the character classes 106..119)
    int min_args = 0;
    int max_args = 0;  // -1: any number from min_args on
    BuiltinFn fn = nullptr;
};

class BuiltinRegistry {
public:
    // Adds the definitions of one table; a later table replaces a name.
    void add(std::span<const BuiltinDef> table);
    const BuiltinDef* find(std::string_view name) const;
    const BuiltinDef* by_code(std::int32_t code) const;
    std::int32_t code_of(std::string_view name) const {
        const BuiltinDef* d = find(name);
        return d ? d->code : 0;
    }

private:
    std::vector<BuiltinDef> defs_;  // sorted by name
};

// Console output, formatted output, strings, memory and process control;
// console input, streams, files and scanning are the standard library's
// tables (library/builtin_tables.h).
std::span<const BuiltinDef> core_builtins();

// The core table with every table of the standard library and the VME,
// real-time and event built-ins (vme/builtin_tables.h) added.
const BuiltinRegistry& default_builtins();

}  // namespace tarnwick::kernelc
