#include "driver/backends/bit3/settings.h"

#include "driver/backends/common/reporter_sink.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace tarnwick::backends::bit3 {
namespace {

constexpr std::uint32_t kError = driver::kReportToEventLog;

// A range of VME addresses from a low and a high value: when they differ
// the high one lies above the low one, and the low one is a multiple of
// the range's length.
bool range_fits(VendorContext& ctx, std::uint32_t low, std::uint32_t high, const char* order_message,
                const char* multiple_message) {
    if (low == high) return true;
    if (high < low) {
        TW_BACKEND_REPORT(ctx, kError, order_message, low, high);
        return false;
    }
    const std::uint64_t length = std::uint64_t{high} - low + 1;
    if (low % length != 0) {
        TW_BACKEND_REPORT(ctx, kError, multiple_message, low);
        return false;
    }
    return true;
}

}  // namespace

bool read_settings(VendorContext& ctx, std::u16string_view registry_path, Settings& s) {
    if (ctx.kernel) {
        const std::string key = platform::utf16_to_utf8(registry_path) + "\\Parameters";
        const platform::Registry& registry = ctx.kernel->registry();
        auto value = [&](std::string_view name, std::uint32_t& out) {
            if (const auto v = registry.get_dword(key, name)) out = *v;
        };
        std::uint32_t dual_a32 = s.dual_port_a32, window_a32 = s.pc_window_a32;
        value("B3_BRQ", s.bus_request_level);
        value("B3_VME_CSR_REG", s.csr_address);
        value("B3_DUALPORT_LOW", s.dual_port_low);
        value("B3_DUALPORT_HIGH", s.dual_port_high);
        value("B3_DUALPORT_A32", dual_a32);
        value("B3_PCIWIN_LOW", s.pc_window_low);
        value("B3_PCIWIN_HIGH", s.pc_window_high);
        value("B3_PCIWIN_A32", window_a32);
        value("B3_VME_ISR", s.vme_isr);
        value("B3_VME_INT", s.vme_int);
        s.dual_port_a32 = dual_a32 != 0;
        s.pc_window_a32 = window_a32 != 0;
    }
    if (s.bus_request_level > 3) {
        TW_BACKEND_REPORT(ctx, kError, "Bus request level key B3_BRQ must be between 0..3, not %d",
                          s.bus_request_level);
        return false;
    }
    if (s.csr_address % 32 != 0 || s.csr_address > 0xFFFF) {
        TW_BACKEND_REPORT(ctx, kError, "Bit3 A16 IO address must be multiple of 32 and between 0 .. 0xffff, not %xh",
                          s.csr_address);
        return false;
    }
    if (!range_fits(ctx, s.dual_port_low, s.dual_port_high, "Bit3 Dualport base (%xh) must be less than top (%xh)",
                    "Bit3 Dualport base must start on even multiple of length (%xh)"))
        return false;
    if (!range_fits(ctx, s.pc_window_low, s.pc_window_high,
                    "Bit3 VME window on PCI base (%xh) must be less than top (%xh)",
                    "Bit3 VME via PCI base must start on even multiple of length (%xh)"))
        return false;
    if (s.has_pc_window() && s.pc_window_low % 0x1000000 != 0) {
        TW_BACKEND_REPORT(ctx, kError, "Bit3 VME via PCI base must start on a 16MB (0x1000000) boundary not (%xh)",
                          s.pc_window_low);
        return false;
    }
    if (s.vme_isr > 0xFF) {
        TW_BACKEND_REPORT(ctx, kError, "Bit3 B3_VME_ISR must be 0xff or less, not %xh", s.vme_isr);
        return false;
    }
    if ((s.vme_isr & 0x80) && (s.vme_isr & 0x01)) {
        TW_BACKEND_REPORT(ctx, kError, "Bit3 B3_VME_ISR can't enable both PT and VME IRQ 7");
        return false;
    }
    if (s.vme_int > 0xFF) {
        TW_BACKEND_REPORT(ctx, kError, "Bit3 B3_VME_INT must be 0xff or less, not %xh", s.vme_int);
        return false;
    }
    if ((s.vme_isr & s.vme_int) > 1) {
        TW_BACKEND_REPORT(ctx, kError,
                          "Bit3 B3_VME_ISR & B3_VME_INT can't handle interrupts which may be generated (%xh)",
                          s.vme_isr & s.vme_int & ~1u);
        return false;
    }
    return true;
}

}  // namespace tarnwick::backends::bit3
