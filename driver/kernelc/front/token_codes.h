// One-byte token codes of the Kernel C token stream and the little-endian
// helpers that read and write their inline operands.
//
// The stream is a byte sequence; every token starts with its code byte, and
// the codes listed under "operand tokens" are followed at once (unaligned,
// little-endian) by their operand.  The stream ends with 'Z' followed by a 0
// byte.  The interpreter executes by re-scanning this stream, so the codes are
// single bytes and names are replaced by numbers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::kernelc::front {

namespace tok {

// Keywords.
inline constexpr std::uint8_t kInt64 = 'j';  // __int64
inline constexpr std::uint8_t kAuto = '5';
inline constexpr std::uint8_t kBreak = 'b';
inline constexpr std::uint8_t kCase = 'c';
inline constexpr std::uint8_t kChar = '1';
inline constexpr std::uint8_t kConst = 'N';
inline constexpr std::uint8_t kContinue = 'x';
inline constexpr std::uint8_t kDefault = 'd';
inline constexpr std::uint8_t kIf = 'i';
inline constexpr std::uint8_t kDo = 'W';
inline constexpr std::uint8_t kDouble = '9';
inline constexpr std::uint8_t kElse = 'e';
inline constexpr std::uint8_t kEnum = 'E';
inline constexpr std::uint8_t kExtern = '6';
inline constexpr std::uint8_t kFloat = '8';
inline constexpr std::uint8_t kFor = 'f';
inline constexpr std::uint8_t kGoto = 'G';
inline constexpr std::uint8_t kInt = '2';
inline constexpr std::uint8_t kLong = '4';
inline constexpr std::uint8_t kRegister = '7';
inline constexpr std::uint8_t kReturn = 'r';
inline constexpr std::uint8_t kSizeof = 'z';
inline constexpr std::uint8_t kStatic = '3';
inline constexpr std::uint8_t kStruct = 'v';
inline constexpr std::uint8_t kSwitch = 'h';
inline constexpr std::uint8_t kTypedef = 't';
inline constexpr std::uint8_t kUnion = 'u';
inline constexpr std::uint8_t kVoid = 'V';
inline constexpr std::uint8_t kVolatile = 'B';
inline constexpr std::uint8_t kWhile = 'w';

// Two- and three-character operators.
inline constexpr std::uint8_t kNotEqual = 'n';      // !=
inline constexpr std::uint8_t kAndAnd = 'a';        // &&
inline constexpr std::uint8_t kPlusPlus = 'p';      // ++
inline constexpr std::uint8_t kMinusMinus = 'm';    // --
inline constexpr std::uint8_t kArrow = '_';         // ->
inline constexpr std::uint8_t kShiftLeft = 'L';     // <<
inline constexpr std::uint8_t kLessEqual = 'l';     // <=
inline constexpr std::uint8_t kEqualEqual = 'q';    // ==
inline constexpr std::uint8_t kGreaterEqual = 'g';  // >=
inline constexpr std::uint8_t kShiftRight = 'R';    // >>
inline constexpr std::uint8_t kOrOr = 'o';          // ||
inline constexpr std::uint8_t kEllipsis = 's';      // ...

// Single characters ( ) , : ; < > ? [ ] { } ! ~ . = + - * / % & | ^ are
// their own codes.  A blank token (' ') carries no meaning; the reader
// passes over it (the tokeniser of this library does not emit it).
inline constexpr std::uint8_t kBlank = ' ';

// Assignment operators: the operator's code with this bit set, so "+=" is
// 0xAB and "<<=" is 0xCC.
inline constexpr std::uint8_t kAssignBit = 0x80;
inline constexpr std::uint8_t assign_form(std::uint8_t op) { return static_cast<std::uint8_t>(op | kAssignBit); }
inline constexpr bool is_compound_assign(std::uint8_t code) {
    switch (code) {
        case '+' | kAssignBit:
        case '-' | kAssignBit:
        case '*' | kAssignBit:
        case '/' | kAssignBit:
        case '%' | kAssignBit:
        case '&' | kAssignBit:
        case '|' | kAssignBit:
        case '^' | kAssignBit:
        case kShiftLeft | kAssignBit:
        case kShiftRight | kAssignBit: return true;
        default: return false;
    }
}

// Keywords that can begin a type name (a cast, sizeof of a type): base
// types, struct, union, enum and the qualifiers.
inline constexpr bool starts_type_name(std::uint8_t code) {
    switch (code) {
        case kChar:
        case kInt:
        case kLong:
        case kInt64:
        case kFloat:
        case kDouble:
        case kVoid:
        case kStruct:
        case kUnion:
        case kEnum:
        case kConst:
        case kVolatile: return true;
        default: return false;
    }
}

// Keywords that can begin a declaration: those of a type name, typedef and
// static.
inline constexpr bool starts_declaration(std::uint8_t code) {
    return starts_type_name(code) || code == kTypedef || code == kStatic;
}

// Operand tokens.
inline constexpr std::uint8_t kPosition = '#';    // u8 file index, i32 line
inline constexpr std::uint8_t kString = 'S';      // u8 length n+2, n bytes, 0
inline constexpr std::uint8_t kCharConst = 'C';   // u8
inline constexpr std::uint8_t kFloatConst = 'F';  // 8-byte IEEE double (bit pattern)
inline constexpr std::uint8_t kIntConst = 'I';    // i32
inline constexpr std::uint8_t kLongConst = 'J';   // i32
inline constexpr std::uint8_t kInt64Const = 'k';  // i64
inline constexpr std::uint8_t kIdent = 'Y';       // i32 identifier number
inline constexpr std::uint8_t kFuncDecl = 'A';    // i32 identifier number (file-level name followed by "(")
inline constexpr std::uint8_t kFuncRef = 'H';     // i32 function-table index
inline constexpr std::uint8_t kLabel = '$';       // i32 label-table index (label definition)
inline constexpr std::uint8_t kBound = 'D';       // i32 variable reference (written by the binding pass)
inline constexpr std::uint8_t kEnd = 'Z';         // followed by one 0 byte

// Longest string literal an 'S' token can hold (its length byte is n + 2).
inline constexpr std::size_t kMaxStringLength = 253;

}  // namespace tok

