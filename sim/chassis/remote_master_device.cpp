#include "sim/chassis/remote_master_device.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "sim/chassis/chassis_devices.h"
#include "sim/chassis/words.h"
#include "sim/machine.h"

namespace tarnwick::sim::chassis {

namespace {

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

std::optional<Script> parse_script(std::string_view text, std::string& error) {
    Script script;
    std::size_t at = 0;
    int number = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::vector<std::string> w = words_of(text.substr(at, end - at));
        at = end + 1;
        ++number;
        if (w.empty()) continue;
        const std::string where = "step " + std::to_string(number) + " (" + w[0] + "): ";
        if (script.repeat) {
            error = where + "nothing may follow repeat";
            return std::nullopt;
        }
        ScriptStep step;
        if (w[0] == "repeat" && w.size() == 1) {
            script.repeat = true;
            continue;
        }
        if (w[0] == "wait" && w.size() == 2) {
            const auto d = duration_named(w[1]);
            if (!d) {
                error = where + "expected a duration such as 10ms, found '" + w[1] + "'";
                return std::nullopt;
            }
            step.kind = ScriptStep::Kind::Wait;
            step.wait = *d;
            script.steps.push_back(step);
            continue;
        }
        const bool write = w[0] == "write";
        if ((w[0] != "read" && !write) || w.size() < (write ? 4u : 3u) || w.size() > (write ? 5u : 4u)) {
            error = where +
                    "expected read SPACE ADDRESS [WIDTH], write SPACE ADDRESS VALUE [WIDTH], wait DURATION "
                    "or repeat";
            return std::nullopt;
        }
        step.kind = write ? ScriptStep::Kind::Write : ScriptStep::Kind::Read;
        const auto space = space_named(w[1]);
        const auto address = number_named(w[2]);
        const auto value = write ? number_named(w[3]) : std::optional<uint64_t>(0);
        const std::size_t width_at = write ? 4 : 3;
        const auto width = w.size() > width_at ? width_named(w[width_at]) : std::optional(vme::Width::D32);
        if (!space || !address || !value || !width || *width == vme::Width::D64) {
            error = where + "a space (A16, A24, A32, A64), an address, " + (write ? "a value, " : "") +
                    "and D8, D16 or D32";
            return std::nullopt;
        }
        step.space = *space;
        step.address = *address;
        step.value = *value;
        step.bytes = vme::bytes_of(*width);
        if (step.bytes < 8 && step.value >> (8 * step.bytes) != 0) {
            error = where + "the value does not fit " + std::to_string(8 * step.bytes) + " bits";
            return std::nullopt;
        }
        script.steps.push_back(step);
    }
    if (script.repeat && script.steps.empty()) {
        error = "a script that only repeats does nothing";
        return std::nullopt;
    }
    return script;
}

RemoteMasterDevice::RemoteMasterDevice(std::shared_ptr<vme::Backplane> bus, std::string name)
    : bus_(std::move(bus)), master_(*bus_, std::move(name)) {}

RemoteMasterDevice::~RemoteMasterDevice() { stop_script(); }

void RemoteMasterDevice::stop_script() {
    stopping_ = true;
    master_.join();
    stopping_ = false;
}

void RemoteMasterDevice::run(Script script) {
    stop_script();
    steps_run_ = 0;
    master_.start([this, script = std::move(script)](vme::RemoteMaster& m) {
        platform::Clock& clock = bus_->clock();
        do {
            for (const ScriptStep& s : script.steps) {
                if (stopping_) return;
                if (s.kind == ScriptStep::Kind::Wait) {
                    // Machine time: a virtual clock moves on by itself, the
                    // real one is waited for in slices so that a stop is seen.
                    if (clock.is_virtual()) {
                        clock.stall(static_cast<uint32_t>(s.wait.count() / 1000));
                    } else {
                        const auto until = std::chrono::steady_clock::now() + s.wait;
                        while (!stopping_ && std::chrono::steady_clock::now() < until)
                            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                                until - std::chrono::steady_clock::now(), std::chrono::milliseconds(10)));
                    }
                } else {
                    std::lock_guard lock(turn_);
                    const uint8_t am = data_am(s.space);
                    if (s.kind == ScriptStep::Kind::Write)
                        m.write_value(am, s.address, s.bytes, s.value);
                    else
                        m.read_value(am, s.address, s.bytes);
                }
                steps_run_.fetch_add(1);
            }
        } while (script.repeat && !stopping_);
    });
}

namespace {

void add_remote_master(Machine& m, SectionReader& s) {
    auto bus = backplane_of(m, s).shared();
    auto dev = std::make_unique<RemoteMasterDevice>(std::move(bus), s.name());
    dev->master().set_request_level(static_cast<int>(s.number_in("request_level", 3, 0, 3)));
    dev->master().set_slot(static_cast<int>(s.number_in("slot", 4, 0, 21)));
    if (s.has("script")) {
        std::string error;
        auto script = parse_script(s.required_text("script"), error);
        if (!script) s.fail("script", error);
        dev->run(std::move(*script));
    }
    m.add_device(s.name(), std::move(dev));
}

}  // namespace

void add_remote_master_kind(DeviceKinds& kinds) { kinds.add("vme-remote-master", add_remote_master); }

}  // namespace tarnwick::sim::chassis
