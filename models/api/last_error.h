// The message of the last failed call, one per thread, and the guard that
// turns every exception into a status code at the C interface.
#ifndef SARVETKU_MODELS_API_LAST_ERROR_H
#define SARVETKU_MODELS_API_LAST_ERROR_H

#include <functional>
#include <string>

namespace sarvetku::models {

void setLastError(const std::string &message);
const char *lastError();

// Runs body; returns SARVETKU_OK, or the error's code with its message kept.
int guarded(const char *function, const std::function<void()> &body);

}  // namespace sarvetku::models

#endif
