// Control codes of generated VME interrupts, their counters, SYSFAIL, the
// system controller and arbiter settings, the bus timeouts and 64-bit PCI.

#include <optional>
#include <span>

#include "driver/backends/common/control_steps.h"
#include "driver/backends/common/irql_purpose.h"
#include "driver/backends/universe/backend.h"
#include "platform/irql.h"
#include "platform/kernel.h"

namespace tarnwick::backends::universe {
namespace {

using platform::NTSTATUS;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

// The later chip's software interrupt per level (VINT_EN / VINT_STAT bit 24+level).
constexpr Field kSwEnable[8] = {static_cast<Field>(0), VINT_EN_SW1, VINT_EN_SW2, VINT_EN_SW3,
                                VINT_EN_SW4,           VINT_EN_SW5, VINT_EN_SW6, VINT_EN_SW7};
constexpr Field kSwStatus[8] = {static_cast<Field>(0), VINT_STAT_SW1, VINT_STAT_SW2, VINT_STAT_SW3,
                                VINT_STAT_SW4,         VINT_STAT_SW5, VINT_STAT_SW6, VINT_STAT_SW7};
constexpr Field kSwStatusClear[8] = {static_cast<Field>(0), VINT_STAT_SW1_CLR, VINT_STAT_SW2_CLR, VINT_STAT_SW3_CLR,
                                     VINT_STAT_SW4_CLR,     VINT_STAT_SW5_CLR, VINT_STAT_SW6_CLR, VINT_STAT_SW7_CLR};
constexpr Field kLd64[8] = {VSI0_CTL_LD64EN, VSI1_CTL_LD64EN, VSI2_CTL_LD64EN, VSI3_CTL_LD64EN,
                            VSI4_CTL_LD64EN, VSI5_CTL_LD64EN, VSI6_CTL_LD64EN, VSI7_CTL_LD64EN};

// VBTO codes 0..7 in microseconds (0 = no timeout).
constexpr std::uint32_t kBusTimeouts[] = {0, 16, 32, 64, 128, 256, 512, 1024};
// VARBTO codes 0..2 in microseconds.
constexpr std::uint32_t kArbitrationTimeouts[] = {0, 16, 256};

// The local reset goes through st.hardware by register offset, not through a Field, hence the raw
// offset and bit.
constexpr std::uint32_t kMiscCtl = 0x404;
constexpr std::uint32_t kMiscLocalResetBit = 1u << 14;

bool valid_level(std::uint32_t level) { return level >= 1 && level <= 7; }

// Codes 26 and 27: query, set exactly, or step from `arg`; the value is the
// input mode and receives the timeout in force.
NTSTATUS timeout_setting(UniverseState& st, Field field, std::span<const std::uint32_t> settings, bool never_off,
                         std::uint32_t arg, std::uint32_t* value) {
    const std::uint32_t mode = value ? *value : 0;
    std::optional<std::uint32_t> want;
    switch (mode) {
        case 0: break;
        case 1:
            for (std::uint32_t s : settings)
                if (s == arg) want = s;
            if (!want) {
                // Not a setting the chip has: nothing changes.
                if (value) *value = 0;
                return STATUS_INVALID_PARAMETER;
            }
            break;
        case 2: want = step_up(settings, arg); break;
        case 3: {
            std::uint32_t s = step_down(settings, arg);
            if (never_off && s == 0) s = settings[1];
            want = s;
            break;
        }
        default: return STATUS_INVALID_PARAMETER;
    }
    if (want)
        for (std::uint32_t code = 0; code < settings.size(); ++code)
            if (settings[code] == *want) st.write(field, code);
    const std::uint32_t code = st.read(field);
    if (value) *value = code < settings.size() ? settings[code] : 0;
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS event_control(VendorContext& ctx, UniverseState& st, std::uint32_t code, std::uint32_t arg,
                       std::uint32_t* value) {
    auto out = [&](std::uint32_t v) {
        if (value) *value = v;
        return STATUS_SUCCESS;
    };
    const bool later = st.revision != 0;
    switch (code) {
        case VC_DEFAULT_VECTOR: return out(st.read(STATID_STATID) << 1);
        case VC_GEN_PENDING:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(later ? st.read(kSwStatus[arg]) : st.read(VINT_STAT_SW_INT));
        case VC_GEN_CANCEL: {
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            {
                PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
                // The enable stays off: a rising enable is what raises the
                // interrupt, so setting it again would raise it once more.
                if (later) {
                    st.write(kSwEnable[arg], 0);
                    st.write(kSwStatusClear[arg], 1);
                } else {
                    st.write(VINT_EN_SW_INT, 0);
                    st.write(VINT_STAT_SW_INT_CLR, 1);
                }
            }
            const unsigned last = st.last_generated;
            if (valid_level(last)) ++st.sent_errors[last];
            return STATUS_SUCCESS;
        }
        case VC_GEN_RAISE: {
            if (!valid_level(arg)) return STATUS_NOT_SUPPORTED;
            const std::uint32_t vector = value ? *value & 0xFF : 0;
            {
                PurposeIrqlGuard high(kIrqlPurposeHigh, ctx.sync_irql);
                if (later) {
                    st.write(kSwEnable[arg], 0);
                    st.write(STATID_STATID, vector >> 1);
                    st.write(kSwEnable[arg], 1);
                } else {
                    st.write(VINT_EN_SW_INT, 0);
                    st.write(STATID_STATID, vector >> 1);
                    st.write(VINT_MAP1_SW_INT, arg);
                    st.write(VINT_EN_SW_INT, 1);
                }
            }
            ++st.sent[arg];
            st.last_generated = arg;
            return STATUS_SUCCESS;
        }
        case VC_MASTER_SLAVE_DEADLOCK: return out(1);
        case VC_SENT_ACK_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(st.sent[arg] - st.sent_errors[arg]);
        case VC_SENT_ERROR_COUNT:
            if (!valid_level(arg)) return STATUS_INVALID_PARAMETER;
            return out(st.sent_errors[arg]);
        case VC_PULSE_SYSFAIL:
            st.write(VCSR_SET_SYSFAIL, 1);
            sysfail_pause(ctx.kernel ? &ctx.kernel->clock() : nullptr);
            st.write(VCSR_CLR_SYSFAIL_CLR, 1);
            return STATUS_SUCCESS;
        case VC_SYSTEM_CONTROLLER:
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            if (arg == 1) st.write(MISC_CTL_SYSCON, 1);
            if (arg == 2) st.write(MISC_CTL_SYSCON, 0);
            return out(st.read(MISC_CTL_SYSCON));
        case VC_SYSTEM_STATUS: {
            // Two words: LINT_EN, then LINT_STAT.
            const std::uint32_t en = st.read_word(LINT_EN_VIRQ1);
            const std::uint32_t stat = st.read_word(LINT_STAT_VIRQ1);
            if (value) {
                value[0] = en;
                value[1] = stat;
            }
            return STATUS_SUCCESS;
        }
        case VC_ARBITRATION_MODE:
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            if (arg == 1) st.write(MISC_CTL_VARB, 1);
            if (arg == 2) st.write(MISC_CTL_VARB, 0);
            return out(st.read(MISC_CTL_VARB) == 0 ? 1 : 0);
        case VC_BUS_ERROR_TIMEOUT: return timeout_setting(st, MISC_CTL_VBTO, kBusTimeouts, false, arg, value);
        case VC_ARBITRATION_TIMEOUT:
            return timeout_setting(st, MISC_CTL_VARBTO, kArbitrationTimeouts, true, arg, value);
        case VC_PCI64: {
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            if (arg != 0) {
                const std::uint32_t on = arg == 2 ? 1 : 0;
                st.write(DCTL_LD64EN, on);
                for (unsigned i = 0; i < st.slave_window_count && i < 8; ++i) st.write(kLd64[i], on);
                st.pci64 = on != 0;
            }
            return out(st.read(DCTL_LD64EN));
        }
        case VC_LOCAL_RESET:
            // Boards with their own reset wiring are answered by the caller.
            if (st.revision < 2 || !st.hardware) return out(0xFFFFFFFFu);
            if (arg == 1) {
                const std::uint32_t misc = st.hardware->read_register(kMiscCtl);
                st.hardware->write_register(kMiscCtl, misc | kMiscLocalResetBit);
                st.hardware->write_register(kMiscCtl, misc & ~kMiscLocalResetBit);
                return out(1);
            }
            if (arg == 2) {
                out(0);
                return STATUS_NOT_SUPPORTED;
            }
            if (arg > 2) return STATUS_INVALID_PARAMETER;
            return out(0xFFFFFFFFu);
        case VC_HAS_LOCATION_MONITOR: return out(later ? 1 : 0);
        default: return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace tarnwick::backends::universe
