#include "driver/backends/bit3/map_registers.h"

namespace tarnwick::backends::bit3 {

void MapShadow::reset() {
    words_.fill(kInvalid);
    users_.fill(0);
}

bool MapShadow::fits(unsigned at, std::span<const std::uint32_t> words) const {
    if (at > kShadowed || words.size() > kShadowed - at) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (users_[at + i] != 0 && words_[at + i] != words[i]) return false;
    return true;
}

std::optional<unsigned> MapShadow::find_run(unsigned first, unsigned last, std::span<const std::uint32_t> words) const {
    if (words.empty() || last >= kShadowed || first > last || words.size() > last - first + 1) return std::nullopt;
    for (unsigned at = first; at + words.size() - 1 <= last; ++at)
        if (fits(at, words)) return at;
    return std::nullopt;
}

std::optional<unsigned> MapShadow::shared_count(unsigned at, std::span<const std::uint32_t> words) const {
    if (!fits(at, words)) return std::nullopt;
    unsigned shared = 0;
    for (std::size_t i = 0; i < words.size(); ++i) shared += users_[at + i] != 0 ? 1 : 0;
    return shared;
}

std::vector<unsigned> MapShadow::take(unsigned at, std::span<const std::uint32_t> words) {
    std::vector<unsigned> changed;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const unsigned n = at + static_cast<unsigned>(i);
        if (words_[n] != words[i]) changed.push_back(n);
        words_[n] = words[i];
        ++users_[n];
    }
    return changed;
}

std::vector<unsigned> MapShadow::give_back(unsigned at, unsigned count) {
    std::vector<unsigned> changed;
    for (unsigned n = at; n < at + count && n < kShadowed; ++n) {
        if (users_[n] == 0 || --users_[n] != 0) continue;
        words_[n] |= kInvalid;
        changed.push_back(n);
    }
    return changed;
}

unsigned MapShadow::in_use(unsigned first, unsigned last) const {
    unsigned n = 0;
    for (unsigned i = first; i <= last && i < kShadowed; ++i) n += users_[i] != 0 ? 1 : 0;
    return n;
}

}  // namespace tarnwick::backends::bit3
