#include "sim/vme/address_modifier.h"

#include <array>

namespace tarnwick::sim::vme {

namespace {

struct Row {
    uint8_t code;
    AmInfo info;
};

constexpr Privilege NP = Privilege::NonPrivileged;
constexpr Privilege SU = Privilege::Supervisory;
// Marks codes that say nothing about privilege, such as the A64 and lock codes. Filters on
// privilege let them through, and make_am() accepts them for either privilege.
constexpr Privilege UN = Privilege::Unspecified;

// The standard codes.  User-defined (10h-1Fh) and 2eVME (20h, 21h) are
// handled beside the table.
constexpr std::array kTable{
    Row{0x00, {Space::A64, UN, false, Transfer::Mblt}},     Row{0x01, {Space::A64, UN, false, Transfer::Single}},
    Row{0x03, {Space::A64, UN, false, Transfer::Block}},    Row{0x04, {Space::A64, UN, false, Transfer::Lock}},
    Row{0x05, {Space::A32, UN, false, Transfer::Lock}},     Row{0x08, {Space::A32, NP, false, Transfer::Mblt}},
    Row{0x09, {Space::A32, NP, false, Transfer::Single}},   Row{0x0A, {Space::A32, NP, true, Transfer::Single}},
    Row{0x0B, {Space::A32, NP, false, Transfer::Block}},    Row{0x0C, {Space::A32, SU, false, Transfer::Mblt}},
    Row{0x0D, {Space::A32, SU, false, Transfer::Single}},   Row{0x0E, {Space::A32, SU, true, Transfer::Single}},
    Row{0x0F, {Space::A32, SU, false, Transfer::Block}},    Row{0x29, {Space::A16, NP, false, Transfer::Single}},
    Row{0x2C, {Space::A16, UN, false, Transfer::Lock}},     Row{0x2D, {Space::A16, SU, false, Transfer::Single}},
    Row{0x2F, {Space::CrCsr, UN, false, Transfer::Single}}, Row{0x32, {Space::A24, UN, false, Transfer::Lock}},
    Row{0x38, {Space::A24, NP, false, Transfer::Mblt}},     Row{0x39, {Space::A24, NP, false, Transfer::Single}},
    Row{0x3A, {Space::A24, NP, true, Transfer::Single}},    Row{0x3B, {Space::A24, NP, false, Transfer::Block}},
    Row{0x3C, {Space::A24, SU, false, Transfer::Mblt}},     Row{0x3D, {Space::A24, SU, false, Transfer::Single}},
    Row{0x3E, {Space::A24, SU, true, Transfer::Single}},    Row{0x3F, {Space::A24, SU, false, Transfer::Block}},
};

bool filter_takes(const AmFilter& f, const AmInfo& info) {
    if (info.privilege == NP && !f.non_privileged) return false;
    if (info.privilege == SU && !f.supervisory) return false;
    if (info.program ? !f.program : !f.data) return false;
    switch (info.transfer) {
        case Transfer::Single: return f.single;
        case Transfer::Block: return f.block;
        case Transfer::Mblt: return f.mblt;
        case Transfer::Lock: return f.lock;
        default: return false;
    }
}

}  // namespace

std::string_view space_name(Space s) {
    switch (s) {
        case Space::A16: return "A16";
        case Space::A24: return "A24";
        case Space::A32: return "A32";
        case Space::A64: return "A64";
        case Space::CrCsr: return "CR/CSR";
        case Space::User: return "user";
    }
    return "?";
}

std::string_view status_name(Status s) {
    switch (s) {
        case Status::Ok: return "ok";
        case Status::BusError: return "bus error";
        case Status::Illegal: return "illegal cycle";
        case Status::NoBus: return "no bus grant";
    }
    return "?";
}

namespace {
constexpr std::optional<AmInfo> decode_slow(uint8_t code) {
    if (code >= am::kUserFirst && code <= am::kUserLast) return AmInfo{Space::User, UN, false, Transfer::UserDefined};
    if (code == am::kTwoEdge3U || code == am::kTwoEdge6U) return AmInfo{Space::A32, UN, false, Transfer::TwoEdge};
    for (const Row& r : kTable)
        if (r.code == code) return r.info;
    return std::nullopt;
}

constexpr std::array<std::optional<AmInfo>, 64> build_meanings() {
    std::array<std::optional<AmInfo>, 64> t{};
    for (unsigned c = 0; c < 64; ++c) t[c] = decode_slow(static_cast<uint8_t>(c));
    return t;
}

// make_am() as a table indexed by every combination of its arguments; a
// code is the first row of kTable that matches (a row of unspecified
// privilege matches either privilege).  kNoCode: no such code.
constexpr unsigned kPrivileges = 3;
constexpr unsigned kTransfers = 6;
constexpr uint8_t kNoCode = 0xFF;
constexpr unsigned combination(Space space, Privilege privilege, bool program, Transfer transfer) {
    return ((static_cast<unsigned>(space) * kPrivileges + static_cast<unsigned>(privilege)) * 2 + (program ? 1 : 0)) *
               kTransfers +
           static_cast<unsigned>(transfer);
}
constexpr unsigned kCombinations = kSpaceCount * kPrivileges * 2 * kTransfers;

// The program flag must match exactly, so A16 program access has no code. A supervisory A32 lock
// finds 05h through its unspecified row, but asking for A32 single with unspecified privilege
// finds nothing, because those rows name a privilege.
constexpr uint8_t make_slow(Space space, Privilege privilege, bool program, Transfer transfer) {
    for (const Row& r : kTable) {
        const AmInfo& i = r.info;
        if (i.space == space && i.transfer == transfer && i.program == program &&
            (i.privilege == privilege || i.privilege == UN))
            return r.code;
    }
    return kNoCode;
}

constexpr std::array<uint8_t, kCombinations> build_codes() {
    std::array<uint8_t, kCombinations> t{};
    for (unsigned s = 0; s < kSpaceCount; ++s)
        for (unsigned p = 0; p < kPrivileges; ++p)
            for (unsigned g = 0; g < 2; ++g)
                for (unsigned x = 0; x < kTransfers; ++x)
                    t[combination(static_cast<Space>(s), static_cast<Privilege>(p), g != 0, static_cast<Transfer>(x))] =
                        make_slow(static_cast<Space>(s), static_cast<Privilege>(p), g != 0, static_cast<Transfer>(x));
    return t;
}
constexpr std::array<uint8_t, kCombinations> kCodes = build_codes();
}  // namespace

// constinit guarantees that the table is filled before any dynamic initialization, so decode_am()
// also works from the constructors of static objects in other source files.
constinit const std::array<std::optional<AmInfo>, 64> detail::kAmMeanings = build_meanings();

std::optional<uint8_t> make_am(Space space, Privilege privilege, bool program, Transfer transfer) {
    if (static_cast<unsigned>(space) >= kSpaceCount || static_cast<unsigned>(privilege) >= kPrivileges ||
        static_cast<unsigned>(transfer) >= kTransfers)
        return std::nullopt;
    const uint8_t code = kCodes[combination(space, privilege, program, transfer)];
    if (code == kNoCode) return std::nullopt;
    return code;
}

AmSet AmSet::of(Space space, const AmFilter& filter) {
    AmSet set;
    // User codes have no privilege or transfer kind to filter on, so the filter is ignored here.
    if (space == Space::User) {
        for (unsigned c = am::kUserFirst; c <= am::kUserLast; ++c) set.add(static_cast<uint8_t>(c));
        return set;
    }
    // Only table rows are considered, so the 2eVME codes 20h and 21h never enter an A32 set
    // although decode_am() reports A32 for them. A slave that answers them must add() them itself.
    for (const Row& r : kTable)
        if (r.info.space == space && filter_takes(filter, r.info)) set.add(r.code);
    return set;
}

}  // namespace tarnwick::sim::vme
