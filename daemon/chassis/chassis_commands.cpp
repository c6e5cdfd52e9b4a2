#include "daemon/chassis/chassis_commands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "protocol/chassis_socket.h"
#include "sim/chassis/words.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::daemon {

namespace {

using namespace std::chrono_literals;
namespace ch = sim::chassis;
namespace vme = sim::vme;

// A command's words: the positional ones, and --name value options.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;
    std::string error;

    // `flags` take no value.
    Args(const std::vector<std::string>& words, std::size_t from, std::initializer_list<std::string_view> valued,
         std::initializer_list<std::string_view> flags = {}) {
        for (std::size_t i = from; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.rfind("--", 0) != 0) {
                positional.push_back(w);
                continue;
            }
            const std::string name = w.substr(2);
            if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                options[name] = "";
            } else if (std::find(valued.begin(), valued.end(), name) != valued.end() && i + 1 < words.size()) {
                options[name] = words[++i];
            } else {
                error = "unknown option or missing value: " + w;
                return;
            }
        }
    }
    bool has(std::string_view name) const { return options.contains(name); }
    std::string option(std::string_view name, std::string fallback = {}) const {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

// `digits` pads a value read at a width to that width's digits.
std::string hex(uint64_t v, int digits = 0) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return b;
}

std::string seconds(int64_t units) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6f s", static_cast<double>(units) / 1e7);
    return b;
}

std::string status_word(const vme::Result& r) {
    if (r.ok()) return "ok";
    if (r.status == vme::Status::BusError) return r.bus_timer ? "a bus error (nothing answered)" : "a bus error";
    if (r.status == vme::Status::NoBus) return "no bus (another master holds it)";
    return "a cycle VME cannot make";
}

