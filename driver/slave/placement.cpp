#include "driver/slave/placement.h"

#include <algorithm>

#include "driver/slave/messages.h"

namespace tarnwick::slave {

namespace sf = grammar::slave_flags;
using grammar::SlavePart;
using grammar::SlavePermission;
using grammar::VmeSpace;

namespace {

using access::refuse;

// A refusal with no message: the caller stays silent about it.
access::Decision silent() { return access::Decision::allow(); }

bool overlaps(std::uint64_t a_low, std::uint64_t a_high, std::uint64_t b_low, std::uint64_t b_high) {
    return a_low <= b_high && b_low <= a_high;
}

// Paints low to high with a mark, cutting a range it meets into up to three pieces. A free range 0
// to 0xFFFFFF painted shareable at 0x20000 to 0x2FFFF becomes free, shareable, free.
void overlay(std::vector<Candidate>& list, std::uint64_t low, std::uint64_t high, Mark mark, const void* window) {
    std::vector<Candidate> out;
    out.reserve(list.size() + 2);
    for (const Candidate& c : list) {
        // An equal or stronger mark stays, so the resulting marks don't depend on the order of the
        // opens.
        if (!overlaps(c.base, c.last, low, high) || c.mark >= mark) {
            out.push_back(c);
            continue;
        }
        const std::uint64_t from = std::max(c.base, low);
        const std::uint64_t to = std::min(c.last, high);
        if (from > c.base) out.push_back({c.base, from - 1, c.mark, c.window});
        out.push_back({from, to, mark, window});
        if (to < c.last) out.push_back({to + 1, c.last, c.mark, c.window});
    }
    list = std::move(out);
}

void merge(std::vector<Candidate>& list) {
    std::vector<Candidate> out;
    out.reserve(list.size());
    for (const Candidate& c : list) {
        // Adjacent shareable ranges of different windows stay apart, since the sharing pass needs
        // to know which window each belongs to. Comparing with the last output range is enough
        // because the list is in ascending order.
        if (!out.empty() && out.back().mark == c.mark && out.back().window == c.window && out.back().last + 1 == c.base)
            out.back().last = c.last;
        else
            out.push_back(c);
    }
    list = std::move(out);
}

}  // namespace

std::uint64_t granularity(VmeSpace space) { return space == VmeSpace::a16 ? 0x1000 : 0x10000; }

std::variant<Aligned, access::Decision> align(const SlavePart& part) {
    const std::uint64_t g = granularity(part.space);
    const std::uint64_t count = part.requested_length;
    const std::uint64_t limit = grammar::vme_space_limit(part.space);
    const bool local_given = (part.flags & sf::system_chosen_memory) == 0;
    const bool base_given = (part.flags & sf::vme_base_given) != 0;
    // Zero is refused first: count - 1 below would wrap.
    if (count == 0) return refuse(msg::system_error);
    if (local_given && part.local_start > UINT64_MAX - (count - 1))
        return refuse(msg::range_wraps, {part.local_start, count});
    Aligned a;
    if (base_given) {
        if (part.vme_base > limit) return refuse(msg::base_too_high);
        if (count - 1 > limit - part.vme_base) return refuse(msg::no_space);
    }
    if (local_given && base_given) {
        // One offset has to serve both sides, so the remainders must agree. With a unit of
        // 0x10000, starts 0x12345 and 0x52345 and count 0x10000 give bases 0x10000 and 0x50000,
        // offset 0x2345 and length 0x20000.
        if (part.local_start % g != part.vme_base % g)
            return refuse(msg::modulo_mismatch, {g, g, part.local_start % g, part.vme_base % g});
        a.local_base = part.local_start - part.local_start % g;
        a.vme_low = part.vme_base - part.vme_base % g;
        a.offset = part.local_start % g;
    } else if (local_given) {
        a.local_base = part.local_start - part.local_start % g;
        a.offset = part.local_start % g;
    } else if (base_given) {
        a.vme_low = part.vme_base - part.vme_base % g;
        a.offset = part.vme_base % g;
    }
    // Whole units covering the offset and the count (both far below 2^63).
    a.length = (a.offset + count + g - 1) / g * g;
    // Window lengths travel in 32-bit fields.
    if (a.length - 1 > limit || a.length > UINT32_MAX) return refuse(msg::no_space);
    if (base_given && a.length - 1 > limit - a.vme_low) return refuse(msg::no_space);
    if (local_given && a.local_base > UINT64_MAX - (a.length - 1))
        return refuse(msg::range_wraps, {part.local_start, count});
    return a;
}

bool same_space(const WindowView& w, const SlavePart& part) {
    return w.space == part.space && (part.space != VmeSpace::user_am || w.user_am == part.user_am);
}

// No value means too many ranges; an empty list means that start lies beyond the space.
std::optional<std::vector<Candidate>> candidates(const SlavePart& part, std::uint64_t start,
                                                 std::span<const WindowView> others) {
    const std::uint64_t limit = grammar::vme_space_limit(part.space);
    std::vector<Candidate> list;
    if (start > limit) return list;
    list.push_back({start, limit, Mark::free, nullptr});
    for (const WindowView& w : others) {
        if (!same_space(w, part)) continue;
        if ((w.flags & kWindowOptionBits) != (part.flags & kWindowOptionBits)) {
            overlay(list, w.vme_low, w.vme_high, Mark::in_use, w.window);
        } else {
            overlay(list, w.vme_low, w.vme_high, Mark::shareable, w.window);
            if (w.permission != SlavePermission::debugger && w.permission != SlavePermission::unrestricted)
                overlay(list, w.offered_low, w.offered_high, Mark::in_use, w.window);
        }
        // Merging before the count keeps neighbours that belong together from using up the room.
        merge(list);
        if (list.size() > kCandidateRoom) return std::nullopt;
    }
    return list;
}

Overlap check_overlap(const grammar::Request& request, const SlavePart& part, std::uint64_t vme_low,
                      std::uint64_t length, const std::optional<LocalRange>& local, std::span<const WindowView> others,
                      bool quiet) {
    const std::uint64_t high = vme_low + (length - 1);
    auto no = [quiet](access::Decision d) {
        Overlap o;
        o.kind = Overlap::Kind::refuse;
        o.refusal = quiet ? silent() : d;
        return o;
    };
    Overlap result;
    for (const WindowView& w : others) {
        if (!same_space(w, part) || !overlaps(w.vme_low, w.vme_high, vme_low, high)) continue;
        if ((w.flags & sf::cycle_acceptance) == (part.flags & sf::cycle_acceptance) && w.request != nullptr) {
            const access::Decision d = access::slave_permission(*w.request, request, part);
            if (!d.permitted()) return no(d);
        }
        if ((w.flags & kWindowOptionBits) != (part.flags & kWindowOptionBits))
            return no(refuse(msg::other_options, {w.vme_low, w.vme_high}));
        if (vme_low < w.vme_low || high > w.vme_high)
            return no(refuse(msg::partial_overlap, {w.vme_low, w.vme_high, vme_low, high}));
        if (local) {
            // The same bytes must sit behind the same VME addresses.
            const std::uint64_t expected = w.local_base + (vme_low - w.vme_low);
            if (local->base < w.local_base) return no(refuse(msg::lower_existing, {w.local_base, local->base}));
            if (local->base - w.local_base > w.memory_length ||
                local->length > w.memory_length - (local->base - w.local_base))
                return no(refuse(msg::secondary_too_large));
            if (local->base != expected)
                return no(refuse(msg::other_memory, {w.local_base, w.local_base + w.memory_length - 1}));
        }
        result.kind = Overlap::Kind::share;
        result.with = &w;
    }
    return result;
}

}  // namespace tarnwick::slave
