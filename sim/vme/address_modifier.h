// Address modifier codes: what each code means (space, privilege, program or
// data, kind of transfer) and sets of codes that slaves answer to.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "sim/vme/types.h"

namespace tarnwick::sim::vme {

namespace am {
inline constexpr uint8_t kA64Mblt = 0x00;
inline constexpr uint8_t kA64Single = 0x01;
inline constexpr uint8_t kA64Blt = 0x03;
inline constexpr uint8_t kA64Lock = 0x04;
inline constexpr uint8_t kA32Lock = 0x05;
inline constexpr uint8_t kA32NonPrivMblt = 0x08;
inline constexpr uint8_t kA32NonPrivData = 0x09;
inline constexpr uint8_t kA32NonPrivProgram = 0x0A;
inline constexpr uint8_t kA32NonPrivBlt = 0x0B;
inline constexpr uint8_t kA32SuperMblt = 0x0C;
inline constexpr uint8_t kA32SuperData = 0x0D;
inline constexpr uint8_t kA32SuperProgram = 0x0E;
inline constexpr uint8_t kA32SuperBlt = 0x0F;
inline constexpr uint8_t kUserFirst = 0x10;
inline constexpr uint8_t kUserLast = 0x1F;
inline constexpr uint8_t kTwoEdge3U = 0x20;
inline constexpr uint8_t kTwoEdge6U = 0x21;
inline constexpr uint8_t kA16NonPriv = 0x29;
inline constexpr uint8_t kA16Lock = 0x2C;
inline constexpr uint8_t kA16Super = 0x2D;
inline constexpr uint8_t kCrCsr = 0x2F;
inline constexpr uint8_t kA24Lock = 0x32;
inline constexpr uint8_t kA24NonPrivMblt = 0x38;
inline constexpr uint8_t kA24NonPrivData = 0x39;
inline constexpr uint8_t kA24NonPrivProgram = 0x3A;
inline constexpr uint8_t kA24NonPrivBlt = 0x3B;
inline constexpr uint8_t kA24SuperMblt = 0x3C;
inline constexpr uint8_t kA24SuperData = 0x3D;
inline constexpr uint8_t kA24SuperProgram = 0x3E;
inline constexpr uint8_t kA24SuperBlt = 0x3F;
}  // namespace am

enum class Privilege : uint8_t { NonPrivileged, Supervisory, Unspecified };

enum class Transfer : uint8_t {
    Single,   // one data transfer per address phase
    Block,    // BLT: D8/D16/D32 beats, re-addressed every 256 bytes
    Mblt,     // multiplexed 64-bit block, re-addressed every 2 KB
    TwoEdge,  // 2eVME: 64-bit beats, space given by the extended code
    Lock,     // lock command, carried by address-only cycles
    UserDefined,
};

struct AmInfo {
    Space space;  // for 2eVME the space comes with the transfer
    Privilege privilege;
    bool program;
    Transfer transfer;
};

namespace detail {
// Every cycle decodes its code, so the meanings of the 64 codes are one
// table lookup (built from the code table in address_modifier.cpp).
extern const std::array<std::optional<AmInfo>, 64> kAmMeanings;
}  // namespace detail

// The meaning of a code; nullopt for reserved codes.
inline std::optional<AmInfo> decode_am(uint8_t code) {
    if (code >= 64) return std::nullopt;
    return detail::kAmMeanings[code];
}

// The code for a combination, if one exists (user-defined and 2eVME codes
// are not built this way).
std::optional<uint8_t> make_am(Space space, Privilege privilege, bool program, Transfer transfer);

// Which kinds of codes a set built by AmSet::of() takes.
struct AmFilter {
    bool non_privileged = true;
    bool supervisory = true;
    bool data = true;
    bool program = true;
    bool single = true;
    bool block = true;  // BLT
    bool mblt = true;
    bool lock = false;
};

// A set of the 64 codes.
class AmSet {
public:
    constexpr AmSet() = default;
    AmSet(std::initializer_list<uint8_t> codes) {
        for (uint8_t c : codes) add(c);
    }
    // Every standard code of a space that the filter takes (User: all of
    // 10h-1Fh).
    static AmSet of(Space space, const AmFilter& filter = {});

    AmSet& add(uint8_t code) {
        if (code < 64) bits_.set(code);
        return *this;
    }
    AmSet& remove(uint8_t code) {
        if (code < 64) bits_.reset(code);
        return *this;
    }
    bool contains(uint8_t code) const { return code < 64 && bits_.test(code); }
    bool empty() const { return bits_.none(); }
    bool intersects(const AmSet& other) const { return (bits_ & other.bits_).any(); }
    AmSet operator|(const AmSet& other) const {
        AmSet r;
        r.bits_ = bits_ | other.bits_;
        return r;
    }
    bool operator==(const AmSet&) const = default;

private:
    std::bitset<64> bits_;
};

}  // namespace tarnwick::sim::vme