// Little-endian operand access.  Pointers are used rather than spans because
// the interpreter reads operands on its hottest path; callers keep the
// offsets inside the stream (token_size below tells them how far a token
// reaches).
inline constexpr std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline constexpr std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }
inline constexpr std::uint64_t get_u64(const std::uint8_t* p) {
    return std::uint64_t{get_u32(p)} | std::uint64_t{get_u32(p + 4)} << 32;
}
inline constexpr std::int64_t get_i64(const std::uint8_t* p) { return static_cast<std::int64_t>(get_u64(p)); }

inline constexpr void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline constexpr void put_i32(std::uint8_t* p, std::int32_t v) { put_u32(p, static_cast<std::uint32_t>(v)); }
inline constexpr void put_u64(std::uint8_t* p, std::uint64_t v) {
    put_u32(p, static_cast<std::uint32_t>(v));
    put_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline constexpr void put_i64(std::uint8_t* p, std::int64_t v) { put_u64(p, static_cast<std::uint64_t>(v)); }

// Operand size of a code whose operand has a fixed size (0 for codes without
// one); 'S' is variable and answered by token_size.
inline constexpr std::size_t fixed_operand_size(std::uint8_t code) {
    switch (code) {
        case tok::kPosition: return 5;
        case tok::kCharConst: return 1;
        case tok::kFloatConst:
        case tok::kInt64Const: return 8;
        case tok::kIntConst:
        case tok::kLongConst:
        case tok::kIdent:
        case tok::kFuncDecl:
        case tok::kFuncRef:
        case tok::kLabel:
        case tok::kBound: return 4;
        case tok::kEnd: return 1;
        default: return 0;
    }
}

// Total size in bytes of the token whose code byte is stream[at], or 0 when
// the token does not fit in the stream (a damaged stream).
inline constexpr std::size_t token_size(std::span<const std::uint8_t> stream, std::size_t at) {
    if (at >= stream.size()) return 0;
    std::size_t size = 1;
    if (stream[at] == tok::kString) {
        if (at + 1 >= stream.size()) return 0;
        size = std::size_t{stream[at + 1]} + 1;  // code, length byte, n bytes, 0
        if (size < 3) return 0;
    } else {
        size += fixed_operand_size(stream[at]);
    }
    return at + size <= stream.size() ? size : 0;
}

// The characters of an 'S' token (without its terminating 0).
inline std::string_view string_operand(std::span<const std::uint8_t> stream, std::size_t at) {
    const std::size_t n = std::size_t{stream[at + 1]} - 2;
    return {reinterpret_cast<const char*>(stream.data() + at + 2), n};
}

}  // namespace tarnwick::kernelc::front
