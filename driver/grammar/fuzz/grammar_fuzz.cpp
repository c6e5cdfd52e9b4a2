// Fuzzes the classifier, the four parsers and the number scanners.  The first
// byte chooses the opener and the bridge's answers; the rest is the name.
// Checks that a refusal leaves the record untouched, that at most one message
// is reported, and that accepted master ranges are consistent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/grammar/cursor.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/report.h"

namespace {

using namespace tarnwick::grammar;

struct Hooks : ParseHooks {
    std::uint8_t setup = 0;
    int reports = 0;
    void report(std::string_view, int, std::uint32_t flags, std::string_view text) override {
        ++reports;
        if (flags != kReportStatusRing || text.size() > kMaxMessageLength) __builtin_trap();
    }
    bool check_master_access(const Request&, const MasterPart&) override { return (setup & 2) == 0; }
    bool vendor_check_master(const MasterPart&) override { return (setup & 4) == 0; }
    NTSTATUS vendor_control(std::uint32_t, std::uint32_t, std::uint32_t* value) override {
        if (setup & 8) return STATUS_NOT_SUPPORTED;
        if (value != nullptr) *value = 0x1000;
        return STATUS_SUCCESS;
    }
    std::int32_t clock_increment() override { return (setup & 16) ? 0 : 100000; }
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_accepted(const Request& r) {
    if (const MasterPart* m = r.master()) {
        check(m->start <= m->end);
        check(m->end <= vme_space_limit(m->space));
        check(m->length == m->end - m->start + 1 || (m->length == 0 && m->end == 0 && m->start == 0));
        check(m->bank_size <= m->length || m->single_vme_address);
        check(m->layout.chars_per_cell >= 1 && m->layout.bytes_per_cell >= 1);
    }
    if (const SlavePart* s = r.slave()) check(s->requested_length != 0);
    if (const EventPart* e = r.event()) {
        check(e->event >= 1 && e->event <= 17 && e->low_limit >= 0);
        check(e->timeout <= 100000000);
        if (e->event == 17) check(e->low_limit >= 1);
    }
    check(r.name().find('.') == std::string_view::npos || r.kind == RequestKind::log_file);
}

template <typename Parse>
void run(std::string_view name, std::uint8_t setup, Parse parse) {
    Hooks hooks;
    hooks.setup = setup;
    Request r;
    r.kernel_opener = (setup & 1) != 0;
    r.set_name(name);
    const std::string before(r.name());
    const bool ok = parse(r, hooks);
    check(hooks.reports <= 1);
    if (ok) {
        check_accepted(r);
    } else {
        check(r.name() == before);
        check(std::holds_alternative<std::monostate>(r.part));
        check(r.kind == RequestKind::unclassified);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t setup = data[0];
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

    // The scanners and the classifier read the fuzzer's own buffer, so that a
    // read past the name is caught.
    {
        Cursor c(name);
        std::uint64_t v = 0;
        std::uint32_t w = 0;
        while (!c.at_end()) {
            if (!scan_bracketed64(c, v) && !scan_hex64(c, v) && !scan_dec32(c, w)) c.take();
        }
        Hooks hooks;
        classify(name, hooks);
        check(hooks.reports <= 1);
    }

    run(name, setup, [](Request& r, Hooks& h) {
        const OpenNameResult result = open_name(r, h);
        return result == OpenNameResult::accepted;
    });

    // Every parser on the same options, whatever letter the name carries.
    const std::string options = std::string(name.substr(0, 96));
    const auto with = [&](std::string_view prefix) { return std::string(prefix) + options; };
    run(with("\\M\\"), setup, [](Request& r, Hooks& h) { return parse_master(r, true, h); });
    run(with("\\V\\"), setup, [](Request& r, Hooks& h) { return parse_master(r, false, h); });
    run(with("\\S\\"), setup, [](Request& r, Hooks& h) { return parse_slave(r, h); });
    run(with("\\H\\"), setup, [](Request& r, Hooks& h) { return parse_event(r, h); });
    run(with("\\I\\"), setup, [](Request& r, Hooks& h) { return parse_interrupt(r, h); });
    return 0;
}
