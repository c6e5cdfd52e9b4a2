#pragma once
// A claimed grant's pages mapped side by side, as the library maps them.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "driver/mapped/caller_mappings.h"

namespace tarnwick::mapped::testing {

struct GrantView {
    GrantView(const CallerMapping& grant, int prot) : offset(grant.offset) {
        const std::size_t page = 4096;
        size = grant.pages.size() * page;
        void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            error = errno;
            return;
        }
        base = static_cast<std::uint8_t*>(p);
        for (std::size_t i = 0; i < grant.pages.size(); ++i)
            if (::mmap(base + i * page, page, prot, MAP_SHARED | MAP_FIXED, grant.pages[i].get(), 0) == MAP_FAILED) {
                error = errno;
                ::munmap(base, size);
                base = nullptr;
                return;
            }
    }
    ~GrantView() {
        if (base) ::munmap(base, size);
    }
    GrantView(const GrantView&) = delete;
    GrantView& operator=(const GrantView&) = delete;

    // The granted memory's first byte.
    std::uint8_t* bytes() const { return base + offset; }
    std::uint8_t* base = nullptr;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    int error = 0;
};

}  // namespace tarnwick::mapped::testing
