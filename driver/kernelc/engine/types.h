// Kernel C types: base codes, declarator shape and object sizes.
#pragma once

#include <array>
#include <cstdint>

namespace tarnwick::kernelc {

// Base type codes; the numbers are visible to the debugger's watch replies.
enum Base : std::uint8_t {
    kVoid = 0,
    kChar = 1,
    kInt = 2,
    kLong = 3,
    kInt64 = 4,
    kDouble = 5,  // float and double are one 8-byte IEEE double
    kStruct = 6,
    kUnion = 7,
};

inline constexpr int kMaxIndirection = 15;
inline constexpr int kMaxDimensions = 4;
inline constexpr std::uint32_t kPointerSize = 4;

// The shape of a declared object or of a value: base type, pointer levels,
// array dimensions (outermost first) and flags.  Pointer levels sit inside the
// arrays: `int *a[3]` is an array of three `int *`.  A pointer to an array
// (what a multi-dimensional array decays to) has `points_to_array` set: the
// dimensions then describe the pointee.
struct Type {
    Base base = kInt;
    std::uint8_t ind = 0;
    std::uint8_t ndim = 0;
    bool func = false;             // a function (ind counts pointer levels of its value)
    bool points_to_array = false;  // pointer to an array of dims
    bool is_const = false;
    std::uint16_t tag = 0;        // tag record index + 1 for struct and union
    std::uint32_t base_size = 4;  // size of the base type (struct size for tags)
    std::array<std::uint32_t, kMaxDimensions> dims{};

    bool is_pointer() const { return ind > 0 && ndim == 0 && !func; }
    bool is_array() const { return ndim > 0 && !points_to_array && !func; }
    bool is_aggregate() const { return ind == 0 && ndim == 0 && !func && (base == kStruct || base == kUnion); }
    bool is_arith() const { return ind == 0 && ndim == 0 && !func && base >= kChar && base <= kDouble; }
    bool is_int32_class() const {
        return ((ind == 0 && ndim == 0 && (base == kChar || base == kInt || base == kLong)) || is_pointer()) && !func;
    }
    // Size of one element the base and pointer levels describe (no dimensions).
    std::uint32_t scalar_size() const { return (ind > 0 || func) ? kPointerSize : base_size; }
    std::uint32_t array_count() const {
        std::uint32_t n = 1;
        for (int i = 0; i < ndim; ++i) n *= dims[i];
        return n;
    }
    // sizeof of an object of this type.
    std::uint32_t size() const {
        if (points_to_array) return kPointerSize;
        return scalar_size() * array_count();  // a function pointer is 4 bytes, arrays of them 4 each
    }
};

inline std::uint32_t base_size_of(Base b) {
    switch (b) {
        case kVoid: return 0;
        case kChar: return 1;
        case kInt:
        case kLong: return 4;
        case kInt64:
        case kDouble: return 8;
        default: return 0;
    }
}

inline Type scalar(Base b) {
    Type t;
    t.base = b;
    t.base_size = base_size_of(b);
    return t;
}

// A pointer value, also a pointer to an array (not a function).
inline bool ptrlike(const Type& t) { return (t.ind > 0 || t.points_to_array) && !t.func; }

}  // namespace tarnwick::kernelc
