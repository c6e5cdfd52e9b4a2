// Grants of memory to user-mode openers: only the opening process gets the
// pages, revoked tokens name nothing.

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "driver/mapped/caller_mappings.h"

namespace tarnwick::mapped {
namespace {

CallerMapping memory_of(std::uint32_t uid, std::int32_t pid) {
    CallerMapping m;
    m.pages.emplace_back(::memfd_create("grant-test", MFD_CLOEXEC));
    EXPECT_TRUE(m.pages[0]);
    EXPECT_EQ(::ftruncate(m.pages[0].get(), 4096), 0);
    m.offset = 0x10;
    m.length = 0x20;
    m.owner = {uid, pid};
    return m;
}

TEST(CallerMappings, OnlyTheOpeningProcessClaimsItsGrant) {
    CallerMappings grants;
    const std::uint32_t uid = ::getuid();
    const std::int32_t pid = ::getpid();
    struct stat granted {};
    CallerMapping m = memory_of(uid, pid);
    ASSERT_EQ(::fstat(m.pages[0].get(), &granted), 0);
    const std::uint64_t token = grants.grant(std::move(m));
    EXPECT_NE(token, 0u);

    auto got = grants.claim(token, uid, pid);
    ASSERT_TRUE(got);
    struct stat claimed {};
    ASSERT_EQ(got->pages.size(), 1u);
    ASSERT_EQ(::fstat(got->pages[0].get(), &claimed), 0);
    EXPECT_EQ(claimed.st_ino, granted.st_ino);  // the same memory
    EXPECT_EQ(got->offset, 0x10u);
    EXPECT_EQ(got->length, 0x20u);
    EXPECT_TRUE(grants.claim(token, uid, pid));  // claimed again, as often as asked

    EXPECT_FALSE(grants.claim(token, uid + 1, pid));       // another user
    EXPECT_FALSE(grants.claim(token, uid, pid + 100000));  // another process
    EXPECT_FALSE(grants.claim(token ^ 1, uid, pid));       // another token
    grants.revoke(token);
    EXPECT_FALSE(grants.claim(token, uid, pid));
    EXPECT_EQ(grants.size(), 0u);
    // A claim being handed over keeps its pages after the revoke.
    EXPECT_EQ(::fstat(got->pages[0].get(), &claimed), 0);
}

// The file system names the calling thread; its process is the peer.
TEST(CallerMappings, AThreadOfThePeerProcessOwnsForIt) {
    std::promise<std::int32_t> tid;
    std::promise<void> done;
    std::thread t([&] {
        tid.set_value(static_cast<std::int32_t>(::syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const std::int32_t thread_id = tid.get_future().get();
    EXPECT_TRUE(owner_is_peer({::getuid(), thread_id}, ::getuid(), ::getpid()));
    EXPECT_FALSE(owner_is_peer({::getuid(), thread_id}, ::getuid() + 1, ::getpid()));
    EXPECT_FALSE(owner_is_peer({::getuid(), 0}, ::getuid(), ::getpid()));
    done.set_value();
    t.join();
}

// A grant made for a thread stays the process's after the thread ended.
TEST(CallerMappings, AGrantOutlivesTheThreadThatOpened) {
    CallerMappings grants;
    std::uint64_t token = 0;
    std::thread t(
        [&] { token = grants.grant(memory_of(::getuid(), static_cast<std::int32_t>(::syscall(SYS_gettid)))); });
    t.join();
    EXPECT_TRUE(grants.claim(token, ::getuid(), ::getpid()));
    EXPECT_FALSE(grants.claim(token, ::getuid(), ::getpid() + 100000));
}

}  // namespace
}  // namespace tarnwick::mapped
