#include "tools/tarnwick/ask.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/command_client.h"

namespace tarnwick::tool {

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

Outcome ask(const std::filesystem::path& socket, const std::string& command, std::FILE* out) {
    command_wire::Client client;
    if (!client.connect(socket.string()))
        return {false, false, "cannot reach tarnwickd at " + socket.string() + ": " + std::strerror(errno)};
    if (!client.command(command))
        return {true, false, "cannot send to tarnwickd: " + std::string(std::strerror(errno))};
    while (auto r = client.next()) {
        if (r->empty()) continue;
        const std::string_view body = std::string_view(*r).substr(1);
        switch ((*r)[0]) {
            case command_wire::kLine:
                std::fwrite(body.data(), 1, body.size(), out);
                std::fputc('\n', out);
                std::fflush(out);
                break;
            case command_wire::kData: std::fwrite(body.data(), 1, body.size(), out); break;
            case command_wire::kDone:
                if (!body.empty()) std::fprintf(out, "%.*s\n", static_cast<int>(body.size()), body.data());
                return {true, true, {}};
            case command_wire::kFailed: return {true, false, std::string(body)};
            default: break;  // a record of another command's kind
        }
    }
    return {true, false, "tarnwickd ended the connection without an answer"};
}

}  // namespace tarnwick::tool
