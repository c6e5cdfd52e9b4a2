// The machine's shared memory: pages handed out one file each, moved to
// their files without losing a store, and withdrawn from old holders.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/memory/shared_memory.h"

namespace tarnwick::sim {
namespace {

constexpr uint64_t kPage = 4096;

std::byte* map_page(const platform::UniqueFd& fd, int prot = PROT_READ | PROT_WRITE) {
    void* p = ::mmap(nullptr, kPage, prot, MAP_SHARED, fd.get(), 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
}

TEST(SharedMemory, ARangeIsHandedOverAsTheFilesOfItsPagesOnly) {
    SharedMemory memory("test", 8 * kPage);
    struct Case {
        uint64_t offset, length, first, pages;
    };
    const Case cases[] = {
        {2 * kPage + 0x10, 4, 2, 1},       // four bytes: their page
        {3 * kPage - 1, 2, 2, 2},          // two bytes across a boundary
        {0, 8 * kPage, 0, 8},              // the whole memory
        {7 * kPage + kPage - 1, 1, 7, 1},  // the last byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        auto pages = memory.share(c.offset, c.length, false);
        ASSERT_TRUE(pages.has_value());
        ASSERT_EQ(pages->size(), c.pages);
        for (uint64_t i = 0; i < c.pages; ++i) {
            struct stat st {};
            ASSERT_EQ(::fstat((*pages)[i].get(), &st), 0);
            EXPECT_EQ(static_cast<uint64_t>(st.st_size), kPage);
            // Both ways: the machine's bytes and the holder's view are one.
            std::byte* view = map_page((*pages)[i]);
            ASSERT_NE(view, nullptr);
            const uint64_t at = (c.first + i) * kPage;
            memory.bytes()[at + 3] = std::byte{static_cast<unsigned char>(c.first + i + 1)};
            EXPECT_EQ(view[3], memory.bytes()[at + 3]);
            view[4] = std::byte{0xEE};
            EXPECT_EQ(memory.bytes()[at + 4], std::byte{0xEE});
            // Beyond its page the file backs nothing.
            EXPECT_EQ(::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, (*pages)[i].get(), kPage) == MAP_FAILED ||
                          ::pread((*pages)[i].get(), view, 1, kPage) == 0,
                      true);
            ::munmap(view, kPage);
        }
    }
    // Nothing outside the memory, nothing empty.
    EXPECT_FALSE(memory.share(8 * kPage, 1, false).has_value());
    EXPECT_FALSE(memory.share(7 * kPage, 2 * kPage, false).has_value());
    EXPECT_FALSE(memory.share(0, 0, false).has_value());
    EXPECT_EQ(memory.own_file_pages(), 8u);
}

TEST(SharedMemory, MovingPagesToTheirFilesKeepsTheirBytes) {
    SharedMemory memory("test", 4 * kPage, 0x5A);
    for (uint64_t i = 0; i < memory.size(); ++i) memory.bytes()[i] = std::byte{static_cast<unsigned char>(i * 13)};
    std::byte* const before = memory.data();
    ASSERT_TRUE(memory.pin(kPage + 100, 2 * kPage));
    EXPECT_EQ(memory.own_file_pages(), 3u);  // pages 1 to 3
    EXPECT_EQ(memory.data(), before) << "the host address stays";
    for (uint64_t i = 0; i < memory.size(); ++i)
        ASSERT_EQ(memory.bytes()[i], std::byte{static_cast<unsigned char>(i * 13)}) << i;
}

// Stores of the machine's writers racing the moves.  The writer counts up a
// word in every page and checks before each store that the word still holds
// its last store: a store that went to a page's old file shows as the word
// going back to what the move copied.
TEST(SharedMemory, NoStoreIsLostWhilePagesMove) {
    constexpr uint64_t kPages = 64;
    SharedMemory memory("test", kPages * kPage);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> rounds{0}, lost{0};
    std::thread writer([&] {
        std::vector<uint32_t> last(kPages, 0);
        while (!done.load()) {
            for (uint64_t p = 0; p < kPages; ++p) {
                const auto w = memory.writing();
                uint32_t now = 0;
                std::memcpy(&now, memory.data() + p * kPage, 4);
                if (now != last[p]) lost.fetch_add(1);
                ++last[p];
                std::memcpy(memory.data() + p * kPage, &last[p], 4);
            }
            rounds.fetch_add(1);
        }
    });
    while (rounds.load() < 10) std::this_thread::yield();
    for (uint64_t p = 0; p < kPages; ++p) ASSERT_TRUE(memory.pin(p * kPage, 1));
    done = true;
    writer.join();
    EXPECT_EQ(lost.load(), 0u);
}

TEST(SharedMemory, ReadOnlyPagesRefuseWritingAndNobodyCanCutThem) {
    SharedMemory memory("test", 2 * kPage);
    auto pages = memory.share(0, kPage, true);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(map_page((*pages)[0]), nullptr);
    EXPECT_EQ(errno, EACCES);
    std::byte* view = map_page((*pages)[0], PROT_READ);
    ASSERT_NE(view, nullptr);
    EXPECT_NE(::mprotect(view, kPage, PROT_READ | PROT_WRITE), 0);
    ::munmap(view, kPage);
    auto writable = memory.share(0, kPage, false);
    ASSERT_TRUE(writable.has_value());
    EXPECT_NE(::ftruncate((*writable)[0].get(), 0), 0) << "a holder cannot cut the page under the machine";
    EXPECT_NE(::ftruncate((*writable)[0].get(), 2 * kPage), 0);
}

// Another user holding a read-only page cannot open it anew for writing
// (through /proc), as it could a file anyone may open.
TEST(SharedMemory, AnotherUserCannotReopenAReadOnlyPageForWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    SharedMemory memory("test", kPage);
    auto pages = memory.share(0, kPage, true);
    ASSERT_TRUE(pages.has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const std::string again = "/proc/self/fd/" + std::to_string((*pages)[0].get());
        ::_exit(::open(again.c_str(), O_RDWR) < 0 && errno == EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SharedMemory, WithdrawnPagesNoLongerReachTheirOldHolders) {
    SharedMemory memory("test", 3 * kPage);
    auto pages = memory.share(0, 3 * kPage, false);
    ASSERT_TRUE(pages.has_value());
    std::vector<std::byte*> old;
    for (const auto& fd : *pages) old.push_back(map_page(fd));
    memory.bytes()[kPage + 1] = std::byte{0x11};
    // Pages 0 and 1 are given back; page 2 is only partly in the range.
    memory.withdraw(0, 2 * kPage + 10);
    EXPECT_EQ(memory.bytes()[kPage + 1], std::byte{0x11}) << "the machine keeps the bytes";
    memory.bytes()[1] = std::byte{0x22};
    memory.bytes()[kPage + 2] = std::byte{0x33};
    memory.bytes()[2 * kPage + 3] = std::byte{0x44};
    EXPECT_NE(old[0][1], std::byte{0x22});
    EXPECT_NE(old[1][2], std::byte{0x33});
    EXPECT_EQ(old[2][3], std::byte{0x44}) << "a page partly outside the range stays its holders'";
    // The new files are what is handed out now.
    auto fresh = memory.share(kPage, 1, false);
    ASSERT_TRUE(fresh.has_value());
    std::byte* view = map_page((*fresh)[0]);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[2], std::byte{0x33});
    ::munmap(view, kPage);
    for (std::byte* p : old) ::munmap(p, kPage);
}

}  // namespace
}  // namespace tarnwick::sim
