// Grants of memory to user-mode openers: only the opening process gets the
// descriptor, revoked tokens name nothing, every claim is its own
// descriptor of the same memory.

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
    m.fd = OwnedFd{::memfd_create("grant-test", MFD_CLOEXEC)};
    EXPECT_TRUE(m.fd);
    EXPECT_EQ(::ftruncate(m.fd.get(), 8192), 0);
    m.fd_offset = 4096;
    m.length = 4096;
    m.owner = {uid, pid};
    return m;
}

TEST(CallerMappings, OnlyTheOpeningProcessClaimsItsGrant) {
    CallerMappings grants;
    const std::uint32_t uid = ::getuid();
    const std::int32_t pid = ::getpid();
    struct stat granted {};
    CallerMapping m = memory_of(uid, pid);
    ASSERT_EQ(::fstat(m.fd.get(), &granted), 0);
    const std::uint64_t token = grants.grant(std::move(m));
    EXPECT_NE(token, 0u);

    auto got = grants.claim(token, uid, pid);
    ASSERT_TRUE(got);
    struct stat claimed {};
    ASSERT_EQ(::fstat(got->fd.get(), &claimed), 0);
    EXPECT_EQ(claimed.st_ino, granted.st_ino);  // the same memory
    EXPECT_EQ(got->fd_offset, 4096u);
    EXPECT_EQ(got->length, 4096u);
    auto again = grants.claim(token, uid, pid);
    ASSERT_TRUE(again);
    EXPECT_NE(again->fd.get(), got->fd.get());  // each claim owns its descriptor

    EXPECT_FALSE(grants.claim(token, uid + 1, pid));     // another user
    EXPECT_FALSE(grants.claim(token, uid, pid + 100000));  // another process
    EXPECT_FALSE(grants.claim(token ^ 1, uid, pid));     // another token
    grants.revoke(token);
    EXPECT_FALSE(grants.claim(token, uid, pid));
    EXPECT_EQ(grants.size(), 0u);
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
    std::thread t([&] {
        token = grants.grant(memory_of(::getuid(), static_cast<std::int32_t>(::syscall(SYS_gettid))));
    });
    t.join();
    EXPECT_TRUE(grants.claim(token, ::getuid(), ::getpid()));
    EXPECT_FALSE(grants.claim(token, ::getuid(), ::getpid() + 100000));
}

}  // namespace
}  // namespace tarnwick::mapped
