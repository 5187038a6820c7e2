/*
 * Draws a smoothed sequence as an SVG document built up in one string and then written to a
 * stream. The picture has an optional upper panel with the observations, the state levels and the
 * most probable states, and a lower panel with the smoothed probabilities stacked. Both panels
 * share one horizontal scale, from step to x position, and one set of time ticks, so they line up.
 * SVG paints later elements over earlier ones, so the order of the calls decides what covers what.
 * Long series are reduced to buckets of steps before drawing.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "plot_ticks.h"
#include "state_runs.h"
#include "svg_text.h"

namespace sarvetku::tool {
namespace {

// Paul Tol's "bright" scheme: distinct for colour-blind readers too.
const char *const kStateColours[] = {"#4477AA", "#EE6677", "#228833", "#CCBB44",
                                     "#66CCEE", "#AA3377", "#BBBBBB"};

const char *stateColour(int32_t k) {
    // The palette has seven entries and repeats: state 7 gets the colour of state 0. Lines, bands,
    // shading and legends all take their colours here, so a state looks the same throughout.
    return kStateColours[static_cast<std::size_t>(k) % (sizeof kStateColours / sizeof *kStateColours)];
}

constexpr double kWidth = 1020;
constexpr double kLeft = 80;
constexpr double kPlotWidth = 640;
// The legend starts at 80 + 640 + 28 = 748, which leaves 272 units for its swatches and text
// before the right edge at 1020.
constexpr double kLegendX = kLeft + kPlotWidth + 28;
constexpr double kTop = 56;
constexpr double kObservationHeight = 230;
constexpr double kPanelGap = 28;
constexpr double kProbabilityHeight = 170;

// Builds one picture. It holds references to the result, the series and the levels, which must
// outlive it, and its drawing methods append to out_, so an object is good for a single render
// call.
class Plot {
public:
    Plot(const Smoothing &result, const Series &series, const std::vector<StateLevel> &levels)
        : result_(result), series_(series), levels_(levels) {}

    std::string render(const std::string &title) {
        const bool top = series_.drawn() != nullptr;
        // With the upper panel the probabilities start at 56 + 230 + 28 = 314 and the picture is
        // 314 + 170 + 62 = 546 high; without it they start at 56 and the height is 288.
        probabilityTop_ = top ? kTop + kObservationHeight + kPanelGap : kTop;
        const double height = probabilityTop_ + kProbabilityHeight + 62;
        out_ += fmt::format(
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
            "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Arial, sans-serif\" "
            "font-size=\"13\">\n",
            kWidth, height);
        out_ += fmt::format("<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", kWidth, height);
        out_ += fmt::format("<text x=\"{}\" y=\"30\" font-size=\"17\" font-weight=\"bold\">{}</text>\n",
                            kLeft, escapeXml(title));
        // Has to come before the panels: their grids and the axis at the bottom all read
        // timeTicks_, which is what makes grid lines and tick marks meet.
        timeTicks_ = timeTicks();
        if (top) {
            observationPanel();
        }
        probabilityPanel();
        timeAxis(probabilityTop_ + kProbabilityHeight);
        out_ += "</svg>\n";
        return out_;
    }

private:
    double x(double step) const {
        // A series of one step would otherwise divide by zero; its step 0 then sits at the left
        // edge. With n = 101, step 50 falls at 80 + 640 * 50 / 100 = 400.
        const double last = std::max<double>(result_.n - 1, 1);
        return kLeft + kPlotWidth * step / last;
    }

    bool timeIncreases() const {
        if (!series_.time) {
            return false;
        }
        const auto &time = series_.time->values;
        for (std::size_t t = 1; t < time.size(); ++t) {
            // Written as a negated comparison so that a NaN label counts as not increasing, just
            // as equal labels do. The strict order is what stepAt needs for its binary search and
            // for its division by the gap between neighbours.
            if (!(time[t] > time[t - 1])) {
                return false;
            }
        }
        // A single label spans no range to put ticks on, so such a series uses step positions.
        return time.size() > 1;
    }

    // The step position of time value v, between the steps around it.
    double stepAt(double v) const {
        const auto &time = series_.time->values;
        const auto after = std::lower_bound(time.begin(), time.end(), v);
        // A value at or before the first label maps to step 0; returning here also keeps i - 1
        // below from going under zero.
        if (after == time.begin()) {
            return 0;
        }
        if (after == time.end()) {
            return static_cast<double>(time.size() - 1);
        }
        const std::size_t i = static_cast<std::size_t>(after - time.begin());
        // For labels 10, 20, 40 and v = 25 the search stops at index 2, giving 1 + (25 - 20) / (40
        // - 20) = 1.25. A value equal to a label gives that label's own step.
        return static_cast<double>(i - 1) + (v - time[i - 1]) / (time[i] - time[i - 1]);
    }

    void verticalGrid(double step, double y0, double y1) {
        out_ += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" "
                            "stroke=\"#e4e4e4\"/>\n",
                            x(step), y0, y1);
    }

    // Ticks along the bottom: in time units when the time labels increase,
    // otherwise at step positions (labelled with the time when there is one).
    std::vector<std::pair<double, std::string>> timeTicks() const {
        std::vector<std::pair<double, std::string>> ticks;
        if (timeIncreases()) {
            const auto &time = series_.time->values;
            const Ticks nice = niceTicks(time.front(), time.back(), 10);
            for (const double v : nice.values) {
                // The label shows the time value, while the position is a step, possibly a
                // fractional one, because x() works in steps.
                ticks.emplace_back(stepAt(v), tickLabel(v, nice.decimals));
            }
        } else {
            const Ticks nice = niceTicks(0, result_.n - 1, 10, 1);
            for (const double step : nice.values) {
                // The tick is used as an index into the time labels, so it must lie between 0 and
                // n - 1; the cast drops any fraction.
                const auto index = static_cast<std::size_t>(step);
                ticks.emplace_back(step, series_.time ? fmt::format("{}", series_.time->values[index])
                                                      : tickLabel(step, 0));
            }
        }
        return ticks;
    }

    void timeAxis(double bottom) {
        for (const auto &[step, label] : timeTicks_) {
            out_ += fmt::format("<line x1=\"{0:.2f}\" y1=\"{1}\" x2=\"{0:.2f}\" y2=\"{2}\" "
                                "stroke=\"#333\"/>\n",
                                x(step), bottom, bottom + 5);
            out_ += fmt::format("<text x=\"{:.2f}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                                x(step), bottom + 20, escapeXml(label));
        }
        const std::string name = series_.time ? series_.time->name : std::string("step");
        // The axis name is the lowest text, 44 units below the panel, and must stay within the 62
        // that render leaves there.
        out_ += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                            kLeft + kPlotWidth / 2, bottom + 44, escapeXml(name));
    }

    // Grid lines go under the data; ticks, labels and the frame over it.
    void grid(double top, double height, double low, double high, const Ticks &ticks) {
        for (const double v : ticks.values) {
            // SVG y grows downwards, so high maps to the top edge and low to the bottom. With top
            // 56, height 230 and a range of 0 to 10, the value 2.5 lies at 56 + 230 * 7.5 / 10 =
            // 228.5. The range must not be empty, or this divides by zero.
            const double y = top + height * (high - v) / (high - low);
            out_ += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                                "stroke=\"#e4e4e4\"/>\n",
                                kLeft, y, kLeft + kPlotWidth, y);
        }
        for (const auto &tick : timeTicks_) {
            verticalGrid(tick.first, top, top + height);
        }
    }

    void yAxis(double top, double height, double low, double high, const Ticks &ticks,
               const std::string &name) {
        for (const double v : ticks.values) {
            // Must stay the same formula as in grid, so that each tick mark continues its grid
            // line.
            const double y = top + height * (high - v) / (high - low);
            out_ += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                                "stroke=\"#333\"/>\n",
                                kLeft - 5, y, kLeft, y);
            // The text's y is its baseline; the extra 4 units lower it so that the label looks
            // centred on the tick.
            out_ += fmt::format("<text x=\"{}\" y=\"{:.2f}\" text-anchor=\"end\">{}</text>\n",
                                kLeft - 8, y + 4, tickLabel(v, ticks.decimals));
        }
        out_ += fmt::format("<text transform=\"translate({},{}) rotate(-90)\" "
                            "text-anchor=\"middle\">{}</text>\n",
                            kLeft - 58, top + height / 2, escapeXml(name));
        out_ += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" "
                            "stroke=\"#333\"/>\n",
                            kLeft, top, kPlotWidth, height);
    }

    // The observations' value range: theirs and the levels', widened to
    // whole ticks (and padded when it is a single value).
    struct ValueRange {
        double low;
        double high;
        // The same mapping as in grid and yAxis, fixed to the upper panel, so that data and ticks
        // agree.
        double y(double v) const { return kTop + kObservationHeight * (high - v) / (high - low); }
    };

    ValueRange observationRange() const {
        const auto &values = series_.drawn()->values;
        // Missing values (NaN) take no part; with none present, the levels' range.
        double low = INFINITY, high = -INFINITY;
        for (const double v : values) {
            if (!std::isnan(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        // Without a present value low is still +infinity and high -infinity, and the test fails.
        // Starting both from 0 keeps the range finite even when there are no levels either.
        if (!(low <= high)) low = high = 0.0;
        for (const auto &level : levels_) {
            low = std::min(low, level.value);
            high = std::max(high, level.value);
        }
        // A range of zero width would divide by zero in y(). A constant 50 becomes 45 to 55, and a
        // constant 0 becomes -1 to 1.
        if (!(high > low)) {
            const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
            low -= pad;
            high += pad;
        }
        const Ticks ticks = niceTicks(low, high, 5);
        // Rounds outwards to whole ticks: with a tick step of 10, a range of 3 to 47 becomes 0 to
        // 50.
        return {std::floor(low / ticks.step) * ticks.step, std::ceil(high / ticks.step) * ticks.step};
    }

    // The observations as a line, with a dot at each step of a short series.
    void observationLine(const ValueRange &range) {
        const auto &values = series_.drawn()->values;
        // A missing value breaks the line: one polyline per run of present values.
        std::string points;
        const auto flush = [&] {
            // Several missing values in a row, or one at the very start, leave nothing collected,
            // and no empty polyline is written.
            if (!points.empty()) {
                out_ += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"#222\" "
                                    "stroke-width=\"1.4\"/>\n",
                                    points);
            }
            points.clear();
        };
        for (const std::size_t t : observationSteps(values)) {
            if (std::isnan(values[t])) {
                flush();
                continue;
            }
            points += fmt::format("{:.2f},{:.2f} ", x(static_cast<double>(t)), range.y(values[t]));
        }
        flush();
        // Neighbouring dots at 300 steps are about 2.1 units apart, already less than a dot's
        // diameter of 4.8.
        if (values.size() <= 300) {
            for (std::size_t t = 0; t < values.size(); ++t) {
                if (std::isnan(values[t])) continue;
                out_ += fmt::format("<circle cx=\"{:.2f}\" cy=\"{:.2f}\" r=\"2.4\" fill=\"#222\"/>\n",
                                    x(static_cast<double>(t)), range.y(values[t]));
            }
        }
    }

    // Each state's mean (or rate) as a dashed line across the panel.
    void levelLines(const ValueRange &range) {
        // The index k serves as the state number for the colour, so levels_ must be in state
        // order; the legend relies on the same.
        for (std::size_t k = 0; k < levels_.size(); ++k) {
            out_ += fmt::format("<line x1=\"{}\" y1=\"{:.2f}\" x2=\"{}\" y2=\"{:.2f}\" "
                                "stroke=\"{}\" stroke-width=\"2\" stroke-dasharray=\"7 5\"/>\n",
                                kLeft, range.y(levels_[k].value), kLeft + kPlotWidth,
                                range.y(levels_[k].value), stateColour(static_cast<int32_t>(k)));
        }
    }

    // The top panel's legend: the observations, each level, the shading.
    void observationLegend() {
        double legendY = kTop + 10;
        out_ += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#222\" "
                            "stroke-width=\"1.4\"/>\n",
                            kLegendX, legendY, kLegendX + 26, legendY);
        out_ += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", kLegendX + 34, legendY + 4,
                            escapeXml(series_.drawn()->name));
        for (std::size_t k = 0; k < levels_.size(); ++k) {
            legendY += 22;
            out_ += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"{}\" "
                                "stroke-width=\"2\" stroke-dasharray=\"7 5\"/>\n",
                                kLegendX, legendY, kLegendX + 26, legendY,
                                stateColour(static_cast<int32_t>(k)));
            out_ += fmt::format("<text x=\"{}\" y=\"{}\">state {}: {}</text>\n", kLegendX + 34,
                                legendY + 4, k, escapeXml(levels_[k].label));
        }
        legendY += 22;
        // Two half-width swatches side by side stand for the shading, in the colours of states 0
        // and 1; with a single state both halves take colour 0.
        out_ += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"13\" height=\"14\" fill=\"{}\" "
                            "fill-opacity=\"0.25\"/><rect x=\"{}\" y=\"{}\" width=\"13\" "
                            "height=\"14\" fill=\"{}\" fill-opacity=\"0.25\"/>\n",
                            kLegendX, legendY - 7, stateColour(0), kLegendX + 13, legendY - 7,
                            stateColour(result_.K > 1 ? 1 : 0));
        out_ += fmt::format("<text x=\"{}\" y=\"{}\">shade: most probable state</text>\n",
                            kLegendX + 34, legendY + 4);
    }

    // The top panel: shading, grid, observations, levels, axis, legend.
    void observationPanel() {
        // Needs a drawn series, which render checks before calling. The shading goes first so that
        // the grid, the line and the levels stay visible on top of it.
        const ValueRange range = observationRange();
        const Ticks yTicks = niceTicks(range.low, range.high, 5);
        mostProbableShading();
        grid(kTop, kObservationHeight, range.low, range.high, yTicks);
        observationLine(range);
        levelLines(range);
        yAxis(kTop, kObservationHeight, range.low, range.high, yTicks, series_.drawn()->name);
        observationLegend();
    }

    // The smoothed probability of each state as bands stacked from 0 to 1.
    void stackedBands() {
        const double top = probabilityTop_;
        const auto y = [&](double p) { return top + kProbabilityHeight * (1.0 - p); };
        const std::vector<Bucket> buckets = bandBuckets();
        // Holds, per bucket, the height the stack has reached so far. With probabilities 0.3 and
        // 0.7, state 0 fills 0 to 0.3 and state 1 fills 0.3 to 1.
        std::vector<double> below(buckets.size(), 0.0);
        for (int32_t k = 0; k < result_.K; ++k) {
            std::string upper;
            std::vector<std::string> lower;
            for (std::size_t b = 0; b < buckets.size(); ++b) {
                const double base = below[b];
                const double p = std::clamp(meanSmoothed(buckets[b], k), 0.0, 1.0);
                // The cap keeps a sum that rounding has pushed just over 1 from drawing above the
                // panel.
                below[b] = std::min(base + p, 1.0);
                upper += fmt::format("{:.2f},{:.2f} ", x(buckets[b].centre()), y(below[b]));
                lower.push_back(fmt::format("{:.2f},{:.2f}", x(buckets[b].centre()), y(base)));
            }
            // The outline runs along the upper edge from left to right and must come back along
            // the lower edge from right to left; in the original order the polygon would cross
            // itself.
            std::reverse(lower.begin(), lower.end());
            out_ += fmt::format("<polygon points=\"{}{}\" fill=\"{}\" fill-opacity=\"0.85\" "
                                "stroke=\"none\"/>\n",
                                upper, fmt::join(lower, " "), stateColour(k));
        }
    }

    // The bottom panel's legend: one swatch per state.
    void stateLegend() {
        double legendY = probabilityTop_ + 10;
        for (int32_t k = 0; k < result_.K; ++k) {
            out_ += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"26\" height=\"14\" fill=\"{}\" "
                                "fill-opacity=\"0.85\"/>\n",
                                kLegendX, legendY - 7, stateColour(k));
            out_ += fmt::format("<text x=\"{}\" y=\"{}\">state {}</text>\n", kLegendX + 34,
                                legendY + 4, k);
            legendY += 22;
        }
    }

    // The bottom panel: grid, bands, axis, legend.
    void probabilityPanel() {
        const Ticks ticks = niceTicks(0, 1, 4);
        // The grid lies under the bands, which are slightly transparent, so it still shows through
        // faintly.
        grid(probabilityTop_, kProbabilityHeight, 0, 1, ticks);
        stackedBands();
        yAxis(probabilityTop_, kProbabilityHeight, 0, 1, ticks, "smoothed probability");
        stateLegend();
    }

    // Long series are drawn through at most kMaxPoints points: the plot is
    // a few hundred pixels wide, and an SVG of millions of points is too
    // heavy to open.
    struct Bucket {
        std::size_t first;
        std::size_t end;  // one past the last step
        // The middle of the steps covered: first = 4 and end = 8 hold steps 4 to 7 and give 5.5. A
        // bucket of one step gives that step.
        double centre() const { return (static_cast<double>(first) + static_cast<double>(end - 1)) / 2; }
    };
    static constexpr std::size_t kMaxPoints = 1600;

    std::vector<Bucket> buckets(std::size_t count) const {
        const std::size_t n = static_cast<std::size_t>(result_.n);
        // Rounds up so that there are at most count buckets: 4000 steps with count 1600 give a
        // width of 3 and 1334 buckets, the last holding one step. The count must be at least 1.
        const std::size_t width = (n + count - 1) / count;
        std::vector<Bucket> result;
        for (std::size_t first = 0; first < n; first += width) {
            result.push_back({first, std::min(n, first + width)});
        }
        return result;
    }

    // Every step, or per bucket the lowest and the highest observation in
    // the order they come, so that the line keeps its full range.
    std::vector<std::size_t> observationSteps(const DoubleSpan &values) const {
        std::vector<std::size_t> steps;
        if (values.size() <= kMaxPoints) {
            for (std::size_t t = 0; t < values.size(); ++t) {
                steps.push_back(t);
            }
            return steps;
        }
        // Two points per bucket, so half as many buckets keep the total within kMaxPoints. The
        // buckets span result_.n steps, so values must have that many entries.
        for (const Bucket &bucket : buckets(kMaxPoints / 2)) {
            const auto begin = values.begin() + static_cast<std::ptrdiff_t>(bucket.first);
            const auto end = values.begin() + static_cast<std::ptrdiff_t>(bucket.end);
            const auto [low, high] = std::minmax_element(begin, end);
            // Comparing the iterators, not the values, puts the earlier step first, so the line
            // does not run backwards in time.
            steps.push_back(static_cast<std::size_t>(std::min(low, high) - values.begin()));
            steps.push_back(static_cast<std::size_t>(std::max(low, high) - values.begin()));
        }
        return steps;
    }

    // One bucket per step, or kMaxPoints buckets whose bands show the mean
    // smoothed probability, so that the stack still sums to 1.
    std::vector<Bucket> bandBuckets() const {
        // Up to 1600 steps the width comes out as 1, and the bands follow every step exactly.
        return buckets(std::min<std::size_t>(kMaxPoints, static_cast<std::size_t>(result_.n)));
    }

    double meanSmoothed(const Bucket &bucket, int32_t k) const {
        double sum = 0.0;
        for (std::size_t t = bucket.first; t < bucket.end; ++t) {
            sum += result_.at(result_.smoothed, static_cast<int32_t>(t), k);
        }
        // The divisor is at least 1 because buckets() makes no empty bucket.
        return sum / static_cast<double>(bucket.end - bucket.first);
    }

    // A light wash of each run's most probable state behind the
    // observations, from half a step before its first step to half after
    // its last, so that the regimes show at a glance.
    void mostProbableShading() {
        for (const StateRun &run : mostProbableStateRuns(result_)) {
            // Half a step to each side makes neighbouring runs meet: one ending at step 4 and one
            // starting at step 5 share the edge at 4.5. The outermost halves would stick out of
            // the panel, so both ends are clipped to it.
            const double from = std::max(x(run.firstStep - 0.5), kLeft);
            const double to = std::min(x(run.lastStep + 0.5), kLeft + kPlotWidth);
            out_ += fmt::format("<rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{}\" "
                                "fill=\"{}\" fill-opacity=\"0.10\"/>\n",
                                from, kTop, to - from, kObservationHeight, stateColour(run.state));
        }
    }

    const Smoothing &result_;
    const Series &series_;
    const std::vector<StateLevel> &levels_;
    // Set by render before anything is drawn; the lower panel and its legend position themselves
    // from it.
    double probabilityTop_ = kTop;
    std::vector<std::pair<double, std::string>> timeTicks_;
    std::string out_;
};

}  // namespace

bool writeSvgPlot(std::FILE *stream, const std::string &title, const Smoothing &result,
                  const Series &series, const std::vector<StateLevel> &levels) {
    const std::string svg = Plot(result, series, levels).render(title);
    // False when fewer bytes were accepted than the document has. The stream is neither flushed
    // nor closed here, so an error in writing out its buffer shows up when the caller does that.
    return std::fwrite(svg.data(), 1, svg.size(), stream) == svg.size();
}

}  // namespace sarvetku::tool
