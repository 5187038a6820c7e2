/*
 * Keeps a fixed table of path pointers that a signal handler walks, unlinking the files before it
 * raises the signal again under the default action. Slots are claimed and cleared by atomic
 * compare-and-exchange, so the handler needs no lock. While a SignalsHeld lives the handler just
 * notes the signal number, and the destructor acts on it.
 */
#include "removal_on_signal.h"

#include <atomic>
#include <csignal>

#include <signal.h>
#include <unistd.h>

namespace sarvetku::tool {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// A run has at most three outputs; the rest is room to spare.
std::atomic<const char *> temporaries[16];

std::atomic<bool> holding{false};
std::atomic<int> held{0};  // a signal that came while holding

void removeAndReraise(int signal) {
    for (auto &slot : temporaries) {
        if (const char *path = slot.load()) {
            unlink(path);
        }
    }
    // With the handler still installed, the raise below would come back here instead of ending the
    // process.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

void onCleanupSignal(int signal) {
    if (holding.load()) {
        held.store(signal);
        return;
    }
    removeAndReraise(signal);
}

}  // namespace

void removeTemporariesOnSignals() {
    for (const int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = onCleanupSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

bool registerTemporary(const char *path) {
    for (auto &slot : temporaries) {
        const char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) {
            return true;
        }
    }
    return false;
}

// Matches by pointer, not by text: pass the same pointer that was registered.
void unregisterTemporary(const char *path) {
    for (auto &slot : temporaries) {
        const char *expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            return;
        }
    }
}

SignalsHeld::SignalsHeld() { holding.store(true); }

SignalsHeld::~SignalsHeld() {
    // Cleared before held is read, so that a signal arriving between the two steps acts at once.
    holding.store(false);
    if (const int signal = held.exchange(0)) {
        removeAndReraise(signal);
    }
}

}  // namespace sarvetku::tool
