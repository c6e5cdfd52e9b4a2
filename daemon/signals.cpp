#include "daemon/signals.h"

#include <string.h>

#include "daemon/fuse/emergency_unmount.h"

namespace tarnwick::daemon {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction g_previous[NSIG];

void on_crash(int signal_number) {
    frontend::detach_noted_mounts();
    // The action that was there before (the default, or a sanitizer's
    // report), delivered as soon as this handler returns.
    ::sigaction(signal_number, &g_previous[signal_number], nullptr);
    ::raise(signal_number);
}

}  // namespace

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                  SIGPWR, SIGIO, SIGSTKFLT})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    return set;
}

void take_over_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction crash {};
    crash.sa_handler = on_crash;
    sigemptyset(&crash.sa_mask);
    for (int s : kCrashSignals) ::sigaction(s, &crash, &g_previous[s]);
}

std::string signal_name(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    const char* abbreviation = ::sigabbrev_np(signal_number);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal_number);
}

}  // namespace tarnwick::daemon
