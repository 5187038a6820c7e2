// Removes the run's temporary files when SIGINT, SIGTERM, SIGHUP or SIGPIPE
// ends it, then lets the signal end the process as it would have: a run
// stopped by Ctrl-C, by kill or by a closed pipe leaves no `*.XXXXXX`
// temporaries behind. Files whose names are registered are removed with
// unlink(2), which is safe inside a signal handler.
#ifndef SARVETKU_TOOL_REMOVAL_ON_SIGNAL_H
#define SARVETKU_TOOL_REMOVAL_ON_SIGNAL_H

namespace sarvetku::tool {

// Installs the handlers; once per process.
void removeTemporariesOnSignals();

// path must stay valid until it is unregistered. Returns false when every
// slot is taken (the file is then only removed by its owner).
bool registerTemporary(const char *path);
void unregisterTemporary(const char *path);

// Holds the signals above back while it lives, on whichever thread they
// arrive, so that a group of renames is either done in whole or not begun;
// a signal that came meanwhile takes effect when it goes.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

}  // namespace sarvetku::tool

#endif
