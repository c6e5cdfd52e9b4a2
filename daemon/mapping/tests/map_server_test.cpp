// The mapping socket in-process with a real grant registry, reached by the
// library's client through the real socket.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/mapping/map_server.h"
#include "library/include/tarnwick.h"
#include "protocol/map_socket.h"
#include "sim/memory/shared_memory.h"

namespace tarnwick::daemon {
namespace {

using mapped::CallerMapping;
using mapped::CallerMappings;
using mapped::GrantOwner;
using platform::UniqueFd;
using OwnedFd = platform::UniqueFd;

// Read at run time, so the offsets below follow the machine's page size; the hexadecimal examples
// in these comments assume 4096.
const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Counts the entries of /proc/self/fd without "." and "..". The handle that opendir holds is
// itself listed, so the result is one more than what is open after the return; comparing two
// results cancels this out.
std::size_t open_fd_count() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// The permissions /proc/self/maps shows for the view holding `address`.
std::string view_permissions(const void* address) {
    // Walks the maps file until a line's half-open range lo-hi holds the address. The result looks
    // like "rw-s", where the last letter tells shared (s) from private (p). An empty string means
    // that nothing is mapped there, which is how a test sees that an unmap took effect. The
    // address is only compared, so a pointer to an unmapped view may be passed.
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && lo <= a && a < hi) return perms;
    }
    return "";
}

// Handed to CallerMappings as its peer check by the test that needs a refusal no matter whose
// token is claimed.
bool refuse_every_peer(const GrantOwner&, std::uint32_t, std::int32_t) { return false; }

// Has to stay the same formula as in patterned_memory. The index counts from the start of the
// file, not of the view, so tests add the grant's offset to it.
unsigned char pattern_at(std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); }

// Three pages of the machine's shared memory with a byte pattern, standing
// in for a window's memory.
std::unique_ptr<sim::SharedMemory> patterned_memory() {
    auto memory = std::make_unique<sim::SharedMemory>("window", 3 * kPage);
    for (std::size_t i = 0; i < memory->size(); ++i) memory->bytes()[i] = std::byte{pattern_at(i)};
    return memory;
}

// A file whose first bytes are a mapping record, as a mapped file's read
// returns it.
OwnedFd record_file(std::uint64_t token, std::size_t size = 32) {
    // A size below 32 leaves a truncated record, and more than 32 would read past the array.
    // Writing with pwrite keeps the file position at 0, so a reader that uses the descriptor's
    // position starts at the record's first byte.
    OwnedFd fd{::memfd_create("record", MFD_CLOEXEC)};
    std::array<std::byte, 32> bytes{};
    // The address, the width 8 and the bank 3 are expected back unchanged in the tarnwick_mapping
    // of the first test.
    mapwire::encode(mapwire::MapRecord{0, 0xFFFF800012340000ull, 8, 3, token}, bytes);
    EXPECT_EQ(::pwrite(fd.get(), bytes.data(), size, 0), static_cast<ssize_t>(size));
    return fd;
}

class MapServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/tw-mapsock-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ / "map.sock";
    }
    void TearDown() override {
        // The server goes first, while the directory holding its socket still exists.
        server_.reset();
        std::filesystem::remove_all(dir_);
    }

    // A failed assertion here marks the test as failed but returns only from this helper, so the
    // test body goes on.
    void start(std::size_t max_clients = 256) {
        server_ = std::make_unique<MapServer>(*mappings_);
        std::string error;
        ASSERT_TRUE(server_->start({path_, 0660, ::getgid(), max_clients}, error)) << error;
    }

    std::uint64_t grant(std::uint64_t offset, std::uint64_t length, bool read_only = false,
                        GrantOwner owner = {::getuid(), ::getpid()}) {
        // The pages are asked of the memory at the first claim.
        return mappings_->grant(CallerMapping{memory_.get(), offset, {}, offset % kPage, length, read_only, owner});
    }

    // Takes the whole path a program would: the token sits in a record file, and the library reads
    // it and asks the socket. Returns 0 or a negative errno value.
    int map(std::uint64_t token, tarnwick_mapping& out) {
        const OwnedFd file = record_file(token);
        return tarnwick_map_file_at(file.get(), path_.c_str(), &out);
    }

    // Open descriptors once the server has let go of every client (its
    // side of a connection lives in this process too).
    std::size_t settled_fd_count() {
        // The wait is bounded, so a client the server never lets go of cannot hang the test; after
        // five seconds the count is returned as it is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server_->client_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return open_fd_count();
    }

    // Connects without the library, for tests that send odd requests or none. SOCK_SEQPACKET keeps
    // record boundaries, so one send is one request. connect can succeed while the connection
    // still waits in the listen queue, so a return from here does not mean the server has accepted
    // it.
    OwnedFd raw_client() {
        OwnedFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
        return fd;
    }

    std::filesystem::path dir_, path_;
    std::unique_ptr<sim::SharedMemory> memory_ = patterned_memory();
    std::unique_ptr<CallerMappings> mappings_ = std::make_unique<CallerMappings>();
    std::unique_ptr<MapServer> server_;
};

