#include "tools/tarnwick/ask.h"

#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "protocol/chassis_socket.h"
#include "protocol/command_client.h"
#include "tools/tarnwick/vcd_writer.h"

namespace tarnwick::tool {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One cycle as a line: machine time, space, address, code, width,
// direction, data, status and master.
void show_cycle(const chassis_wire::CycleRecord& c, std::FILE* out) {
    // The data shows as many digits as the cycle carried.
    const int digits = c.width >= 8 && c.width <= 64 ? static_cast<int>(c.width / 4) : 16;
    std::fprintf(out, "%12.6f s  %-4s 0x%08" PRIx64 "  AM %02X  D%-2u %c 0x%0*" PRIx64 "%*s  %-7s %s\n",
                 static_cast<double>(c.time_ns) / 1e9, c.space.c_str(), c.address, c.am, c.width, c.write ? 'W' : 'R',
                 digits, c.data, 16 - digits, "", c.status.c_str(), c.master.c_str());
    std::fflush(out);
}

}  // namespace

std::vector<std::filesystem::path> socket_candidates(const std::optional<std::filesystem::path>& given,
                                                     std::string_view name, const char* variable) {
    if (given) return {*given};
    if (const char* env = std::getenv(variable); env != nullptr && *env != '\0') return {env};
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const std::filesystem::path local = std::filesystem::path("state") / name;
    if (std::filesystem::exists(local, ec)) out.push_back(local);
    out.push_back(std::filesystem::path("/run/tarnwick") / name);
    return out;
}

Outcome ask(const std::filesystem::path& socket, const Request& request, std::FILE* out, bool (*stop_asked)()) {
    // The file to send is read first: a name that cannot be read sends
    // nothing.
    std::string sending;
    if (request.send) {
        std::ifstream in(*request.send, std::ios::binary);
        if (!in) return {true, false, "cannot read " + request.send->string() + ": " + std::strerror(errno)};
        sending.assign(std::istreambuf_iterator<char>(in), {});
    }
    command_wire::Client client;
    if (!client.connect(socket.string())) {
        // A socket this user may not open is a daemon's refusal all the
        // same: the search ends there.
        const bool refused = errno == EACCES;
        return {refused, false, "cannot reach tarnwickd at " + socket.string() + ": " + std::strerror(errno)};
    }
    if (!client.command(request.words))
        return {true, false, "cannot send to tarnwickd: " + std::string(std::strerror(errno))};
    for (std::size_t at = 0; at < sending.size(); at += command_wire::kMaxRecord - 1) {
        if (!client.send(command_wire::kData, std::string_view(sending).substr(at, command_wire::kMaxRecord - 1)))
            break;  // the daemon ended it; its answer says why
    }

    File saved;
    std::FILE* data_out = out;
    const bool to_file = request.save && request.save->string() != "-";
    if (to_file) {
        saved.reset(std::fopen(request.save->c_str(), "wb"));
        if (!saved) return {true, false, "cannot write " + request.save->string() + ": " + std::strerror(errno)};
        data_out = saved.get();
    }
    File vcd_file;
    std::unique_ptr<VcdWriter> vcd;
    if (request.vcd) {
        vcd_file.reset(std::fopen(request.vcd->c_str(), "w"));
        if (!vcd_file) return {true, false, "cannot write " + request.vcd->string() + ": " + std::strerror(errno)};
        vcd = std::make_unique<VcdWriter>(vcd_file.get());
    }
    auto failed = [&](std::string why) {
        // No half-written file is left behind under the name asked for.
        if (to_file) {
            saved.reset();
            std::filesystem::remove(*request.save);
        }
        return Outcome{true, false, std::move(why)};
    };

    bool stop_sent = false;
    for (;;) {
        if (request.stoppable && stop_asked) {
            pollfd p{client.fd(), POLLIN, 0};
            // A signal that interrupts the poll is the stop itself: ask again.
            if (::poll(&p, 1, 100) <= 0) {
                if (!stop_sent && stop_asked()) stop_sent = client.send(command_wire::kStop);
                continue;
            }
        }
        const auto r = client.next();
        if (!r) break;
        if (r->empty()) continue;
        const std::string_view body = std::string_view(*r).substr(1);
        switch ((*r)[0]) {
            case command_wire::kLine:
                std::fwrite(body.data(), 1, body.size(), out);
                std::fputc('\n', out);
                std::fflush(out);
                break;
            case command_wire::kData:
                if (std::fwrite(body.data(), 1, body.size(), data_out) != body.size())
                    return failed("cannot write " + request.save->string() + ": " + std::strerror(errno));
                break;
            case chassis_wire::kCycle:
                if (auto c = chassis_wire::decode_cycle(body)) {
                    show_cycle(*c, out);
                    if (vcd) vcd->cycle(*c);
                }
                break;
            case command_wire::kDone:
                if (vcd) vcd->finish();
                if (saved && std::fflush(saved.get()) != 0)
                    return failed("cannot write " + request.save->string() + ": " + std::strerror(errno));
                if (!body.empty()) std::fprintf(out, "%.*s\n", static_cast<int>(body.size()), body.data());
                return {true, true, {}};
            case command_wire::kFailed:
                if (vcd) vcd->finish();
                return failed(std::string(body));
            default: break;  // a record of another command's kind
        }
    }
    return failed("tarnwickd ended the connection without an answer");
}

}  // namespace tarnwick::tool
