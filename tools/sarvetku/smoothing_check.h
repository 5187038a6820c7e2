// Turns a run whose results are not finite into the error that explains it.
#ifndef SARVETKU_TOOL_SMOOTHING_CHECK_H
#define SARVETKU_TOOL_SMOOTHING_CHECK_H

#include <string>

#include "smoothing.h"

namespace sarvetku::tool {

// What the run was given, for the messages.
struct SmoothingInputs {
    const Model *model;
    const double *weights;       // n x K, column-major, as Forward got them
    const double *observations;  // one per step, or null for weight data
    const long *lines;           // the data file line of each step
};

// A step the forward pass cannot normalise, or smoothed probabilities that
// are not finite, throw InputError naming dataPath and the line, and why
// (weights all zero, an observation whose weights underflow, weights that
// overflow), followed by suffix (which names the sequence in a batch); the
// library's sign of a failed allocation throws std::bad_alloc.
void checkSmoothing(const Smoothing &result, const SmoothingInputs &inputs,
                    const std::string &dataPath, const std::string &suffix);

}  // namespace sarvetku::tool

#endif
