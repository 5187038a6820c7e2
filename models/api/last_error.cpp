/*
 * Turns whatever a C entry's body throws into a status code and a message kept per thread. guarded
 * stores the function's name and the reason, and lastError hands out the text. Success does not
 * clear an earlier message.
 */
#include "last_error.h"

#include <new>

#include "core/models_error.h"
#include "sarvetku_models.h"

namespace sarvetku::models {
namespace {

thread_local std::string lastMessage;

}  // namespace

void setLastError(const std::string &message) { lastMessage = message; }

const char *lastError() { return lastMessage.c_str(); }

// ModelsError and std::bad_alloc derive from std::exception, so their handlers must stay ahead of
// it.
int guarded(const char *function, const std::function<void()> &body) {
    try {
        body();
        return SARVETKU_OK;
    } catch (const ModelsError &error) {
        setLastError(std::string(function) + ": " + error.what());
        return error.code();
    } catch (const std::bad_alloc &) {
        setLastError(std::string(function) + ": out of memory");
        return SARVETKU_E_MEMORY;
    } catch (const std::exception &error) {
        setLastError(std::string(function) + ": internal error: " + error.what());
        return SARVETKU_E_INTERNAL;
    } catch (...) {
        setLastError(std::string(function) + ": internal error");
        return SARVETKU_E_INTERNAL;
    }
}

}  // namespace sarvetku::models