// FIRST-LAST or FIRST (one byte).
std::optional<std::pair<uint64_t, uint64_t>> range_named(std::string_view text) {
    const std::size_t dash = text.find('-');
    const auto first = ch::number_named(text.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : ch::number_named(text.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
}

std::string_view kind_name(vme::CycleKind k) {
    switch (k) {
        case vme::CycleKind::Single: return "single";
        case vme::CycleKind::Block: return "block";
        case vme::CycleKind::ReadModifyWrite: return "rmw";
        case vme::CycleKind::AddressOnly: return "address-only";
        default: return "iack";
    }
}

std::string_view status_name(const vme::LogEntry& e) {
    switch (e.status) {
        case vme::Status::Ok: return "ok";
        case vme::Status::BusError: return e.timeout.count() > 0 ? "timeout" : "berr";
        case vme::Status::NoBus: return "nobus";
        default: return "illegal";
    }
}

// Largest stretch `mem` moves in one command (the tool makes several for
// more).
constexpr uint64_t kMaxMemory = 64ull << 20;
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

void ChassisCommands::run(const std::vector<std::string>& words, CommandChannel& channel) {
    if (!control_.has_bus()) {
        channel.failed("this machine has no VME backplane");
        return;
    }
    const std::string what = words.empty() ? "" : words[0];
    if (what == "parts") {
        const std::string text = control_.describe();
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            channel.line(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        channel.done("");
    } else if (what == "irq") {
        irq(words, channel);
    } else if (what == "bus") {
        bus(words, channel);
    } else if (what == "line") {
        line(words, channel);
    } else if (what == "fault") {
        fault(words, channel);
    } else if (what == "trace") {
        trace(words, channel);
    } else if (what == "mem") {
        mem(words, channel);
    } else {
        channel.failed("unknown command '" + what + "' (parts, irq, bus, line, fault, trace, mem)");
    }
}

void ChassisCommands::irq(const std::vector<std::string>& words, CommandChannel& channel) {
    const Args a(words, 1, {"release", "every", "count", "wait"}, {"no-wait"});
    if (!a.error.empty()) return void(channel.failed(a.error));
    if (a.positional.size() == 2 && a.positional[0] == "stop") {
        const auto level = ch::number_named(a.positional[1]);
        if (!level || *level < 1 || *level > 7) return void(channel.failed("expected a level 1 to 7"));
        control_.interrupter(static_cast<int>(*level)).stop();
        return void(channel.done("level " + a.positional[1] + " withdrawn"));
    }
    if (a.positional.size() != 2)
        return void(
            channel.failed("usage: irq LEVEL VECTOR [--release roak|rora] [--every PERIOD] [--count N] "
                           "[--wait SECONDS | --no-wait], or irq stop LEVEL"));
    const auto level = ch::number_named(a.positional[0]);
    const auto vector = ch::number_named(a.positional[1]);
    if (!level || *level < 1 || *level > 7) return void(channel.failed("expected a level 1 to 7"));
    if (!vector || *vector > 0xFFFFFFFFu) return void(channel.failed("expected a status/ID (a number)"));
    std::optional<int64_t> period;
    if (a.has("every")) {
        const auto d = ch::duration_named(a.option("every"));
        if (!d || d->count() < 1000) return void(channel.failed("--every takes a period of 1us or more, such as 10ms"));
        period = d->count() / 100;
    }
    const auto count = ch::number_named(a.option("count", period ? "0" : "1"));
    if (!count) return void(channel.failed("--count takes a number"));
    const auto wait = ch::duration_named(a.option("wait", "10s"));
    if (!wait) return void(channel.failed("--wait takes a duration, such as 5s"));

    ch::InterrupterDevice& device = control_.interrupter(static_cast<int>(*level));
    if (a.has("release")) {
        const std::string r = a.option("release");
        if (r != "roak" && r != "rora") return void(channel.failed("--release takes roak or rora"));
        const auto mode = r == "roak" ? vme::InterruptRelease::OnAcknowledge : vme::InterruptRelease::OnRegisterAccess;
        if (!device.set_release(mode))
            return void(channel.failed("the interrupter of level " + a.positional[0] +
                                       " has no release register for rora (release_space and release_address in "
                                       "the machine description)"));
    }

    // Acknowledges reach this thread through a queue: the listener runs on
    // the acknowledging master's thread, where nothing may wait for us.
    struct Seen {
        int level;
        uint32_t vector;
        int64_t time;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Seen> seen;
    vme::Backplane& bus = control_.bus();
    vme::Subscription listening = device.on_acknowledged([&](int l, uint32_t v) {
        std::lock_guard lock(mutex);
        seen.push_back({l, v, bus.clock().interrupt_time()});
        arrived.notify_all();
    });
    if (!device.raise(static_cast<int>(*level), static_cast<uint32_t>(*vector), period, *count)) {
        listening.reset();
        return void(channel.failed("the interrupter cannot raise that: its status/ID is narrower"));
    }
    const std::string release =
        device.release() == vme::InterruptRelease::OnAcknowledge ? "release on acknowledge" : "release by register";
    channel.line("raised level " + a.positional[0] + " with status/ID " + hex(*vector) + " (" + release +
                 (period ? ", every " + a.option("every") : "") + ")");
    if (a.has("no-wait") && !period) {
        listening.reset();
        return void(channel.done("left asserted until acknowledged"));
    }

    const auto deadline = std::chrono::steady_clock::now() + *wait;
    uint64_t acknowledged = 0;
    for (;;) {
        std::deque<Seen> now;
        {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, 50ms, [&] { return !seen.empty(); });
            now.swap(seen);
        }
        for (const Seen& s : now) {
            ++acknowledged;
            channel.line("acknowledged level " + std::to_string(s.level) + " status/ID " + hex(s.vector) + " at " +
                         seconds(s.time));
        }
        if (!period) {
            if (acknowledged > 0) break;
            if (std::chrono::steady_clock::now() >= deadline || channel.stopped()) {
                listening.reset();
                return void(channel.failed("not acknowledged within " + a.option("wait", "10s") + "; level " +
                                           a.positional[0] + " stays asserted (irq stop " + a.positional[0] +
                                           " withdraws it)"));
            }
        } else if (!device.periodic() || channel.stopped()) {
            break;
        }
    }
    if (period) device.stop();
    listening.reset();
    const auto c = device.counts();
    channel.done("raised " + std::to_string(c.raised) + ", acknowledged " + std::to_string(c.acknowledged) +
                 ", overruns " + std::to_string(c.overruns));
}

void ChassisCommands::bus(const std::vector<std::string>& words, CommandChannel& channel) {
    const Args a(words, 2, {"width", "am"});
    if (!a.error.empty()) return void(channel.failed(a.error));
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "hog") {
        const auto d = a.positional.size() == 1 ? ch::duration_named(a.positional[0]) : std::nullopt;
        if (!d) return void(channel.failed("usage: bus hog DURATION (such as 2s)"));
        if (!control_.hog(*d)) return void(channel.failed("the other master did not get the bus"));
        return void(channel.done("held the bus for " + a.positional[0]));
    }
    const bool write = what == "write";
    if ((what != "read" && !write) || a.positional.size() != (write ? 3u : 2u))
        return void(
            channel.failed("usage: bus read SPACE ADDRESS [--width D8|D16|D32|D64] [--am CODE], bus write SPACE "
                           "ADDRESS DATA [--width ...] [--am CODE], or bus hog DURATION"));
    const auto space = ch::space_named(a.positional[0]);
    const auto address = ch::number_named(a.positional[1]);
    const auto width = ch::width_named(a.option("width", "D32"));
    std::optional<uint64_t> am;
    if (a.has("am"))
        am = ch::number_named(a.option("am"));
    else if (const auto code = ch::default_am(space.value_or(vme::Space::A32), width.value_or(vme::Width::D32)))
        am = *code;
    if (!space) return void(channel.failed("expected a space: A16, A24, A32, A64 or user"));
    if (!address || *address > vme::space_last(*space))
        return void(channel.failed("expected an address inside " + std::string(vme::space_name(*space))));
    if (!width) return void(channel.failed("--width takes D8, D16, D32 or D64"));
    if (!a.has("am") && !am)
        return void(channel.failed("D64 is a one-beat MBLT cycle: A24, A32 or A64 only (or give --am)"));
    if (!am || *am > 0x3F) return void(channel.failed("--am takes an address modifier code 0 to 3Fh"));
    const unsigned bytes = vme::bytes_of(*width);
    if (*address % bytes != 0) return void(channel.failed("the address is not aligned to the width"));
    if (write) {
        const auto value = ch::number_named(a.positional[2]);
        if (!value || (bytes < 8 && *value >> (8 * bytes) != 0))
            return void(channel.failed("the data does not fit " + std::to_string(8 * bytes) + " bits"));
        const vme::Result r = control_.remote_write(*space, *address, *width, *value, static_cast<uint8_t>(*am));
        if (!r.ok()) return void(channel.failed("the write ended with " + status_word(r)));
        return void(channel.done("wrote " + hex(*value, 2 * static_cast<int>(bytes))));
    }
    const vme::Result r = control_.remote_read(*space, *address, *width, static_cast<uint8_t>(*am));
    if (!r.ok()) return void(channel.failed("the read ended with " + status_word(r)));
    channel.done(hex(r.value, 2 * static_cast<int>(bytes)));
}

void ChassisCommands::line(const std::vector<std::string>& words, CommandChannel& channel) {
    const std::string which = words.size() > 1 ? words[1] : "";
    const std::string state = words.size() > 2 ? words[2] : "";
    if ((which != "sysfail" && which != "acfail") || words.size() > 3 ||
        (!state.empty() && state != "on" && state != "off"))
        return void(channel.failed("usage: line sysfail|acfail [on|off]"));
    const vme::Line l = which == "sysfail" ? vme::Line::Sysfail : vme::Line::Acfail;
    if (!state.empty()) control_.drive_line(l, state == "on");
    channel.done(which + " is " + (control_.bus().line(l) ? "asserted" : "released") +
                 (control_.line_driven(l) ? " (driven by the tool)" : ""));
}

void ChassisCommands::fault(const std::vector<std::string>& words, CommandChannel& channel) {
    const Args a(words, 2, {"count"});
    if (!a.error.empty()) return void(channel.failed(a.error));
    const std::string what = words.size() > 1 ? words[1] : "";
    vme::Backplane& bus = control_.bus();
    if (what == "list" || what.empty()) {
        channel.line("berr SPACE FIRST[-LAST] [--count N]: cycles there end with a bus error");
        channel.line("timeout SPACE FIRST[-LAST] [--count N]: nothing answers there (the bus timer ends them)");
        for (const auto& f : control_.device_faults()) channel.line(f.name + ": " + f.effect);
        for (const auto& r : bus.faults())
            channel.line(std::string("active: ") +
                         (r.kind == vme::Backplane::FaultKind::BusError ? "berr " : "timeout ") +
                         std::string(vme::space_name(r.space)) + " " + hex(r.first) + "-" + hex(r.last) +
                         (r.count ? " for " + std::to_string(r.count) + " more cycles" : ""));
        return void(channel.done(""));
    }
    if (what == "clear") {
        bus.clear_faults();
        return void(channel.done("no faults"));
    }
    if (what == "berr" || what == "timeout") {
        vme::Backplane::FaultRule rule;
        rule.kind = what == "berr" ? vme::Backplane::FaultKind::BusError : vme::Backplane::FaultKind::NoAnswer;
        bool good = a.positional.size() == 2;
        if (good) {
            const auto space = ch::space_named(a.positional[0]);
            const auto range = range_named(a.positional[1]);
            const auto count = ch::number_named(a.option("count", "0"));
            good = space && range && count && range->second <= vme::space_last(*space);
            if (good) {
                rule.space = *space;
                rule.first = range->first;
                rule.last = range->second;
                rule.count = *count;
            }
        }
        if (!good) return void(channel.failed("usage: fault " + what + " SPACE FIRST[-LAST] [--count N]"));
        bus.inject_fault(rule);
        return void(channel.done(what + " at " + std::string(vme::space_name(rule.space)) + " " + hex(rule.first) +
                                 "-" + hex(rule.last) +
                                 (rule.count ? " for " + std::to_string(rule.count) + " cycles" : "")));
    }
    if (words.size() == 2 && control_.inject(what)) return void(channel.done(what + " injected"));
    channel.failed("unknown fault '" + what + "' (fault list shows them)");
}

void ChassisCommands::trace(const std::vector<std::string>& words, CommandChannel& channel) {
    const Args a(words, 1, {"space", "address"});
    if (!a.error.empty() || !a.positional.empty())
        return void(channel.failed(a.error.empty() ? "usage: trace [--space SPACE] [--address FIRST-LAST]" : a.error));
    // The filter: every space and address unless named.
    bool any_space = true;
    vme::Space space = vme::Space::A32;
    uint64_t first = 0, last = UINT64_MAX;
    if (a.has("space")) {
        const auto named = ch::space_named(a.option("space"));
        if (!named) return void(channel.failed("--space takes A16, A24, A32, A64 or user"));
        any_space = false;
        space = *named;
    }
    if (a.has("address")) {
        const auto range = range_named(a.option("address"));
        if (!range) return void(channel.failed("--address takes FIRST-LAST"));
        first = range->first;
        last = range->second;
    }
    auto tap = control_.trace();
    channel.line("tracing; stop with Ctrl-C");
    uint64_t shown = 0, lost = 0;
    // Cycles logged before the stop arrived are still shown: one more pass
    // after it drains them.
    for (bool stopping = false; !stopping;) {
        stopping = channel.stopped(20ms);
        uint64_t missed = 0;
        for (const vme::LogEntry& e : tap->poll(missed)) {
            if (!any_space && (e.space != space || e.kind == vme::CycleKind::Acknowledge)) continue;
            if (e.address < first || e.address > last) continue;
            chassis_wire::CycleRecord c;
            c.sequence = e.sequence;
            c.time_ns = e.time * 100;
            c.master = control_.bus().master_name(e.master);
            std::replace(c.master.begin(), c.master.end(), ' ', '_');
            if (c.master.empty()) c.master = "-";
            c.kind = kind_name(e.kind);
            c.am = e.am;
            c.space = vme::space_name(e.space);
            c.address = e.address;
            c.width = 8 * vme::bytes_of(e.width);
            c.size = e.size;
            c.write = e.direction == vme::Direction::Write;
            c.data = e.data;
            c.status = status_name(e);
            c.duration_ns = e.duration.count();
            if (!channel.send(chassis_wire::kCycle, chassis_wire::encode(c))) return;
            ++shown;
        }
        lost += missed;
    }
    tap.reset();  // the cycle log goes back off before the tool hears the trace ended
    channel.done(std::to_string(shown) + " cycles shown" +
                 (lost ? ", " + std::to_string(lost) + " lost (the cycle log overflowed)" : ""));
}

void ChassisCommands::mem(const std::vector<std::string>& words, CommandChannel& channel) {
    const std::string what = words.size() > 1 ? words[1] : "";
    const bool load = what == "load";
    if ((what != "dump" && !load) || words.size() != 5)
        return void(channel.failed("usage: mem dump|load SPACE ADDRESS LENGTH"));
    const auto space = ch::space_named(words[2]);
    const auto address = ch::number_named(words[3]);
    const auto length = ch::number_named(words[4]);
    if (!space) return void(channel.failed("expected a space: A16, A24, A32, A64 or user"));
    if (!address || !length || *length == 0 || *length > kMaxMemory || *address > vme::space_last(*space) ||
        *length - 1 > vme::space_last(*space) - *address)
        return void(channel.failed("expected an address and a length of 1 byte to 64 MB inside the space"));
    std::vector<std::byte> chunk;
    for (uint64_t done = 0; done < *length;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kChunk, *length - done));
        vme::Result r;
        if (load) {
            const auto in = channel.receive(10s);
            if (!in || in->empty() || (*in)[0] != command_wire::kData || in->size() - 1 > n)
                return void(
                    channel.failed("expected the data to load (" + std::to_string(*length - done) + " bytes more)"));
            const auto bytes = std::as_bytes(std::span(*in).subspan(1));
            r = control_.write_memory(*space, *address + done, bytes);
            if (r.bytes != bytes.size())
                return void(
                    channel.failed("the write at " + hex(*address + done + r.bytes) + " ended with " + status_word(r)));
            done += bytes.size();
            continue;
        }
        chunk.resize(n);
        r = control_.read_memory(*space, *address + done, chunk);
        if (r.bytes > 0)
            channel.send(command_wire::kData, std::string_view(reinterpret_cast<const char*>(chunk.data()), r.bytes));
        done += r.bytes;
        if (r.bytes != n)
            return void(channel.failed("the read at " + hex(*address + done) + " ended with " + status_word(r) +
                                       " after " + std::to_string(done) + " bytes"));
    }
    channel.done(std::string(load ? "loaded " : "dumped ") + std::to_string(*length) + " bytes");
}

}  // namespace tarnwick::daemon
