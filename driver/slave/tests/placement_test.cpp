// Window placement: the unit, alignment, the candidate list and the checks
// of a window at a given VME base against the windows of other opens.

#include <gtest/gtest.h>

#include "driver/slave/messages.h"
#include "driver/slave/placement.h"

namespace tarnwick::slave {
namespace {

namespace sf = grammar::slave_flags;
using grammar::SlavePart;
using grammar::SlavePermission;
using grammar::VmeSpace;

// Builds a request whose three lengths all equal count. The default flags let the system choose
// the memory; a test that passes flags without that bit describes caller-given memory and sets
// local_start itself where the address matters.
SlavePart part(VmeSpace space, std::uint32_t count, std::uint32_t extra_flags = sf::system_chosen_memory) {
    SlavePart p;
    p.space = space;
    p.flags = sf::cycle_acceptance | extra_flags;
    p.requested_length = p.local_length = p.vme_length = count;
    return p;
}

TEST(Placement, UnitsPerSpace) {
    EXPECT_EQ(granularity(VmeSpace::a16), 0x1000u);
    for (VmeSpace s : {VmeSpace::a24, VmeSpace::a32, VmeSpace::user_am, VmeSpace::a64, VmeSpace::cr_csr})
        EXPECT_EQ(granularity(s), 0x10000u);
}

TEST(Placement, AlignmentModes) {
    struct Case {
        const char* what;
        VmeSpace space;
        std::uint32_t flags;
        std::uint64_t local, vme;
        std::uint32_t count;
        Aligned expected;
    };
    const std::uint32_t base = sf::vme_base_given;
    const Case cases[] = {
        {"system memory, no base", VmeSpace::a32, sf::system_chosen_memory, 0, 0, 0x100, {0, 0, 0, 0x10000}},
        {"A16 unit", VmeSpace::a16, sf::system_chosen_memory, 0, 0, 0x100, {0, 0, 0, 0x1000}},
        {"local start rounded down", VmeSpace::a32, 0, 0x0F012345, 0, 0x10000, {0x0F010000, 0, 0x2345, 0x20000}},
        {"VME base rounded down",
         VmeSpace::a24,
         sf::system_chosen_memory | base,
         0,
         0x123456,
         0x10,
         {0, 0x120000, 0x3456, 0x10000}},
        {"both, same remainder",
         VmeSpace::a32,
         base,
         0x0F004000,
         0x80004000,
         0x1000,
         {0x0F000000, 0x80000000, 0x4000, 0x10000}},
    };
    for (const Case& c : cases) {
        SlavePart p = part(c.space, c.count, c.flags);
        p.local_start = c.local;
        p.vme_base = c.vme;
        const auto r = align(p);
        ASSERT_TRUE(std::holds_alternative<Aligned>(r)) << c.what << ": " << std::get<access::Decision>(r).format;
        const Aligned& a = std::get<Aligned>(r);
        EXPECT_EQ(a.local_base, c.expected.local_base) << c.what;
        EXPECT_EQ(a.vme_low, c.expected.vme_low) << c.what;
        EXPECT_EQ(a.offset, c.expected.offset) << c.what;
        EXPECT_EQ(a.length, c.expected.length) << c.what;
    }
}

// Covers the limits of the space and of the arithmetic. In A16, base FFF0h rounds down to F000h
// with offset FF0h, so 100h bytes need 2000h and run past FFFFh. A count of FFFFFFFFh or FFFF0001h
// rounds up to 100000000h, which is refused in A64 too, although that space is larger than 4 GB.
TEST(Placement, AlignmentRefusals) {
    struct Case {
        const char* what;
        VmeSpace space;
        std::uint32_t flags;
        std::uint64_t local, vme;
        std::uint32_t count;
        std::string_view message;
    };
    const std::uint32_t base = sf::vme_base_given;
    const Case cases[] = {
        {"remainders differ", VmeSpace::a32, base, 0x0F001000, 0x80002000, 0x10, msg::modulo_mismatch},
        {"base past the space", VmeSpace::a16, sf::system_chosen_memory | base, 0, 0x10000, 0x10, msg::base_too_high},
        {"window past the space", VmeSpace::a16, sf::system_chosen_memory | base, 0, 0xFFF0, 0x100, msg::no_space},
        {"longer than the space", VmeSpace::a16, sf::system_chosen_memory, 0, 0, 0x20000, msg::no_space},
        {"4 GB window", VmeSpace::a32, sf::system_chosen_memory, 0, 0, 0xFFFFFFFF, msg::no_space},
        {"4 GB window in A64", VmeSpace::a64, sf::system_chosen_memory, 0, 0, 0xFFFF0001, msg::no_space},
        {"local range wraps", VmeSpace::a32, 0, UINT64_MAX - 0x10, 0, 0x100, msg::range_wraps},
        {"A64 base near the top", VmeSpace::a64, sf::system_chosen_memory | base, 0, UINT64_MAX - 0x10, 0x100,
         msg::no_space},
    };
    for (const Case& c : cases) {
        SlavePart p = part(c.space, c.count, c.flags);
        p.local_start = c.local;
        p.vme_base = c.vme;
        const auto r = align(p);
        ASSERT_TRUE(std::holds_alternative<access::Decision>(r)) << c.what;
        EXPECT_EQ(std::get<access::Decision>(r).format, c.message) << c.what;
    }
    // The same mismatch as in the first case, repeated to check the message arguments: the last
    // two are the remainders of the local and the VME address modulo the 10000h unit.
    SlavePart p = part(VmeSpace::a32, 0x10, sf::vme_base_given);
    p.local_start = 0x0F001000;
    p.vme_base = 0x80002000;
    const auto d = std::get<access::Decision>(align(p));
    ASSERT_EQ(d.argc, 4);
    EXPECT_EQ(d.args[2], 0x1000u);
    EXPECT_EQ(d.args[3], 0x2000u);
}

// Another open's window: the whole window, the part its open offers.
WindowView window(const void* id, std::uint64_t low, std::uint64_t high, std::uint64_t offered_low,
                  std::uint64_t offered_high, SlavePermission permission = SlavePermission::any,
                  std::uint32_t flags = sf::cycle_acceptance | sf::system_chosen_memory) {
    // The id only gives the window an identity by address. The request pointer is not set here; a
    // test that needs the other open's request adds it to a copy.
    WindowView w;
    w.window = id;
    w.space = VmeSpace::a24;
    w.flags = flags;
    w.permission = permission;
    w.vme_low = low;
    w.vme_high = high;
    w.offered_low = offered_low;
    w.offered_high = offered_high;
    w.local_base = 0x0F000000;
    // Both bounds are inclusive, hence the + 1: 10000h to 1FFFFh is 10000h bytes.
    w.memory_length = high - low + 1;
    w.memory_chosen_by_system = true;
    return w;
}

TEST(Placement, CandidateList) {
    const int a = 0, b = 0, c = 0;
    const SlavePart p = part(VmeSpace::a24, 0x100);
    using M = Mark;
    struct Case {
        const char* what;
        std::vector<WindowView> others;
        std::vector<Candidate> expected;
    };
    const Case cases[] = {
        {"nothing open", {}, {{0, 0xFFFFFF, M::free, nullptr}}},
        {"offered part in use",
         {window(&a, 0x10000, 0x1FFFF, 0x10000, 0x100FF)},
         {{0, 0xFFFF, M::free, nullptr},
          {0x10000, 0x100FF, M::in_use, &a},
          {0x10100, 0x1FFFF, M::shareable, &a},
          {0x20000, 0xFFFFFF, M::free, nullptr}}},
        {"p(N) keeps all of it shareable",
         {window(&a, 0x10000, 0x1FFFF, 0x10000, 0x100FF, SlavePermission::unrestricted)},
         {{0, 0xFFFF, M::free, nullptr}, {0x10000, 0x1FFFF, M::shareable, &a}, {0x20000, 0xFFFFFF, M::free, nullptr}}},
        {"other options: in use",
         {window(&a, 0x10000, 0x1FFFF, 0x10000, 0x100FF, SlavePermission::unrestricted,
                 sf::cycle_acceptance | sf::byte_swap)},
         {{0, 0xFFFF, M::free, nullptr}, {0x10000, 0x1FFFF, M::in_use, &a}, {0x20000, 0xFFFFFF, M::free, nullptr}}},
        {"two users of one window, neighbours merged",
         {window(&a, 0, 0xFFFF, 0, 0xFF), window(&a, 0, 0xFFFF, 0x100, 0x1FF),
          window(&b, 0x10000, 0x1FFFF, 0x10000, 0x1FFFF)},
         {{0, 0x1FF, M::in_use, &a},
          {0x200, 0xFFFF, M::shareable, &a},
          {0x10000, 0x1FFFF, M::in_use, &b},
          {0x20000, 0xFFFFFF, M::free, nullptr}}},
        {"a weaker mark does not win",
         {window(&a, 0x10000, 0x1FFFF, 0x10000, 0x1FFFF),
          window(&c, 0x10000, 0x1FFFF, 0x10000, 0x100FF, SlavePermission::unrestricted)},
         {{0, 0xFFFF, M::free, nullptr}, {0x10000, 0x1FFFF, M::in_use, &a}, {0x20000, 0xFFFFFF, M::free, nullptr}}},
    };
    for (const Case& k : cases) {
        const auto list = candidates(p, 0, k.others);
        ASSERT_TRUE(list.has_value()) << k.what;
        EXPECT_EQ(*list, k.expected) << k.what;
    }
    // Other spaces do not count; a start above the limit leaves nothing.
    WindowView elsewhere = window(&a, 0x10000, 0x1FFFF, 0x10000, 0x100FF);
    elsewhere.space = VmeSpace::a32;
    EXPECT_EQ(candidates(p, 0, std::vector{elsewhere})->size(), 1u);
    EXPECT_TRUE(candidates(p, 0x1000000, {})->empty());
}

TEST(Placement, CandidateListHasRoomFor500Ranges) {
    const SlavePart p = part(VmeSpace::a32, 0x100);
    // The vector keeps its size from here on, so the element addresses used as window ids stay
    // valid and distinct.
    std::vector<int> ids(260);
    std::vector<WindowView> others;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The windows fill every other 10000h block, so no two touch and each adds a used range
        // and a free one. With the free range at the start, n windows make 2n + 1 ranges.
        const std::uint64_t low = 0x20000 * (i + 1);
        others.push_back(window(&ids[i], low, low + 0xFFFF, low, low + 0xFFFF));
        others.back().space = VmeSpace::a32;
    }
    EXPECT_FALSE(candidates(p, 0, others).has_value());  // 521 ranges
    // 240 windows give 481 ranges, which fit. The 260 above went over the limit and gave no list
    // at all, not a shortened one.
    others.resize(240);
    ASSERT_TRUE(candidates(p, 0, others).has_value());
    EXPECT_EQ(candidates(p, 0, others)->size(), 481u);
}

TEST(Placement, WindowAtAGivenBase) {
    const int id = 0;
    grammar::Request other_request, request;
    other_request.part = part(VmeSpace::a24, 0x100);
    // An existing window at 10000h-1FFFFh on local 0F000000h.
    const WindowView w = window(&id, 0x10000, 0x1FFFF, 0x10000, 0x100FF, SlavePermission::any);
    WindowView with_request = w;
    with_request.request = &other_request;
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::uint64_t vme_low, length;
        std::optional<LocalRange> local;
        Overlap::Kind kind;
        std::string_view message;
    };
    const std::uint32_t given = 0;
    const Case cases[] = {
        {"clear of it", sf::system_chosen_memory, 0x20000, 0x10000, std::nullopt, Overlap::Kind::clear, ""},
        {"inside, memory chosen by the system", sf::system_chosen_memory, 0x10000, 0x10000, std::nullopt,
         Overlap::Kind::share, ""},
        {"inside, the same memory", given, 0x10000, 0x10000, LocalRange{0x0F000000, 0x10000}, Overlap::Kind::share, ""},
        {"other options", sf::system_chosen_memory | sf::posted_writes, 0x10000, 0x10000, std::nullopt,
         Overlap::Kind::refuse, msg::other_options},
        {"partly over it", sf::system_chosen_memory, 0x10000, 0x20000, std::nullopt, Overlap::Kind::refuse,
         msg::partial_overlap},
        {"memory beyond it", given, 0x10000, 0x10000, LocalRange{0x0F100000, 0x10000}, Overlap::Kind::refuse,
         msg::secondary_too_large},
        {"memory below it", given, 0x10000, 0x10000, LocalRange{0x0E000000, 0x10000}, Overlap::Kind::refuse,
         msg::lower_existing},
    };
    for (const Case& c : cases) {
        SlavePart p = part(VmeSpace::a24, 0x100, c.flags);
        const Overlap o = check_overlap(request, p, c.vme_low, c.length, c.local, std::vector{w}, false);
        EXPECT_EQ(o.kind, c.kind) << c.what;
        if (c.kind == Overlap::Kind::refuse) {
            EXPECT_EQ(o.refusal.format, c.message) << c.what;
            // With an exact base the refusal is silent: a retry follows.
            const Overlap quiet = check_overlap(request, p, c.vme_low, c.length, c.local, std::vector{w}, true);
            EXPECT_EQ(quiet.kind, Overlap::Kind::refuse) << c.what;
            EXPECT_TRUE(quiet.refusal.permitted()) << c.what;
        }
    }
    // Same options: the existing open's permission decides first.
    SlavePart exclusive = part(VmeSpace::a24, 0x100);
    exclusive.permission = SlavePermission::process;
    const Overlap o =
        check_overlap(request, exclusive, 0x10000, 0x10000, std::nullopt, std::vector{with_request}, false);
    EXPECT_EQ(o.kind, Overlap::Kind::refuse);
    EXPECT_EQ(o.refusal.format,
              "Slave memory from VME %xh thru %xh, physical %xh to %xh is already in use, so can't be reserved "
              "exclusively.");
}