TEST_F(MapServerTest, TheOpenerMapsItsGrantAndSharesTheBytes) {
    start();
    // The memory starts inside the second page: the view is page-aligned and
    // the address carries the start's offset in its page.
    const std::uint64_t start = kPage + 0x30;
    const std::uint64_t token = grant(start, 0x200);
    // The first claim gives the pages files of their own in the memory
    // (descriptors of this process too); count from there.
    ASSERT_TRUE(mappings_->claim(token, ::getuid(), ::getpid()));
    const std::size_t fds_before = settled_fd_count();

    tarnwick_mapping m{};
    ASSERT_EQ(map(token, m), 0);
    ASSERT_NE(m.address, nullptr);
    EXPECT_EQ(m.length, 0x200u);
    EXPECT_EQ(m.read_only, 0u);
    EXPECT_EQ(m.data_width, 8u);
    EXPECT_EQ(m.bank, 3u);
    EXPECT_EQ(m.system_address, 0xFFFF800012340000ull);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.address) % kPage, 0x30u);
    EXPECT_EQ(settled_fd_count(), fds_before) << "a received descriptor stays open";

    auto* bytes = static_cast<unsigned char*>(m.address);
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{0x1FF}})
        EXPECT_EQ(bytes[i], pattern_at(start + i)) << i;
    EXPECT_EQ(view_permissions(m.address), "rw-s");

    // A store through the view reaches the window's memory.
    bytes[0x10] = 0xA5;
    EXPECT_EQ(memory_->bytes()[start + 0x10], std::byte{0xA5});

    ASSERT_EQ(tarnwick_unmap(&m), 0);
    EXPECT_EQ(m.address, nullptr);
    EXPECT_EQ(view_permissions(bytes), "");
    EXPECT_EQ(tarnwick_unmap(&m), 0) << "a clear mapping is left alone";
}

TEST_F(MapServerTest, TheSocketPathComesFromTheEnvironment) {
    start();
    const std::uint64_t token = grant(0, kPage);
    const OwnedFd file = record_file(token);
    // The environment belongs to the whole process, so the variable is removed again at the end
    // for the tests that follow.
    ASSERT_EQ(::setenv(TARNWICK_MAP_SOCKET_ENV, path_.c_str(), 1), 0);
    tarnwick_mapping m{};
    EXPECT_EQ(tarnwick_map_file(file.get(), &m), 0);
    tarnwick_unmap(&m);
    // The token is still valid, so the error can only come from the path. It also shows that the
    // variable is looked up anew for each call.
    ASSERT_EQ(::setenv(TARNWICK_MAP_SOCKET_ENV, (dir_ / "elsewhere.sock").c_str(), 1), 0);
    EXPECT_EQ(tarnwick_map_token(token, &m), -ENOENT);
    ::unsetenv(TARNWICK_MAP_SOCKET_ENV);
}

TEST_F(MapServerTest, AReadOnlyGrantIsMappedWithoutWriteAccess) {
    start();
    tarnwick_mapping m{};
    ASSERT_EQ(map(grant(0, kPage, true), m), 0);
    EXPECT_EQ(m.read_only, 1u);
    // No w in the second place: the kernel itself keeps the program from storing, not just the
    // read_only field.
    EXPECT_EQ(view_permissions(m.address), "r--s");
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[5], pattern_at(5));
    tarnwick_unmap(&m);
}

