#include "cli/stopsignals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace sortivo {

namespace {

// Only lock-free atomics and async-signal-safe calls are used in the handler,
// which may run on any thread.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> firstSignal{0};
std::atomic<bool> eraseTerminalLine{false};

void onStopSignal(int signal) {
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, signal)) return;
    // A second signal leaves at once. A photo being copied cannot be left
    // half-written: QFile::copy writes into an unnamed file (O_TMPFILE) that is
    // linked under its name only when complete.
    if (eraseTerminalLine.load()) {
        static const char erase[] = "\r\033[K";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, erase, sizeof erase - 1);
    }
    _exit(128 + firstSignal.load());
}

void catchUnlessIgnored(int signal) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void installStopSignals() {
    eraseTerminalLine = isatty(STDERR_FILENO) == 1;
    catchUnlessIgnored(SIGINT);
    catchUnlessIgnored(SIGTERM);
}

int stopSignal() { return firstSignal.load(); }

}  // namespace sortivo
