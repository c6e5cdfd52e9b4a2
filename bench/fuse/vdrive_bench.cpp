// The V drive on the built-in chassis, with the real driver, next to an
// empty FUSE file system of our own (bench/fuse/empty_fs.h, one session
// thread), and event completion next to a Unix socket round trip.  Each
// pair runs in turns inside one round, so both see the same machine load;
// every round prints its figures and ratios, and the last line of each pair
// gives the range over the rounds.
//
//   vdrive_bench [rounds [pair]]   rounds default 5; pair: reads, opens, threads
//                                  or events (default all); run it under
//                                  taskset -c N for one core
//
// Pairs:
//   read 1 MB      pread of a binary A32 D32 master file of 1 MB against
//                  pread of 1 MB of the empty file system (throughput ratio)
//   open+close     open and close of a master file against the same on the
//                  empty file system, of a name it looks up at every open
//                  and of one the kernel caches; once as the only open file,
//                  once beside another open file
//   4-byte reads   1, 4 and 16 threads, each with its own open, reading 4
//                  bytes in a loop: reads per second on each side
//   events         an event read that times out (100 us), its lateness over
//                  the due time (less the round trip of a read that times
//                  out at once), and one completed by an interrupt (raised
//                  in-process on the chassis: raise to the reader's return)
//                  against a one-byte round trip over a Unix socket pair

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/fuse/empty_fs.h"
#include "daemon/host.h"
#include "driver/events/event_files.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct World {
    std::filesystem::path dir;
    bench::EmptyFs empty;
    std::unique_ptr<daemon::Host> host;

    World() {
        dir = std::filesystem::temp_directory_path() / ("tw_vdrive_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string error;
        if (!empty.start(dir / "empty", error)) throw std::runtime_error(error);
        daemon::Options options;
        options.state_dir = dir / "state";
        options.vdrive = dir / "V";
        host = std::make_unique<daemon::Host>(options);
        if (!host->start(error)) throw std::runtime_error(error);
    }
    ~World() {
        host.reset();
        empty.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path v(const std::string& service, const std::string& name) const {
        return dir / "V" / service / name;
    }
    std::filesystem::path e(const char* name) const { return dir / "empty" / name; }
};

int open_or_die(const std::filesystem::path& p, int flags = O_RDONLY) {
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + p.string() + ": " + std::strerror(errno));
    return fd;
}

// Mean time of `count` calls of fn.
double mean_us(int count, const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) fn();
    return micros(Clock::now() - t0) / count;
}

// Ranges over the rounds.
struct Range {
    double lo = 1e300, hi = -1e300;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    std::string text(const char* format = "%.2f") const {
        char a[32], b[32];
        std::snprintf(a, sizeof a, format, lo);
        std::snprintf(b, sizeof b, format, hi);
        return std::string(a) + "-" + b;
    }
};

void read_or_die(int fd, std::vector<char>& buffer, std::size_t n) {
    if (::pread(fd, buffer.data(), n, 0) != static_cast<ssize_t>(n)) throw std::runtime_error("short read");
}

void bench_large_reads(World& w, int rounds) {
    const int vfd = open_or_die(w.v("M", "sEa(8000#100000)t(4)f(B)"));
    const int efd = open_or_die(w.e("data"));
    std::vector<char> buffer(kMegabyte);
    Range v_us, e_us, share;
    std::printf("\n1 MB reads (V drive: binary A32 D32 master file)\n");
    for (int r = 0; r < rounds; ++r) {
        double v = 0, e = 0;
        for (int k = 0; k < 10; ++k) {
            // The order alternates: the first of a pair pays for waking up.
            if (k % 2 == 0) {
                v += mean_us(5, [&] { read_or_die(vfd, buffer, kMegabyte); });
                e += mean_us(5, [&] { read_or_die(efd, buffer, kMegabyte); });
            } else {
                e += mean_us(5, [&] { read_or_die(efd, buffer, kMegabyte); });
                v += mean_us(5, [&] { read_or_die(vfd, buffer, kMegabyte); });
            }
        }
        v /= 10;
        e /= 10;
        v_us.add(v);
        e_us.add(e);
        share.add(e / v);
        std::printf(
            "  round %d: V drive %.0f us (%.0f MB/s), empty fs %.0f us (%.0f MB/s), V drive throughput %.2f of "
            "the empty fs's\n",
            r + 1, v, 1e6 / v, e, 1e6 / e, e / v);
    }
    std::printf("  range: V drive %s us, empty fs %s us, throughput ratio %s (goal >= 0.5)\n",
                v_us.text("%.0f").c_str(), e_us.text("%.0f").c_str(), share.text().c_str());
    ::close(vfd);
    ::close(efd);
}