TEST_F(MapServerTest, RefusalsLeaveNothingMappedOrOpen) {
    start();
    const std::uint64_t revoked = grant(0, kPage);
    mappings_->revoke(revoked);
    const std::uint64_t live = grant(0, kPage);
    // This owner and the next each differ from the client in exactly one field, the user or the
    // process, so each case proves that its field is compared.
    const std::uint64_t other_user = grant(0, kPage, false, {::getuid() + 1, ::getpid()});
    const std::uint64_t other_process = grant(0, kPage, false, {::getuid(), ::getppid()});
    // Unknown, revoked and foreign tokens all give -EACCES, so a caller cannot tell from the error
    // whether a token exists. Token 0 means that the record has no grant and gives -ENXIO.
    struct Case {
        const char* what;
        std::uint64_t token;
        int want;
    } cases[] = {
        {"a token nobody granted", live ^ 0x5A5A5A5A5A5A5A5Aull, -EACCES},
        {"a revoked token", revoked, -EACCES},
        {"a grant of another user", other_user, -EACCES},
        {"a grant of another process", other_process, -EACCES},
        {"a record without a grant", 0, -ENXIO},
    };
    for (const Case& c : cases) {
        // Counted anew for each case, so a leak is reported against the case that caused it.
        const std::size_t fds_before = settled_fd_count();
        tarnwick_mapping m{};
        m.bank = 77;  // untouched on failure
        EXPECT_EQ(map(c.token, m), c.want) << c.what;
        EXPECT_EQ(m.address, nullptr) << c.what;
        EXPECT_EQ(m.bank, 77u) << c.what;
        EXPECT_EQ(settled_fd_count(), fds_before) << c.what;
    }

    // A short record is not a mapped file's, and a missing socket is said so.
    tarnwick_mapping m{};
    const OwnedFd short_record = record_file(live, 16);
    EXPECT_EQ(tarnwick_map_file_at(short_record.get(), path_.c_str(), &m), -EINVAL);
    const OwnedFd good = record_file(live);
    EXPECT_EQ(tarnwick_map_file_at(good.get(), (dir_ / "none.sock").c_str(), &m), -ENOENT);
    EXPECT_EQ(tarnwick_map_file_at(good.get(), path_.c_str(), nullptr), -EINVAL);
    EXPECT_EQ(tarnwick_map_file_at(-1, path_.c_str(), &m), -EBADF);
    EXPECT_EQ(m.address, nullptr);
}

TEST_F(MapServerTest, ASlaveFileCarriesItsTokenBehindTheAssignments) {
    start();
    // Starts at the third page, so the bytes expected below are pattern_at(2 * kPage + i).
    const std::uint64_t token = grant(2 * kPage, 0x80);
    // Builds the 40-byte record of a slave file, eight bytes longer than a mapped file's 32, with
    // the token given last.
    auto slave_record = [](std::uint64_t t) {
        OwnedFd fd{::memfd_create("slave", MFD_CLOEXEC)};
        std::array<std::byte, 40> bytes{};
        mapwire::encode(mapwire::SlaveAssignments{0, 0x40010, 0x40000, 0x40FFF, t}, bytes);
        EXPECT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), 0), 40);
        return fd;
    };
    const OwnedFd file = slave_record(token);
    tarnwick_slave_assignments a{};
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_slave_file_at(file.get(), path_.c_str(), &a, &m), 0);
    EXPECT_EQ(a.vme_user_offset, 0x40010u);
    EXPECT_EQ(a.vme_low, 0x40000u);
    EXPECT_EQ(a.vme_high, 0x40FFFu);
    EXPECT_EQ(a.caller_mapping, token);
    EXPECT_EQ(m.length, 0x80u);
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[3], pattern_at(2 * kPage + 3));
    tarnwick_unmap(&m);

    // The read happens once, so the caller has the assignments even when
    // there is nothing to map.
    const OwnedFd no_grant = slave_record(0);
    // Cleared so that the vme_high seen below must come from the failing call and not from the
    // earlier one.
    a = {};
    EXPECT_EQ(tarnwick_map_slave_file_at(no_grant.get(), path_.c_str(), &a, &m), -ENXIO);
    EXPECT_EQ(a.vme_high, 0x40FFFu);
    // A mapped file's 32-byte record is not a slave file's.
    const OwnedFd mapped_record = record_file(token);
    EXPECT_EQ(tarnwick_map_slave_file_at(mapped_record.get(), path_.c_str(), nullptr, &m), -EINVAL);
    EXPECT_EQ(m.address, nullptr);

    // A token the program read itself.
    ASSERT_EQ(tarnwick_map_token_at(token, path_.c_str(), &m), 0);
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[0], pattern_at(2 * kPage));
    tarnwick_unmap(&m);
}

