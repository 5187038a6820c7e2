// The results as CSV: one row per step with the step index, the time label
// and the observation when the data has them, then the filtered, predicted
// and smoothed probability of each state. Doubles in their shortest form
// that reads back as the same double.
#ifndef SARVETKU_TOOL_RESULT_CSV_H
#define SARVETKU_TOOL_RESULT_CSV_H

#include <cstdio>
#include <string>
#include <vector>

#include "series.h"
#include "smoothing.h"

namespace sarvetku::tool {

// The header names, in column order.
std::vector<std::string> resultCsvHeader(const Smoothing &result, const Series &series);

// Writes header and rows. The predicted cell of step 0 is empty: the
// library predicts from step 1 on. Returns false on a write error.
bool writeResultCsv(std::FILE *stream, const Smoothing &result, const Series &series);

}  // namespace sarvetku::tool

#endif
