#include "tools/tarnwick/vcd_writer.h"

#include <algorithm>

namespace tarnwick::tool {

namespace {

// The wires and their one-character identifiers.
struct Wire {
    char id;
    unsigned bits;
    const char* name;
};
constexpr Wire kWires[] = {{'!', 1, "cycle"}, {'"', 64, "address"}, {'#', 64, "data"},  {'$', 6, "am"},
                           {'%', 1, "write"}, {'&', 7, "width"},    {'\'', 2, "status"}};

}  // namespace

unsigned vcd_status(const std::string& status) {
    if (status == "ok") return 0;
    if (status == "berr") return 1;
    if (status == "timeout") return 2;
    return 3;
}

VcdWriter::VcdWriter(std::FILE* out) : out_(out) {
    std::fputs("$version tarnwick trace $end\n$timescale 1ns $end\n$scope module vme $end\n", out_);
    for (const Wire& w : kWires) std::fprintf(out_, "$var wire %u %c %s $end\n", w.bits, w.id, w.name);
    std::fputs("$upscope $end\n$enddefinitions $end\n", out_);
}

void VcdWriter::at(std::int64_t ns) {
    if (ns <= now_) return;
    now_ = ns;
    std::fprintf(out_, "#%lld\n", static_cast<long long>(ns));
}

void VcdWriter::value(std::uint64_t v, unsigned bits, char id) {
    if (bits == 1) {
        std::fprintf(out_, "%u%c\n", static_cast<unsigned>(v & 1), id);
        return;
    }
    char digits[65];
    unsigned n = 0;
    for (int b = static_cast<int>(bits) - 1; b >= 0; --b)
        if (n > 0 || (v >> b) & 1 || b == 0) digits[n++] = ((v >> b) & 1) ? '1' : '0';
    digits[n] = '\0';
    std::fprintf(out_, "b%s %c\n", digits, id);
}

void VcdWriter::cycle(const chassis_wire::CycleRecord& c) {
    // Cycles on one bus follow each other; a start before the last end (the
    // clock's resolution) is taken as that end.
    const std::int64_t start = std::max<std::int64_t>(c.time_ns, now_ < 0 ? 0 : now_);
    if (falls_at_ >= 0 && falls_at_ < start) {
        at(falls_at_);
        value(0, 1, '!');
    }
    at(start);
    value(1, 1, '!');
    value(c.address, 64, '"');
    value(c.data, 64, '#');
    value(c.am, 6, '$');
    value(c.write ? 1 : 0, 1, '%');
    value(c.width, 7, '&');
    value(vcd_status(c.status), 2, '\'');
    // A cycle lasts at least a nanosecond, so that its strobe shows.
    falls_at_ = start + std::max<std::int64_t>(c.duration_ns, 1);
}

void VcdWriter::finish() {
    if (falls_at_ < 0) return;
    at(falls_at_);
    value(0, 1, '!');
    falls_at_ = -1;
}

}  // namespace tarnwick::tool
