// The board's lamps, bus and bridge control, and VME bus locking: each a
// Vendor_Control code of the current CPU model.
#include "engine/interp.h"
#include "vme/builtin_tables.h"
#include "vme/control.h"
#include "vme/state.h"

namespace tarnwick::kernelc::vme {

namespace {

using Args = std::span<const Value>;

std::uint32_t control(Interp& in, std::uint32_t code, std::uint32_t arg, ControlWord& w) {
    return in.host().Vendor_Control(int(code), arg, w.bytes());
}

// A lamp query fills the program's word; the result is the status.
template <std::uint32_t Code>
void bi_lamp_query(Interp& in, Args a, Value& r) {
    std::uint8_t* on = in.write_range(in.arg_pointer(a[0]), 4);
    ControlWord w(load_u32(on));
    const std::uint32_t status = control(in, Code, 0, w);
    store_u32(on, w.value());
    r = in.make_int(std::int32_t(status));
}

template <std::uint32_t Code>
void bi_lamp_set(Interp& in, Args a, Value& r) {
    ControlWord w;
    r = in.make_int(std::int32_t(control(in, Code, std::uint32_t(in.arg_int(a[0])), w)));
}

// The word the code answers; error 95 when the code fails.
template <std::uint32_t Code>
void bi_word_or_95(Interp& in, Args, Value& r) {
    ControlWord w;
    if (!control_ok(control(in, Code, 0, w))) in.fail(95);
    r = in.make_int(std::int32_t(w.value()));
}

// The word a code answers for its argument, or `failure` when it fails.
template <std::uint32_t Code, std::int32_t Failure>
void bi_word_or(Interp& in, Args a, Value& r) {
    ControlWord w;
    r = in.make_int(control_ok(control(in, Code, std::uint32_t(in.arg_int(a[0])), w)) ? std::int32_t(w.value())
                                                                                      : Failure);
}

// The sent-interrupt counters answer their word whatever the status (0
// when the code fails without writing it).
template <std::uint32_t Code>
void bi_sent_count(Interp& in, Args a, Value& r) {
    ControlWord w;
    control(in, Code, std::uint32_t(in.arg_int(a[0])), w);
    r = in.make_int(std::int32_t(w.value()));
}

// Timeouts: the argument in microseconds and the mode in the word (0
// query, 1 set, 2 step up, 3 step down); 0 when the code fails.
template <std::uint32_t Code>
void bi_timeout_setting(Interp& in, Args a, Value& r) {
    ControlWord w(std::uint32_t(in.arg_int(a[1])));
    r = in.make_int(control_ok(control(in, Code, std::uint32_t(in.arg_int(a[0])), w)) ? std::int32_t(w.value()) : 0);
}

void bi_vme_pulse_sysfail(Interp& in, Args, Value& r) {
    ControlWord w;
    r = in.make_int(std::int32_t(control(in, kPulseSysfail, 0, w)));
}

void bi_vme_system_information(Interp& in, Args a, Value& r) {
    std::uint8_t* p = in.write_range(in.arg_pointer(a[0]), kSystemInformationBytes);
    std::array<std::uint8_t, kSystemInformationBytes> record{};
    const std::uint32_t status = in.host().Vendor_Control(kSystemInformation, 0, record);
    if (control_ok(status)) std::copy(record.begin(), record.end(), p);
    r = in.make_int(std::int32_t(status));
}

void bi_vme_system_status(Interp& in, Args a, Value& r) {
    std::uint8_t* p = in.write_range(in.arg_pointer(a[0]), 8);
    std::array<std::uint8_t, 8> words{};
    std::copy(p, p + 8, words.begin());
    const std::uint32_t status = in.host().Vendor_Control(kSystemStatus, 0, words);
    std::copy(words.begin(), words.end(), p);
    r = in.make_int(std::int32_t(status));
}

// vme_bus_locking(op): 1 takes a lock (the first one raises the program to
// ABOVETASKS for as long as it holds the bus), 2 gives one back (the last
// one returns to the level before), anything else asks.  The result is the
// bridge's lock nesting count, -1 when the bus could not be locked.
void bi_vme_bus_locking(Interp& in, Args a, Value& r) {
    constexpr std::uint32_t kQuery = 0, kLock = 1, kUnlock = 2;
    VmeState& st = vme_state(in.host());
    PriorityLevels& levels = in.host().priority();
    const std::int32_t op = in.arg_int(a[0]);
    ControlWord w;
    control(in, kBusLock, kQuery, w);
    if (op == int(kLock)) {
        if (st.bus_locks == 0) {
            const int before = levels.level();
            st.level_before_lock = before < PriorityLevels::kAboveTasks ? before : 0;
            if (const auto c = levels.set(PriorityLevels::kAboveTasks); c.error != 0) in.fail(c.error);
            w = ControlWord();
            if (!control_ok(control(in, kBusLock, kLock, w))) {
                // Not granted: nothing is held, the level goes back.
                if (st.level_before_lock != 0) levels.set(st.level_before_lock);
                st.level_before_lock = 0;
                r = in.make_int(-1);
                return;
            }
            in.host().bus_lock_owned(true);
        }
        ++st.bus_locks;
    } else if (op == int(kUnlock) && st.bus_locks > 0) {
        if (--st.bus_locks == 0) {
            w = ControlWord();
            control(in, kBusLock, kUnlock, w);
            in.host().bus_lock_owned(false);
            if (st.level_before_lock != 0) {
                if (const auto c = levels.set(st.level_before_lock); c.error != 0) in.fail(c.error);
                st.level_before_lock = 0;
            }
        }
    }
    r = in.make_int(std::int32_t(w.value()));
}

constexpr BuiltinDef kBoard[] = {
    {"fail_lamp_on", 68, 1, 1, bi_lamp_query<kFailLampQuery>},
    {"fail_lamp_set", 69, 1, 1, bi_lamp_set<kFailLampSet>},
    {"pass_lamp_on", 70, 1, 1, bi_lamp_query<kPassLampQuery>},
    {"pass_lamp_set", 71, 1, 1, bi_lamp_set<kPassLampSet>},
    {"vme_master_slave_bugcheck", 72, 0, 0, bi_word_or_95<kMasterSlaveDeadlock>},
    {"vme_slave_active", 73, 0, 0, bi_word_or_95<kSlaveActive>},
    {"QueryVMEBusErrors", 74, 0, 0, bi_word_or_95<kBusErrorCount>},
    {"vme_sent_interrupts_ack_count", 75, 1, 1, bi_sent_count<kSentAckCount>},
    {"vme_sent_interrupts_error_count", 76, 1, 1, bi_sent_count<kSentErrorCount>},
    {"vme_pulse_sysfail", 77, 0, 0, bi_vme_pulse_sysfail},
    {"vme_system_information", 78, 1, 1, bi_vme_system_information},
    {"vme_system_controller", 79, 1, 1, bi_word_or<kSystemController, 2>},
    {"vme_system_status", 80, 1, 1, bi_vme_system_status},
    {"SysArbMode", 81, 1, 1, bi_word_or<kArbitrationMode, 2>},
    {"BERR_Setting", 82, 2, 2, bi_timeout_setting<kBusErrorTimeout>},
    {"BARB_Setting", 83, 2, 2, bi_timeout_setting<kArbitrationTimeout>},
    {"PCI64_Setting", 84, 1, 1, bi_word_or<kPci64, 0>},
    {"vme_localsysreset", 85, 1, 1, bi_word_or<kLocalReset, -1>},
    {"vme_panelsysreset", 86, 1, 1, bi_word_or<kPanelReset, -1>},
    {"vme_bus_locking", 87, 1, 1, bi_vme_bus_locking},
};

}  // namespace

std::span<const BuiltinDef> board_builtins() { return kBoard; }

}  // namespace tarnwick::kernelc::vme
