// The picture of a run as SVG: the observations over time on top (with the
// per-state levels of the emission model as dashed lines) and, below them,
// the smoothed probability of each state as stacked bands, with axes and a
// legend.
#ifndef SARVETKU_TOOL_SVG_PLOT_H
#define SARVETKU_TOOL_SVG_PLOT_H

#include <cstdio>
#include <string>
#include <vector>

#include "series.h"
#include "smoothing.h"

namespace sarvetku::tool {

struct StateLevel {
    double value;       // where the dashed line is drawn in the top panel
    std::string label;  // e.g. "mean 1097"
};

// levels: one per state, or empty. Returns false on a write error.
bool writeSvgPlot(std::FILE *stream, const std::string &title, const Smoothing &result,
                  const Series &series, const std::vector<StateLevel> &levels);

}  // namespace sarvetku::tool

#endif
