// The error the modelling layer throws inside: a status code of the C
// interface and a one-line message. The C interface catches it and keeps
// the message for sarvetku_models_last_error().
#ifndef SARVETKU_MODELS_CORE_MODELS_ERROR_H
#define SARVETKU_MODELS_CORE_MODELS_ERROR_H

#include <stdexcept>
#include <string>

namespace sarvetku::models {

class ModelsError : public std::runtime_error {
public:
    ModelsError(int code, const std::string &message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace sarvetku::models

#endif