// With `beside` another master file stays open meanwhile, so that the open
// is not the driver's first nor the close its last (Vendor_First_Open,
// Vendor_Last_Close).
void bench_open_close(World& w, int rounds, bool beside) {
    const auto vname = w.v("M", "sEa(a000#4)t(4)f(B)");
    const auto looked = w.e("looked"), cached = w.e("data");
    auto cycle = [](const std::filesystem::path& p) { ::close(open_or_die(p)); };
    Range v_us, l_us, c_us, to_looked, to_cached;
    const int other = beside ? open_or_die(w.v("M", "sEa(b000#4)t(4)f(B)")) : -1;
    std::printf(beside ? "\nopen + close beside another open file\n" : "\nopen + close (the only open file)\n");
    for (int r = 0; r < rounds; ++r) {
        double v = 0, l = 0, c = 0;
        for (int k = 0; k < 10; ++k) {
            v += mean_us(50, [&] { cycle(vname); });
            l += mean_us(50, [&] { cycle(looked); });
            c += mean_us(50, [&] { cycle(cached); });
        }
        v /= 10;
        l /= 10;
        c /= 10;
        v_us.add(v);
        l_us.add(l);
        c_us.add(c);
        to_looked.add(v / l);
        to_cached.add(v / c);
        std::printf("  round %d: V drive %.1f us, empty fs looked up %.1f us, cached %.1f us; ratios %.2f, %.2f\n",
                    r + 1, v, l, c, v / l, v / c);
    }
    std::printf(
        "  range: V drive %s us, looked up %s us, cached %s us; V drive / looked up %s (goal <= 1.5), "
        "/ cached %s\n",
        v_us.text("%.1f").c_str(), l_us.text("%.1f").c_str(), c_us.text("%.1f").c_str(), to_looked.text().c_str(),
        to_cached.text().c_str());
    if (other >= 0) ::close(other);
}

// Reads per second of `threads` threads, each reading 4 bytes from its own
// descriptor for `per_thread` reads.
double read_rate(const std::vector<int>& fds, int per_thread) {
    std::barrier start(static_cast<std::ptrdiff_t>(fds.size() + 1));
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int fd : fds) {
        threads.emplace_back([&, fd] {
            char b[4];
            start.arrive_and_wait();
            for (int i = 0; i < per_thread; ++i)
                if (::pread(fd, b, 4, 0) != 4) failed = true;
        });
    }
    start.arrive_and_wait();
    const auto t0 = Clock::now();
    for (auto& t : threads) t.join();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (failed) throw std::runtime_error("short 4-byte read");
    return static_cast<double>(fds.size()) * per_thread / s;
}

void bench_small_reads(World& w, int rounds) {
    std::printf("\n4-byte reads, each thread with its own open (reads per second, thousands)\n");
    const int counts[] = {1, 4, 16};
    std::vector<int> vfds, efds;
    for (int i = 0; i < 16; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "sEa(%x#4)t(4)f(B)", 0xA000 + 4 * i);
        vfds.push_back(open_or_die(w.v("M", name)));
        efds.push_back(open_or_die(w.e("data")));
    }
    Range v_rate[3], e_rate[3], ratio[3], scale;
    for (int r = 0; r < rounds; ++r) {
        double v1 = 0;
        std::printf("  round %d:", r + 1);
        for (int c = 0; c < 3; ++c) {
            const std::vector<int> vs(vfds.begin(), vfds.begin() + counts[c]);
            const std::vector<int> es(efds.begin(), efds.begin() + counts[c]);
            const int per = 20000 / counts[c];
            const double v = read_rate(vs, per), e = read_rate(es, per);
            if (c == 0) v1 = v;
            v_rate[c].add(v / 1000);
            e_rate[c].add(e / 1000);
            ratio[c].add(v / e);
            if (c == 2) scale.add(v / v1);
            std::printf("  %d threads V %.0f empty %.0f (%.2f)", counts[c], v / 1000, e / 1000, v / e);
        }
        std::printf("\n");
    }
    for (int c = 0; c < 3; ++c)
        std::printf("  range, %2d threads: V drive %s, empty fs %s, V drive / empty fs %s\n", counts[c],
                    v_rate[c].text("%.0f").c_str(), e_rate[c].text("%.0f").c_str(), ratio[c].text().c_str());
    std::printf("  16 threads / 1 thread on the V drive: %s (goal >= 3; never below the empty fs)\n",
                scale.text().c_str());
    for (int fd : vfds) ::close(fd);
    for (int fd : efds) ::close(fd);
}