TEST_F(MapServerTest, APeerCheckThatRefusesWinsOverAValidToken) {
    // The socket asks the registry with the credentials it saw; a check that
    // refuses them refuses the claim even for the opener's own token.
    mappings_ = std::make_unique<CallerMappings>(&refuse_every_peer);
    // Has to come after the registry is replaced: the server works on the object that mappings_
    // points to at this moment.
    start();
    tarnwick_mapping m{};
    EXPECT_EQ(map(grant(0, kPage), m), -EACCES);
    EXPECT_EQ(m.address, nullptr);
}

TEST_F(MapServerTest, MalformedRequestsGetAnErrorAndTheConnectionStaysUsable) {
    start();
    const std::uint64_t token = grant(0, kPage);
    std::array<std::byte, 16> good{};
    mapwire::encode(mapwire::Request{mapwire::kCommandClaim, mapwire::kVersion, token}, good);
    auto altered = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::byte> r(good.begin(), good.end());
        r[at] = std::byte{value};
        return r;
    };
    struct Case {
        const char* what;
        std::vector<std::byte> record;
        std::uint32_t status;
    } cases[] = {
        {"an empty record", {}, EINVAL},
        {"half a request", {good.begin(), good.begin() + 8}, EINVAL},
        {"one byte too many",
         [&] {
             std::vector<std::byte> r(good.begin(), good.end());
             r.push_back({});
             return r;
         }(),
         EINVAL},
        {"a far too long record", std::vector<std::byte>(4096, std::byte{1}), EINVAL},
        {"another version", altered(2, 9), EPROTONOSUPPORT},
        {"an unknown command", altered(0, 7), EINVAL},
        {"a reserved field in use", altered(5, 1), EINVAL},
    };
    const OwnedFd sock = raw_client();
    auto exchange = [&](std::span<const std::byte> request, int& fd_count) {
        EXPECT_EQ(::send(sock.get(), request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        std::array<std::byte, 64> in{};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 4)> control{};
        iovec iov{in.data(), in.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        const ssize_t n = ::recvmsg(sock.get(), &msg, MSG_CMSG_CLOEXEC);
        fd_count = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const std::size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < k; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                ::close(fd);
                ++fd_count;
            }
        }
        EXPECT_EQ(n, static_cast<ssize_t>(mapwire::kReplySize));
        return mapwire::decode_reply(std::span(in).first(n > 0 ? static_cast<std::size_t>(n) : 0));
    };
    for (const Case& c : cases) {
        int fds = -1;
        const auto reply = exchange(c.record, fds);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_EQ(fds, 0) << c.what;
    }
    // The same connection is still served: the reply, then its page.
    int fds = -1;
    const auto reply = exchange(good, fds);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0u);
    EXPECT_EQ(reply->length, kPage);
    EXPECT_EQ(reply->pages, 1u);
    EXPECT_EQ(fds, 0);
    std::array<std::byte, 16> page{};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    iovec iov{page.data(), page.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    EXPECT_EQ(::recvmsg(sock.get(), &msg, MSG_CMSG_CLOEXEC), static_cast<ssize_t>(mapwire::kPageRecordSize));
    const cmsghdr* c = CMSG_FIRSTHDR(&msg);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_type, SCM_RIGHTS);
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    ::close(fd);
}

