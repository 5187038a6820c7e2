// Turns a run whose results are not finite into the error that explains it.
#ifndef SARVETKU_TOOL_SMOOTHING_CHECK_H
#define SARVETKU_TOOL_SMOOTHING_CHECK_H

#include <string>

#include "smoothing.h"

namespace sarvetku::tool {

// lines: the data file line of each step of the run. A step the forward
// pass cannot normalise, or smoothed probabilities that are not finite,
// throw InputError naming dataPath and the line, followed by suffix (which
// names the sequence in a batch); the library's sign of a failed allocation
// throws std::bad_alloc.
void checkSmoothing(const Smoothing &result, const long *lines, const std::string &dataPath,
                    const std::string &suffix);

}  // namespace sarvetku::tool

#endif