// One-byte round trips over a socket pair to an echoing thread.
double socket_round_trip_us(int count) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    std::thread echo([fd = sv[1]] {
        char c;
        while (::read(fd, &c, 1) == 1)
            if (::write(fd, &c, 1) != 1) break;
    });
    char c = 'x';
    const double us = mean_us(count, [&] {
        if (::write(sv[0], &c, 1) != 1 || ::read(sv[0], &c, 1) != 1) throw std::runtime_error("socket");
    });
    ::shutdown(sv[0], SHUT_RDWR);
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return us;
}

void bench_events(World& w, int rounds) {
    std::printf("\nevent reads\n");
    auto* control = w.host->chassis_control();
    if (control == nullptr) throw std::runtime_error("no chassis control");
    events::EventFiles& files = w.host->events()->files();
    // A level that times out after 100 us (no interrupt comes), and one
    // whose reads time out at once: the round trip a read takes anyway.
    const int timed = open_or_die(w.v("H", "I(5)T(1000)"));
    const int at_once = open_or_die(w.v("H", "I(6)T(0)"));
    // A level an interrupt completes: the reader waits on its own thread.
    const int waiting = open_or_die(w.v("H", "I(3)T(50000000)"));
    Range late, occurrence, sock, ratio;
    for (int r = 0; r < rounds; ++r) {
        const double timeout = mean_us(50, [&] {
            char record[20];
            if (::read(timed, record, sizeof record) != 20) throw std::runtime_error("timed read");
        });
        const double trip = mean_us(50, [&] {
            char record[20];
            if (::read(at_once, record, sizeof record) != 20) throw std::runtime_error("immediate read");
        });
        // Occurrences: the raise's time to the reader's return.
        double total = 0;
        constexpr int kOccurrences = 50;
        for (int i = 0; i < kOccurrences; ++i) {
            std::atomic<Clock::time_point::rep> done{0};
            std::thread reader([&] {
                char record[20];
                if (::read(waiting, record, sizeof record) != 20) throw std::runtime_error("event read");
                done = Clock::now().time_since_epoch().count();
            });
            while (files.pending_reads() == 0) std::this_thread::yield();
            const auto t0 = Clock::now();
            control->interrupter(3).raise(3, 0x42);
            reader.join();
            total += micros(Clock::duration(done.load()) - t0.time_since_epoch());
        }
        const double occ = total / kOccurrences;
        const double s = socket_round_trip_us(2000);
        late.add(timeout - 100.0 - trip);
        occurrence.add(occ);
        sock.add(s);
        ratio.add(occ / s);
        std::printf(
            "  round %d: 100 us time-out completes after %.0f us, an immediate one after %.0f us (%.0f us "
            "late); occurrence %.1f us; socket round trip %.1f us; occurrence / round trip %.2f\n",
            r + 1, timeout, trip, timeout - 100.0 - trip, occ, s, occ / s);
    }
    std::printf(
        "  range: time-out late by %s us (goal <= 50), occurrence %s us, socket round trip %s us, ratio %s "
        "(goal <= 2)\n",
        late.text("%.0f").c_str(), occurrence.text("%.1f").c_str(), sock.text("%.1f").c_str(), ratio.text().c_str());
    ::close(timed);
    ::close(at_once);
    ::close(waiting);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    try {
        World w;
        if (only.empty() || only == "reads") bench_large_reads(w, rounds);
        if (only.empty() || only == "opens") {
            bench_open_close(w, rounds, false);
            bench_open_close(w, rounds, true);
        }
        if (only.empty() || only == "threads") bench_small_reads(w, rounds);
        if (only.empty() || only == "events") bench_events(w, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdrive_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
