// A few words that one writer at a time publishes and any thread reads
// without a lock (a sequence lock).  Readers retry while a write is in
// progress or when one happened while they read, so a reader sees every
// word of one publication.  Writers serialise among themselves (they hold a
// lock of their owner's); every word is an atomic, so nothing races.
//
// Used for small caches on per-access paths (a mapping's resolved entry, a
// bridge image's decoded route) that change rarely and are read on every
// access.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarnwick::sim {

template <size_t N>
class SeqWords {
public:
    using Words = std::array<uint64_t, N>;

    Words read() const {
        for (;;) {
            const uint64_t before = seq_.load(std::memory_order_acquire);
            if (before & 1) continue;  // a write is in progress
            Words out;
            // Acquire loads: none of them moves below the check that follows.
            for (size_t i = 0; i < N; ++i) out[i] = words_[i].load(std::memory_order_acquire);
            if (seq_.load(std::memory_order_relaxed) == before) return out;
        }
    }

    // The caller holds the lock that serialises writers.
    void write(const Words& w) {
        const uint64_t s = seq_.load(std::memory_order_relaxed);
        seq_.store(s + 1, std::memory_order_relaxed);
        // Release stores: a reader that sees any new word also sees the odd
        // sequence number stored before it.
        for (size_t i = 0; i < N; ++i) words_[i].store(w[i], std::memory_order_release);
        seq_.store(s + 2, std::memory_order_release);
    }

private:
    std::atomic<uint64_t> seq_{0};
    std::array<std::atomic<uint64_t>, N> words_{};
};

}  // namespace tarnwick::sim
