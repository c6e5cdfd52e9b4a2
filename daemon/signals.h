#pragma once
// How tarnwickd meets signals.  Every signal that would end the process
// and can be waited for (SIGHUP when the terminal goes, SIGINT, SIGTERM,
// SIGQUIT, the user and timer signals, the real-time ones) stops it in
// order: the main thread waits for them with sigwait, and they are blocked
// in every thread it starts.  SIGPIPE is ignored (a write to a closed
// socket fails instead).  The signals of a crash (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGTRAP, SIGSYS) cannot be survived: their handler
// detaches the mounts, so none is left behind answering "Transport
// endpoint is not connected", and then lets the signal take its course
// (a core dump, a sanitizer's report).

#include <signal.h>

#include <string>

namespace tarnwick::daemon {

// The signals that stop the daemon in order.
sigset_t stop_signals();

// Blocks the stop signals in the calling thread (and so in every thread
// made after), ignores SIGPIPE and installs the crash handlers.  Call
// before any other thread starts.
void take_over_signals();

// "SIGHUP" and so on.
std::string signal_name(int signal_number);

}  // namespace tarnwick::daemon
