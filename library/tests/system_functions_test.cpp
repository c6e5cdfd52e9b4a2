// The bus and board functions over the service program on the built-in
// chassis, each against what the chassis' driver and its machine hold: the
// Universe's registers, the board's lamp port, the backplane's lines and
// bus owner.  Also the bus-held calls, alone and from many threads at once,
// and a chassis whose driver cannot give what some functions ask for.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "library/include/tarnwick.h"
#include "library/src/chassis.h"
#include "library/tests/rig.h"
#include "sim/vme/backplane.h"

namespace tarnwick::library::testing {
namespace {

using namespace backends;

// Universe registers, and the board's lamp port (bit 0 is 0 while the FAIL
// lamp is lit, bit 1 is 1 while the PASS lamp is).
constexpr std::uint32_t kLintEn = 0x300, kLintStat = 0x304, kMastCtl = 0x400, kMiscCtl = 0x404;
constexpr std::uint32_t kMastCtlVown = 1u << 19, kMiscCtlSyscon = 1u << 17;
constexpr std::uint16_t kLampPort = 0x219;
// The service program's answers to "I" (the Kernel C generator's names).
constexpr std::int32_t kIntAcked = 0, kIntIackTimeout = -1, kIntNotAccepted = 254;

// A function's answer and the errno it left.
struct Answer {
    std::int64_t value;
    int error;
    friend bool operator==(const Answer&, const Answer&) = default;
};
template <class F>
Answer ask(F&& call) {
    errno = EDOM;  // a success must clear it
    const auto value = static_cast<std::int64_t>(call());
    return {value, errno};
}
std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << a.value << " (errno " << a.error << ")"; }

class SystemFunctions : public ChassisRig {
public:
    struct BusState {
        bool vown = false;        // the bridge asks to own the bus
        bool board_owns = false;  // the backplane's owner is the board
        std::uint32_t locks = 0;  // the back-end's lock count
    };
    BusState bus_state() {
        return {(bridge_register(kMastCtl) & kMastCtlVown) != 0, board_owns_bus(), control(VC_BUS_LOCK)};
    }

protected:
    void SetUp() override {
        ChassisRig::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(set_vme_chassis(nullptr));
    }
};

// What a bus-held call saw inside.
struct Inside {
    SystemFunctions* rig;
    SystemFunctions::BusState seen;
    int calls = 0;
};

template <class R>
R look_inside(uintptr_t a, uintptr_t b) {
    auto* in = reinterpret_cast<Inside*>(a);
    in->seen = in->rig->bus_state();
    ++in->calls;
    return static_cast<R>(b);
}

TEST_F(SystemFunctions, QueriesAnswerWhatTheDriverAndTheChipHold) {
    // Something to count and something enabled: one bus error of a master
    // read, and an event file waiting on level 2.
    EXPECT_EQ(chassis("fault berr A32 0x300000-0x3000FF").rfind("failed", 0), std::string::npos);
    {
        const int fd = ::open(vpath("M", "sEa(300000#100)t(4)f(B)e(A)").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char bytes[4];
        EXPECT_EQ(::pread(fd, bytes, 4, 0), -1);
        ::close(fd);
    }
    const int events = ::open(vpath("H", "I(2)T(100000000)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(events, 0);
    auto reading = std::async(std::launch::async, [&] {
        char r[20];
        return ::read(events, r, sizeof r);
    });
    wait_for_pending_reads(1);

    std::uint32_t words[2] = {};
    const Answer status = ask([&] { return vme_system_status(words); });
    struct Case {
        const char* what;
        Answer got;
        std::int64_t driver;
    };
    const std::uint8_t lamps = port(kLampPort);
    const Case cases[] = {
        {"Query_VME_Bus_Errors", ask(Query_VME_Bus_Errors), control(VC_BUS_ERROR_COUNT)},
        {"vme_bus_locking(0)", ask([] { return vme_bus_locking(0); }), control(VC_BUS_LOCK)},
        {"vme_system_controller(0)", ask([] { return vme_system_controller(0); }),
         (bridge_register(kMiscCtl) & kMiscCtlSyscon) ? 1 : 0},
        {"vme_localsysreset(0)", ask([] { return vme_localsysreset(0); }),
         static_cast<std::int32_t>(control(VC_LOCAL_RESET))},
        {"vme_panelsysreset(0)", ask([] { return vme_panelsysreset(0); }),
         static_cast<std::int32_t>(control(VC_PANEL_RESET))},
        {"VME_MasterSlaveDeadLock_Watch", ask(VME_MasterSlaveDeadLock_Watch), control(VC_MASTER_SLAVE_DEADLOCK) != 0},
        {"front_panel_lamps(PassLampTest)", ask([] { return front_panel_lamps(PassLampTest); }),
         (lamps & 2) ? PassLampSetOn : PassLampSetOff},
        {"front_panel_lamps(FailLampTest)", ask([] { return front_panel_lamps(FailLampTest); }),
         (lamps & 1) ? FailLampSetOff : FailLampSetOn},
        {"vme_system_status", status, 0},
        {"LINT_EN", {words[0], 0}, bridge_register(kLintEn)},
        {"LINT_STAT", {words[1], 0}, bridge_register(kLintStat)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, (Answer{c.driver, 0})) << c.what;
    EXPECT_EQ(cases[0].got.value, 1) << "the read's bus error was counted";
    EXPECT_NE(words[0] & (1u << 2), 0u) << "level 2 is enabled for the event file";

    s_vme_system_information information{};
    EXPECT_EQ(ask([&] { return get_vme_system_information(&information); }),
              (Answer{TARNWICK_SYSTEM_INFORMATION_SIZE, 0}));
    const auto record = system_information();
    const SystemInformation driver = SystemInformation::decode(record);
    EXPECT_EQ(information.vendor, driver.vendor);
    EXPECT_EQ(information.model, driver.model);
    EXPECT_EQ(information.revision, driver.revision);
    EXPECT_EQ(information.pci_bus, driver.pci_bus);
    EXPECT_EQ(information.pci_slot, driver.pci_slot);
    EXPECT_EQ(information.pci_vendor, driver.pci_vendor);
    EXPECT_EQ(information.pci_device, driver.pci_device);
    EXPECT_EQ(information.devsel_timing, driver.devsel_timing);
    EXPECT_EQ(information.pci_abilities, driver.pci_abilities);
    EXPECT_EQ(information.pci_class, driver.pci_class);
    EXPECT_EQ(information.model, host_->machine().cpu_model());

    EXPECT_EQ(Generate_VME_Interrupt(2, 0x77), 0);  // ends the pending read
    EXPECT_EQ(reading.get(), 20);
    ::close(events);
}

// Each request sets or tests the lamp on the board's port; a test answers
// what the port shows, also when something else changed it.
TEST_F(SystemFunctions, LampRequestsReachTheBoardsPort) {
    struct Case {
        int32_t request;
        std::uint8_t bit;  // the port bit it changes: 1 FAIL, 2 PASS
        bool set;          // to 1 or to 0
    };
    for (const Case& c : {Case{FailLampSetOn, 1, false}, Case{PassLampSetOn, 2, true}, Case{FailLampSetOff, 1, true},
                          Case{PassLampSetOff, 2, false}, Case{FailLampSetOn, 1, false}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << "request " << c.request);
        const std::uint8_t before = port(kLampPort);
        EXPECT_EQ(ask([&] { return front_panel_lamps(c.request); }), (Answer{0, 0})) << "the driver's status";
        const std::uint8_t after = port(kLampPort);
        EXPECT_EQ(after & c.bit, c.set ? c.bit : 0);
        EXPECT_EQ(after & ~c.bit, before & ~c.bit) << "the other lamp stays";
        EXPECT_EQ(front_panel_lamps(PassLampTest), (after & 2) ? PassLampSetOn : PassLampSetOff);
        EXPECT_EQ(front_panel_lamps(FailLampTest), (after & 1) ? FailLampSetOff : FailLampSetOn);
    }
    host_->machine().ports().out(kLampPort, 1, port(kLampPort) | 1u);  // the FAIL lamp put out from outside
    EXPECT_EQ(front_panel_lamps(FailLampTest), FailLampSetOff);
    EXPECT_EQ(ask([] { return front_panel_lamps(0x300); }), (Answer{-1, 0})) << "no such request";
}

// Settings reach the chip, and the answers are what it holds afterwards.
TEST_F(SystemFunctions, SettingsReachTheChip) {
    EXPECT_EQ(vme_system_controller(2), 0);
    EXPECT_EQ(bridge_register(kMiscCtl) & kMiscCtlSyscon, 0u);
    EXPECT_EQ(vme_system_controller(1), 1);
    EXPECT_NE(bridge_register(kMiscCtl) & kMiscCtlSyscon, 0u);

    EXPECT_EQ(vme_bus_locking(1), 1);
    BusState held = bus_state();
    EXPECT_TRUE(held.vown && held.board_owns);
    EXPECT_EQ(held.locks, 1u);
    EXPECT_EQ(vme_bus_locking(0), 1);
    EXPECT_EQ(vme_bus_locking(2), 0);
    EXPECT_FALSE(bus_state().vown);
    EXPECT_EQ(bus_state().locks, 0u);
}

// The pulse asserts SYSFAIL on the backplane and releases it before the
// answer (the driver's status) comes back.
TEST_F(SystemFunctions, PulsingSysfailAssertsAndReleasesTheLine) {
    std::mutex mutex;
    std::vector<bool> changes;
    auto subscription = bus().on_line([&](sim::vme::Line line, bool asserted) {
        std::lock_guard lock(mutex);
        if (line == sim::vme::Line::Sysfail) changes.push_back(asserted);
    });
    EXPECT_EQ(ask(Pulse_VME_SysFail), (Answer{0, 0}));
    subscription.reset();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(bus().line(sim::vme::Line::Sysfail));
}

// Each lock-then-call form runs its function with the bus held and gives
// back its whole result; the bus is let go when it returns.  The F forms
// lock only while a slave window is offered, which the deadlock warning
// follows.
TEST_F(SystemFunctions, BusHeldCallsHoldTheBusExactlyAroundTheCall) {
    using Form = std::function<std::uint64_t(Inside&, std::uint64_t)>;
    auto address = [](Inside& in) { return reinterpret_cast<uintptr_t>(&in); };
    struct Case {
        const char* what;
        Form form;
        std::uint64_t answer;
        bool locks_without_offer;
    };
    const Case cases[] = {
        {"D8",
         [&](Inside& in, std::uint64_t b) { return D8_Lock_VME_Bus_Then_Call(look_inside<uint8_t>, address(in), b); },
         0xA5, true},
        {"D16",
         [&](Inside& in, std::uint64_t b) { return D16_Lock_VME_Bus_Then_Call(look_inside<uint16_t>, address(in), b); },
         0xBEEF, true},
        {"D32",
         [&](Inside& in, std::uint64_t b) { return D32_Lock_VME_Bus_Then_Call(look_inside<uint32_t>, address(in), b); },
         0xDEADBEEF, true},
        {"D64",
         [&](Inside& in, std::uint64_t b) { return D64_Lock_VME_Bus_Then_Call(look_inside<uint64_t>, address(in), b); },
         0x0123456789ABCDEFu, true},
        {"D8F",
         [&](Inside& in, std::uint64_t b) { return D8F_Lock_VME_Bus_Then_Call(look_inside<uint8_t>, address(in), b); },
         0x5A, false},
        {"D16F",
         [&](Inside& in, std::uint64_t b) {
             return D16F_Lock_VME_Bus_Then_Call(look_inside<uint16_t>, address(in), b);
         },
         0xF00D, false},
        {"D32F",
         [&](Inside& in, std::uint64_t b) {
             return D32F_Lock_VME_Bus_Then_Call(look_inside<uint32_t>, address(in), b);
         },
         0xCAFEF00D, false},
        {"D64F",
         [&](Inside& in, std::uint64_t b) {
             return D64F_Lock_VME_Bus_Then_Call(look_inside<uint64_t>, address(in), b);
         },
         0xFEDCBA9876543210u, false},
    };
    auto run_all = [&](bool offered) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (offered ? " with" : " without") << " an offer");
            Inside in{this, {}};
            EXPECT_EQ(ask([&] { return c.form(in, c.answer); }), (Answer{static_cast<std::int64_t>(c.answer), 0}));
            EXPECT_EQ(in.calls, 1);
            const bool locked = offered || c.locks_without_offer;
            EXPECT_EQ(in.seen.vown, locked);
            EXPECT_EQ(in.seen.locks, locked ? 1u : 0u);
            EXPECT_TRUE(in.seen.board_owns || !locked);
            EXPECT_FALSE(bus_state().vown) << "let go after the call";
            EXPECT_EQ(bus_state().locks, 0u);
        }
    };

    EXPECT_EQ(control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_EQ(ask(VME_MasterSlaveDeadLock_Warning), (Answer{false, 0}));
    run_all(false);

    int offer = -1;
    ASSERT_NE(
        Offer_VME_Local_Memory_by_Name(nt("S", "sEcNcPp(A)t(N)a(#100)z(200000)uNuCuIe(N)").c_str(), &offer, nullptr),
        nullptr)
        << std::strerror(errno);
    EXPECT_GT(control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_EQ(ask(VME_MasterSlaveDeadLock_Warning), (Answer{true, 0}));
    run_all(true);

    EXPECT_EQ(tarnwick_close_range(offer), 0);
    wait_for_open_files(1);  // the service program's file
    EXPECT_EQ(control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_FALSE(VME_MasterSlaveDeadLock_Warning());
}

// Threads in bus-held calls at once (the lock-then-call forms, the F forms
// with the deadlock warning on, and vme_bus_locking around a call): every
// call runs with the bus held, other commands are answered meanwhile, and
// one thread's unlock never lets the bus go while another's call still
// runs.  The calls of a round are made to overlap (none goes on until all
// are inside) and to leave one by one in an order that changes from round
// to round.
TEST_F(SystemFunctions, ManyThreadsHoldTheBusTogetherAndNoneLetsGoForAnother) {
    constexpr int kThreads = 6, kRounds = 8;
    int offer = -1;
    ASSERT_NE(
        Offer_VME_Local_Memory_by_Name(nt("S", "sEcNcPp(A)t(N)a(#100)z(200000)uNuCuIe(N)").c_str(), &offer, nullptr),
        nullptr);

    struct Round {
        int inside = 0;
        int returned = 0;
    };
    struct Shared {
        SystemFunctions* rig;
        std::mutex mutex;
        std::condition_variable changed;
        std::array<Round, kRounds> rounds{};
        std::atomic<int> late{0};  // waits that never came to an end
        // A guard against a party that never gets there, not a timing
        // assumption: a library that held the chassis across a call would
        // keep the others out for good.  After one such wait none waits.
        void wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
            if (late == 0 && !changed.wait_for(lock, std::chrono::seconds(20), done)) ++late;
        }
    } shared{this};
    struct Call {
        Shared* shared;
        int round, order;
        SystemFunctions::BusState seen;
        bool warning = false;
    };
    auto inside = [](uintptr_t a, uintptr_t b) -> uint32_t {
        auto* call = reinterpret_cast<Call*>(a);
        Shared& s = *call->shared;
        std::unique_lock lock(s.mutex);
        Round& r = s.rounds[static_cast<std::size_t>(call->round)];
        ++r.inside;
        s.changed.notify_all();
        s.wait(lock, [&] { return r.inside == kThreads; });
        s.wait(lock, [&] { return r.returned == call->order; });
        lock.unlock();
        call->seen = s.rig->bus_state();
        call->warning = VME_MasterSlaveDeadLock_Warning();
        return static_cast<uint32_t>(b);
    };

    std::vector<std::thread> threads;
    std::vector<std::vector<Call>> calls(kThreads);
    for (auto& mine : calls) mine.reserve(kRounds);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                Call& call =
                    calls[static_cast<std::size_t>(t)].emplace_back(Call{&shared, round, (t + round) % kThreads, {}});
                const auto a = reinterpret_cast<uintptr_t>(&call);
                const uintptr_t b = 1000u * static_cast<unsigned>(round) + static_cast<unsigned>(t);
                // The three ways to hold the bus around a call, in turn.
                uint32_t got = 0;
                switch ((t + round) % 3) {
                    case 0: got = D32_Lock_VME_Bus_Then_Call(inside, a, b); break;
                    case 1: got = D32F_Lock_VME_Bus_Then_Call(inside, a, b); break;
                    case 2:
                        EXPECT_GE(vme_bus_locking(1), 1);
                        got = inside(a, b);
                        EXPECT_GE(vme_bus_locking(2), 0);
                        break;
                }
                EXPECT_EQ(got, b);
                std::unique_lock lock(shared.mutex);
                Round& r = shared.rounds[static_cast<std::size_t>(round)];
                ++r.returned;
                shared.changed.notify_all();
                shared.wait(lock, [&] { return r.returned == kThreads; });  // the next round starts together
            }
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(shared.late, 0);
    for (const auto& mine : calls) {
        for (const Call& c : mine) {
            SCOPED_TRACE(::testing::Message() << "round " << c.round << ", leaving " << c.order);
            EXPECT_TRUE(c.seen.vown && c.seen.board_owns);
            EXPECT_EQ(c.seen.locks, 1u);
            EXPECT_TRUE(c.warning);
        }
    }
    EXPECT_EQ(vme_bus_locking(0), 0);
    EXPECT_FALSE(bus_state().vown);
    EXPECT_EQ(tarnwick_close_range(offer), 0);
}

// "I" generates one interrupt and waits for its end: acknowledged by an
// event file's read, withdrawn at its time-out where nobody takes it,
// refused for a level that is none; the driver counts the same.
TEST_F(SystemFunctions, TheServiceProgramsInterruptCommandAnswersHowTheGenerationEnded) {
    const int events = ::open(vpath("H", "I(2)T(100000000)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(events, 0);
    auto reading = std::async(std::launch::async, [&] {
        std::array<unsigned char, 20> r{};
        return ::read(events, r.data(), r.size()) == 20 ? r[8] : 0;
    });
    wait_for_pending_reads(1);
    struct Case {
        int32_t level, vector, answer;
        std::uint32_t acked, failed;  // the driver's counts of the level afterwards
    };
    for (const Case& c :
         {Case{2, 0x5C, kIntAcked, 1, 0}, Case{3, 0x31, kIntIackTimeout, 0, 1}, Case{9, 0x31, kIntNotAccepted, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level);
        const std::array<int32_t, 2> arguments{c.level, c.vector};
        int32_t answer = 7;
        EXPECT_EQ(current_chassis()->command_int('I', arguments, answer), 0);
        EXPECT_EQ(answer, c.answer);
        if (c.level <= 7) {
            EXPECT_EQ(control(VC_SENT_ACK_COUNT, static_cast<std::uint32_t>(c.level)), c.acked);
            EXPECT_EQ(control(VC_SENT_ERROR_COUNT, static_cast<std::uint32_t>(c.level)), c.failed);
        }
    }
    EXPECT_EQ(reading.get(), 0x5C);
    ::close(events);
}

// A board without VME: the driver answers no status and no lamps, and the
// functions say so (the service program runs with the VME built-ins all the
// same).
class BoardWithoutVme : public ChassisRig {
protected:
    BoardWithoutVme() { model_ = "GENERIC"; }
};

TEST_F(BoardWithoutVme, FunctionsTheDriverCannotAnswerSaySo) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    std::uint32_t words[2] = {};
    platform::NTSTATUS driver_status = 0;
    control(VC_SYSTEM_STATUS, 0, 0, &driver_status);
    EXPECT_LT(static_cast<std::int32_t>(driver_status), 0);
    EXPECT_EQ(ask([&] { return vme_system_status(words); }), (Answer{1, ENOSYS}));
    EXPECT_EQ(ask([] { return front_panel_lamps(FailLampTest); }), (Answer{-1, 0})) << "the lamp cannot be told";
    control(VC_FAIL_LAMP_SET, 1, 0, &driver_status);
    EXPECT_EQ(ask([] { return front_panel_lamps(FailLampSetOn); }),
              (Answer{static_cast<std::int32_t>(driver_status), 0}));
    control(VC_PULSE_SYSFAIL, 0, 0, &driver_status);
    EXPECT_EQ(ask(Pulse_VME_SysFail), (Answer{static_cast<std::int32_t>(driver_status), 0}));
    EXPECT_EQ(ask([] { return vme_system_controller(0); }), (Answer{2, 0})) << "not known";
    EXPECT_EQ(ask(VME_MasterSlaveDeadLock_Watch), (Answer{false, 0}));
    s_vme_system_information information{};
    EXPECT_EQ(get_vme_system_information(&information), TARNWICK_SYSTEM_INFORMATION_SIZE);
    EXPECT_STREQ(information.model, SystemInformation::decode(system_information()).model.c_str());
}

}  // namespace
}  // namespace tarnwick::library::testing
