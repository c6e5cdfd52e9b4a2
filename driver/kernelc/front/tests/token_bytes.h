// Builds expected token streams for tests.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "front/token_codes.h"

namespace tarnwick::kernelc::front::testing {

struct Bytes {
    std::vector<std::uint8_t> v;

    Bytes& code(std::uint8_t c) {
        v.push_back(c);
        return *this;
    }
    Bytes& codes(std::string_view cs) {
        for (char c : cs) v.push_back(static_cast<std::uint8_t>(c));
        return *this;
    }
    Bytes& i32(std::uint8_t c, std::int32_t x) {
        v.push_back(c);
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(x) >> (8 * i)));
        return *this;
    }
    Bytes& i64(std::uint8_t c, std::uint64_t x) {
        v.push_back(c);
        for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& f64(double d) { return i64(tok::kFloatConst, std::bit_cast<std::uint64_t>(d)); }
    Bytes& ident(std::int32_t n) { return i32(tok::kIdent, n); }
    Bytes& integer(std::int32_t n) { return i32(tok::kIntConst, n); }
    Bytes& pos(std::uint8_t file, std::int32_t line) {
        v.push_back(tok::kPosition);
        v.push_back(file);
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(line) >> (8 * i)));
        return *this;
    }
    Bytes& str(std::string_view s) {
        v.push_back(tok::kString);
        v.push_back(static_cast<std::uint8_t>(s.size() + 2));
        for (char c : s) v.push_back(static_cast<std::uint8_t>(c));
        v.push_back(0);
        return *this;
    }
    Bytes& chr(std::uint8_t c) {
        v.push_back(tok::kCharConst);
        v.push_back(c);
        return *this;
    }
    Bytes& end() {
        v.push_back(tok::kEnd);
        v.push_back(0);
        return *this;
    }
};

}  // namespace tarnwick::kernelc::front::testing
