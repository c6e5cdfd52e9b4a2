// One entry of the value stack.
#pragma once

#include <cstdint>

#include "engine/types.h"

namespace tarnwick::kernelc {

// A value is either an object reference (lvalue: `addr` names the object,
// `type` its type) or a plain value in `bits`: char, int, long and pointers
// in the low 32 bits (sign-extended), `__int64` and double in all 64.
// A double that arose from integer operands and is an integer of at most
// 2^53 in magnitude also carries that integer in `exact`, so the common
// integer case needs no floating-point conversion later.
struct Value {
    Type type;
    std::uint32_t addr = 0;
    bool lvalue = false;
    bool has_exact = false;
    std::uint64_t bits = 0;
    std::int64_t exact = 0;
};

}  // namespace tarnwick::kernelc