// The credentials come with every record: a connection that another process
// holds (inherited, or passed on) speaks for that process, not for the one
// that connected.
TEST_F(MapServerTest, AConnectionInAnotherProcessSpeaksForThatProcess) {
    start();
    const std::uint64_t token = grant(0, kPage);
    const OwnedFd sock = raw_client();
    std::array<std::byte, 16> request{};
    mapwire::encode(mapwire::Request{mapwire::kCommandClaim, mapwire::kVersion, token}, request);
    auto status_of_claim = [&] {
        if (::send(sock.get(), request.data(), request.size(), 0) != 16) return -1;
        std::array<std::byte, mapwire::kReplySize> reply{};
        if (::recv(sock.get(), reply.data(), reply.size(), 0) != static_cast<ssize_t>(reply.size())) return -1;
        return static_cast<int>(mapwire::decode_reply(reply)->status);
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(status_of_claim() == EACCES ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was answered as the parent";
    // The connector itself is answered on the same connection.
    EXPECT_EQ(status_of_claim(), 0);
}

TEST_F(MapServerTest, SilentAndBrokenClientsDoNotHoldUpOthers) {
    start();
    const std::uint64_t token = grant(0, kPage);
    std::vector<OwnedFd> silent;
    // These connect and never send. A server that waited for one client's request before turning
    // to the next would never get to the map call below.
    for (int i = 0; i < 8; ++i) silent.push_back(raw_client());
    // One sends half a request and never reads the answer.
    const OwnedFd half = raw_client();
    const std::byte part[5] = {};
    ASSERT_EQ(::send(half.get(), part, sizeof part, 0), 5);

    tarnwick_mapping m{};
    ASSERT_EQ(map(token, m), 0);
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[9], pattern_at(9));
    tarnwick_unmap(&m);
}

TEST_F(MapServerTest, ManyClientsAtOnceAllGetTheirMemory) {
    start();
    constexpr int kThreads = 8, kRounds = 25;
    // All threads use one token: a claim does not use the grant up. The expected total is 8 * 25 =
    // 200.
    const std::uint64_t token = grant(kPage, kPage);
    std::atomic<int> mapped_ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                tarnwick_mapping m{};
                // The grant starts one page in, so byte 1 of the view is byte kPage + 1 of the
                // file. If map fails, m stays clear and the unmap below does nothing.
                if (map(token, m) == 0 && static_cast<unsigned char*>(m.address)[1] == pattern_at(kPage + 1))
                    ++mapped_ok;
                tarnwick_unmap(&m);
            }
        });
    // The threads refer to local variables, so they must finish before the test returns.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mapped_ok.load(), kThreads * kRounds);
}

TEST_F(MapServerTest, AFullClientTableDropsTheLongestIdleClient) {
    // Three idle clients fill the table; the connection made by map is the fourth and forces one
    // out.
    start(3);
    std::vector<OwnedFd> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(raw_client());
    tarnwick_mapping m{};
    ASSERT_EQ(map(grant(0, kPage), m), 0);
    tarnwick_unmap(&m);
    // The first idle client made room: it sees the end of its connection.
    char byte;
    // 0 is an orderly end of the connection. The call blocks until the server closes it.
    EXPECT_EQ(::recv(idle[0].get(), &byte, 1, 0), 0);
    // An upper bound only, since the server may not yet have noticed that map's client has gone.
    EXPECT_LE(server_->client_count(), 3u);
}

