#include "assistant/core/launcher.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace tarnwick::assistant {

int ProcessLauncher::launch(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The grandchild runs the program; a failed exec writes its errno into
    // the pipe, a successful one closes it (close-on-exec) unwritten.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    platform::UniqueFd reader(fds[0]), writer(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) return errno;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execvp(args[0], args.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(writer.get(), &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t n = ::write(writer.get(), &error, sizeof error);
        }
        ::_exit(0);
    }
    writer.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do n = ::read(reader.get(), &error, sizeof error);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace tarnwick::assistant
