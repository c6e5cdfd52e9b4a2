#pragma once
// The adapter's map registers as the back-end keeps them: the word and the
// number of users of registers 0..12287, the words mapped requests and
// slave offers need, and finding room for them.  Registers 0..8189 steer
// the window pages of mapped requests, 8190 and 8191 (the window's last
// 8 KB) those of file I/O, 8192 + n page n of the VME window onto PC
// memory; 12288..16383 steer nothing and stay invalid.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::backends::bit3 {

inline constexpr unsigned kMapRegisters = 16384;
inline constexpr unsigned kShadowed = 12288;
inline constexpr unsigned kMappedFirst = 0;
inline constexpr unsigned kMappedLast = 8189;
inline constexpr unsigned kMappedPages = kMappedLast - kMappedFirst + 1;  // 32 MB - 8 KB
inline constexpr unsigned kFileIoRegister = 8191;                         // the page file I/O runs through
inline constexpr unsigned kFileIoSpare = 8190;
inline constexpr unsigned kSlaveFirst = 8192;
inline constexpr unsigned kSlavePages = 4096;  // 16 MB

// Map register words.
inline constexpr std::uint32_t kPageMask = 0xFFFFF000u;
inline constexpr std::uint32_t kInvalid = 0x1;
inline constexpr std::uint32_t kSwap = 0x2;
inline constexpr std::uint32_t kRemote = 0x8;  // set in every word that steers a page
inline constexpr std::uint32_t kFunctionVme = 2;
inline constexpr std::uint32_t kFunctionDualPort = 3;

// The word of one page: VME (or PC) page address, address modifier,
// function, byte swap.
constexpr std::uint32_t map_word(std::uint64_t page_address, std::uint32_t am, std::uint32_t function, bool swap) {
    return (static_cast<std::uint32_t>(page_address) & kPageMask) | (am & 0x3F) << 6 | (function & 3) << 4 | kRemote |
           (swap ? kSwap : 0);
}

class MapShadow {
public:
    MapShadow() { reset(); }

    // Every register invalid and unused.
    void reset();
    std::uint32_t word(unsigned index) const { return words_[index]; }
    unsigned users(unsigned index) const { return users_[index]; }

    // The first register of the first run of `words.size()` registers in
    // [first, last] each unused or holding exactly the word wanted there.
    std::optional<unsigned> find_run(unsigned first, unsigned last, std::span<const std::uint32_t> words) const;
    // Whether the run at `at` fits those words.
    bool fits(unsigned at, std::span<const std::uint32_t> words) const;
    // How many registers of the run already hold their word (the others
    // unused); none when one holds another word.
    std::optional<unsigned> shared_count(unsigned at, std::span<const std::uint32_t> words) const;

    // Takes the run: every register gets its word and one more user.  The
    // registers whose word changed are listed for the caller to write.
    std::vector<unsigned> take(unsigned at, std::span<const std::uint32_t> words);
    // Gives the run back: one user less each; a register without users is
    // marked invalid.  The registers that changed are listed.
    std::vector<unsigned> give_back(unsigned at, unsigned count);
    // A register's word without users (file I/O's pages).
    void set(unsigned index, std::uint32_t word) { words_[index] = word; }

    // Registers of [first, last] that have users.
    unsigned in_use(unsigned first, unsigned last) const;

private:
    std::array<std::uint32_t, kShadowed> words_{};
    std::array<std::uint32_t, kShadowed> users_{};
};

}  // namespace tarnwick::backends::bit3