TEST(Placement, GivenMemoryMustSitWhereTheVmeAddressReaches) {
    // The window maps VME 10000h-2FFFFh to local 0F000000h on: a share at a
    // VME offset must give the memory at the same offset.
    const int id = 0;
    const grammar::Request request;
    const WindowView w = window(&id, 0x10000, 0x2FFFF, 0x10000, 0x100FF);
    const SlavePart p = part(VmeSpace::a24, 0x100, 0);
    struct Case {
        std::uint64_t vme_low, local_base;
        Overlap::Kind kind;
    };
    const Case cases[] = {
        {0x10000, 0x0F000000, Overlap::Kind::share},
        {0x20000, 0x0F010000, Overlap::Kind::share},
        {0x10000, 0x0F010000, Overlap::Kind::refuse},  // inside the window's memory, at another offset
        {0x20000, 0x0F000000, Overlap::Kind::refuse},  // the window's base, not the offset's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "VME " << c.vme_low << " local " << c.local_base);
        const Overlap o =
            check_overlap(request, p, c.vme_low, 0x10000, LocalRange{c.local_base, 0x10000}, std::vector{w}, false);
        EXPECT_EQ(o.kind, c.kind);
        if (c.kind == Overlap::Kind::refuse) {
            EXPECT_EQ(o.refusal.format, msg::other_memory);
        }
    }
}

}  // namespace
}  // namespace tarnwick::slave