TEST_F(MapServerTest, OutOfDescriptorsTheLongestIdleClientMakesRoom) {
    start();
    std::vector<OwnedFd> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(raw_client());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_->client_count() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(server_->client_count(), 3u);

    // Room for one more descriptor in the whole process: the new client's
    // socket takes it, so the server's accept finds none.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = open_fd_count();  // which counts its own directory handle
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const OwnedFd late = raw_client();
    // Bounded, so that a server that never makes room fails the test.
    const timeval limit{5, 0};
    ::setsockopt(idle[0].get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const ssize_t n = ::recv(idle[0].get(), &byte, 1, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(n, 0) << "the longest idle client is closed";

    // The late client was taken in and is served.
    std::array<std::byte, 16> request{};
    mapwire::encode(mapwire::Request{mapwire::kCommandClaim, mapwire::kVersion, grant(0, kPage)}, request);
    ASSERT_EQ(::send(late.get(), request.data(), request.size(), 0), 16);
    std::array<std::byte, mapwire::kReplySize> reply{};
    EXPECT_EQ(::recv(late.get(), reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(mapwire::decode_reply(reply)->status, 0u);
}

TEST_F(MapServerTest, StopClosesClientsAndRemovesTheSocket) {
    start();
    std::vector<OwnedFd> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(raw_client());
    const std::byte part[3] = {};
    ASSERT_EQ(::send(clients[0].get(), part, sizeof part, 0), 3);
    server_->stop();
    EXPECT_FALSE(server_->running());
    // symlink_status looks at the path itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
    // Queued answers are read until the end of each connection, which must be a close or a reset
    // and not some other error.
    for (const OwnedFd& c : clients) {
        std::array<std::byte, 32> in{};
        ssize_t n;
        // The half-request client's answer may still be queued before the
        // end; a connection still waiting to be accepted is reset instead.
        while ((n = ::recv(c.get(), in.data(), in.size(), 0)) > 0) {
        }
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
    }
    server_->stop();  // idempotent

    // It starts again at the same path.
    std::string error;
    ASSERT_TRUE(server_->start({path_, 0660, std::nullopt}, error)) << error;
    tarnwick_mapping m{};
    EXPECT_EQ(map(grant(0, kPage), m), 0);
    tarnwick_unmap(&m);
}

TEST_F(MapServerTest, TheSocketFileHasTheMountsModeAndGroup) {
    server_ = std::make_unique<MapServer>(*mappings_);
    std::string error;
    ASSERT_TRUE(server_->start({path_, 0640, ::getgid()}, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, ::getgid());
    EXPECT_FALSE(std::filesystem::exists(path_.string() + ".new"));
}

TEST_F(MapServerTest, OnlyAStaleSocketIsReplaced) {
    std::string error;
    // A socket nobody listens on (a daemon that died) is replaced.
    {
        // Closing a bound socket does not remove its file, so leaving this block creates just the
        // stale entry needed.
        OwnedFd dead{::socket(AF_UNIX, SOCK_SEQPACKET, 0)};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        ASSERT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    start();
    tarnwick_mapping m{};
    ASSERT_EQ(map(grant(0, kPage), m), 0);
    tarnwick_unmap(&m);

    // A live server's socket is not taken over.
    MapServer second(*mappings_);
    EXPECT_FALSE(second.start({path_, 0660, std::nullopt}, error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // Goes through the path again, so it also proves that the refused start did not remove or
    // replace the socket file.
    EXPECT_EQ(map(grant(0, kPage), m), 0) << "the first server still answers";
    tarnwick_unmap(&m);
    server_->stop();

    // Neither is anything that is not a socket: a file, or a link to one.
    const std::filesystem::path file = dir_ / "precious";
    // The content is read back at the end, to show that neither the file nor the target of the
    // link was written to.
    std::ofstream(file) << "keep";
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a regular file", [&] { std::filesystem::copy_file(file, path_); }},
        {"a symbolic link", [&] { std::filesystem::create_symlink(file, path_); }},
    };
    for (const Case& c : cases) {
        // Clears the entry of the previous case. In the first round the path is already free after
        // stop, and removing a missing path is no error.
        std::filesystem::remove(path_);
        c.make();
        MapServer refused(*mappings_);
        EXPECT_FALSE(refused.start({path_, 0660, std::nullopt}, error)) << c.what;
        EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path_))) << c.what;
    }
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(MapServerTest, AFailedBankSwitchLeavesTheMappingAsItWas) {
    start();
    tarnwick_mapping m{};
    ASSERT_EQ(map(grant(0, kPage), m), 0);
    const tarnwick_mapping before = m;
    // A file that is not a mapped file refuses the control.
    const OwnedFd plain = record_file(1);
    EXPECT_EQ(tarnwick_select_bank_at(plain.get(), 1, path_.c_str(), &m), -ENOTTY);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    // Equal fields do not prove that the view still exists; reading through it does.
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[2], pattern_at(2));
    tarnwick_unmap(&m);
}

}  // namespace
}  // namespace tarnwick::daemon
