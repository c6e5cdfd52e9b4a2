#include "assistant/core/message_relay.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "library/include/tarnwick.h"
#include "platform/le_fields.h"
#include "platform/unique_fd.h"

namespace tarnwick::assistant {

std::optional<pid_t> process_of_thread(std::uint32_t thread) {
    if (thread == 0) return std::nullopt;
    std::ifstream status("/proc/" + std::to_string(thread) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) {
            try {
                return static_cast<pid_t>(std::stol(line.substr(5)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

int relay_message(const WindowMessage& message) {
    const auto process = process_of_thread(message.thread);
    if (!process) return -ESRCH;
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return -errno;
    // A process that stopped taking connections must not hold up the host.
    const timeval timeout{1, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -errno;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = TARNWICK_MESSAGE_ENDPOINT_PREFIX + std::to_string(*process);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return -errno;
    // Anyone may bind an abstract name: the listener must be the process.
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) return -errno;
    if (cred.pid != *process) return -EPERM;

    std::array<std::uint8_t, TARNWICK_MESSAGE_RECORD_SIZE> record{};
    using platform::put_le;
    put_le(record, 0, TARNWICK_MESSAGE_VERSION, 4);
    put_le(record, 4, message.thread, 4);
    put_le(record, 8, message.message, 4);
    put_le(record, 12, message.first, 4);
    put_le(record, 16, message.second, 8);
    const ssize_t sent = ::send(fd.get(), record.data(), record.size(), MSG_NOSIGNAL);
    if (sent < 0) return -errno;
    return sent == static_cast<ssize_t>(record.size()) ? 0 : -EPROTO;
}

}  // namespace tarnwick::assistant
