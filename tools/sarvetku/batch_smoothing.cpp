#include "batch_smoothing.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <limits>
#include <new>

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "models_status.h"
#include "sarvetku_models.h"
#include "input_error.h"
#include "thread_sanitizer.h"
#include "result_csv.h"
#include "sequence_groups.h"
#include "smoothing_check.h"

namespace sarvetku::tool {
namespace {

// Emission weights of a sequence's observations, as the modelling layer
// forms them: exp(log-density - the step's largest), with those largest.
// phi (rows x K) column-major, the layout Forward takes; the layer writes
// them row after row.
void layerWeights(const BatchData &data, const SequenceSpan &span, const std::string &suffix,
                  double *phi, double *largest) {
    const ObservationData &observations = *data.observations;
    const auto n = static_cast<int32_t>(span.rows);
    const auto K = static_cast<std::size_t>(data.model.K);
    const double *x = observations.rowsFrom(span.firstRow);
    std::vector<double> rowWeights(span.rows * K);
    const sarvetku_model view = data.layer.view();
    RowsPlace place{data.dataPath, data.lines().data() + span.firstRow, span.rows,
                    observations.columnCount() == 1
                        ? fmt::format(":{}", observations.columnNumbers[0])
                        : std::string(),
                    suffix, observations.columnCount() == 1 ? x : nullptr};
    checkModelsStatus(sarvetku_rescaled_weights(&view, x, n, rowWeights.data(), largest), place);
    for (std::size_t t = 0; t < span.rows; ++t) {
        for (std::size_t k = 0; k < K; ++k) phi[t + k * span.rows] = rowWeights[t * K + k];
    }
}

std::string suffixOf(const BatchData &data, const SequenceSpan &span) {
    return data.hasIds ? sequenceSuffix(span.id) : std::string();
}

// Where a sequence's weights are for Forward: the file's own block for
// weight data (Forward reads it where it is), else those formed from its
// observations into `formed` (rows x K) and `largest` (rows).
double *sequencePhi(BatchData &data, const SequenceSpan &span, double *formed, double *largest) {
    if (data.observations) {
        layerWeights(data, span, suffixOf(data, span), formed, largest);
        return formed;
    }
    return data.weights->weights.data() + span.firstRow * static_cast<std::size_t>(data.model.K);
}

// What the outputs take of a smoothed sequence, once it is checked.
SequenceResult finishSequence(const BatchData &data, const BatchOptions &options,
                              std::size_t index, Smoothing &result, const double *phi) {
    const SequenceSpan &span = data.sequences.spans[index];
    const double *observations = nullptr;  // the values a message may show
    if (data.observations && data.observations->columnCount() == 1 &&
        data.observations->symbols.empty()) {
        observations = data.observations->rowsFrom(span.firstRow);
    }
    checkSmoothing(result, {&data.model, phi, observations, data.lines().data() + span.firstRow},
                   data.dataPath, suffixOf(data, span));

    SequenceResult done;
    done.n = result.n;
    done.logLikelihood = result.logLikelihood;
    done.logLikelihoodParamB = result.logLikelihoodParamB;
    done.runs = mostProbableStateRuns(result);
    Series series = sequenceSeries(data, span);
    if (options.rowsText) {
        appendResultRows(done.rows, result, series, rowPrefix(data, span), 0, result.n);
    }
    if (options.keep == index) {
        done.kept = result.storage.empty() ? result.owningCopy() : std::move(result);
        done.series = std::move(series);
    }
    return done;
}

SequenceResult smoothSequence(BatchData &data, const BatchOptions &options, std::size_t index) {
    const SequenceSpan &span = data.sequences.spans[index];
    std::vector<double> formed, largest;
    if (data.observations) {
        formed.resize(span.rows * static_cast<std::size_t>(data.model.K));
        largest.resize(span.rows);
    }
    double *phi = sequencePhi(data, span, formed.data(), largest.data());
    Smoothing result = smooth(data.prepared, phi, largest.empty() ? nullptr : largest.data(),
                              static_cast<int32_t>(span.rows));
    return finishSequence(data, options, index, result, phi);
}

// The arrays of a group, each sequence's blocks one after another as
// sarvetku_forward_backward_many takes and writes them: the weights formed
// from observations with their largest, and the results. Each thread keeps
// its own from group to group (a group is bounded, sequence_groups.h):
// fresh pages for every group would cost more than the lanes save.
struct GroupArrays {
    void size(std::size_t steps, std::size_t K, bool formsWeights) {
        cells = steps * K;
        rows = steps;
        results.resize(std::max(results.size(), 3 * cells + 2 * steps));
        if (formsWeights) {
            formed.resize(std::max(formed.size(), cells));
            largest.resize(std::max(largest.size(), steps));
        }
    }
    double *filtered() { return results.data(); }
    double *predicted() { return results.data() + cells; }
    double *smoothed() { return results.data() + 2 * cells; }
    double *invScale() { return results.data() + 3 * cells; }
    double *invScaleB() { return results.data() + 3 * cells + rows; }

    // The results of the sequence of n steps whose rows start at `row`.
    Smoothing sequence(std::size_t row, int32_t n, int32_t K) {
        const std::size_t cell = row * static_cast<std::size_t>(K);
        Smoothing view;
        view.n = n;
        view.K = K;
        view.filtered = filtered() + cell;
        view.predicted = predicted() + cell;
        view.smoothed = smoothed() + cell;
        view.invScale = invScale() + row;
        view.invScaleB = invScaleB() + row;
        return view;
    }

    std::size_t cells = 0, rows = 0;
    std::vector<double> results, formed, largest;
};

// The weights of a group's sequences, in order, until one cannot be formed
// (it keeps its error); returns the lengths of those formed, and sets phi
// to the first one's.
std::vector<int32_t> groupWeights(BatchData &data, SequenceRange range, GroupArrays &arrays,
                                  double *&phi, std::vector<SequenceResult> &results) {
    const std::vector<SequenceSpan> &spans = data.sequences.spans;
    const std::size_t firstRow = spans[range.first].firstRow;
    const auto K = static_cast<std::size_t>(data.model.K);
    std::vector<int32_t> lengths;
    lengths.reserve(range.last - range.first);
    for (std::size_t i = range.first; i < range.last; ++i) {
        const std::size_t row = spans[i].firstRow - firstRow;
        try {
            double *weights = sequencePhi(data, spans[i], arrays.formed.data() + row * K,
                                          arrays.largest.data() + row);
            if (i == range.first) phi = weights;
        } catch (...) {
            results[i].error = std::current_exception();
            break;
        }
        lengths.push_back(static_cast<int32_t>(spans[i].rows));
    }
    return lengths;
}

// A group through the lanes, into results[range.first .. range.last - 1],
// each sequence with the bits of its own Forward and Backward. From the
// first sequence that fails on, the group's later sequences are left
// undone: the sink stops at that failure.
void smoothGroup(BatchData &data, const BatchOptions &options, SequenceRange range,
                 std::vector<SequenceResult> &results) {
    const std::vector<SequenceSpan> &spans = data.sequences.spans;
    const std::size_t firstRow = spans[range.first].firstRow;
    const std::size_t steps = spans[range.last - 1].firstRow + spans[range.last - 1].rows - firstRow;
    const int32_t K = data.model.K;
    static thread_local GroupArrays arrays;
    arrays.size(steps, static_cast<std::size_t>(K), data.observations.has_value());
    double *phi = nullptr;
    const std::vector<int32_t> lengths = groupWeights(data, range, arrays, phi, results);
    if (lengths.empty()) return;
    // Row 0 of G holds no prediction (Backward leaves it as passed when
    // n = 1), as in a sequence smoothed on its own.
    for (std::size_t i = range.first; i < range.first + lengths.size(); ++i) {
        const std::size_t row = spans[i].firstRow - firstRow;
        double *predicted = arrays.predicted() + row * static_cast<std::size_t>(K);
        for (std::size_t k = 0; k < static_cast<std::size_t>(K); ++k) {
            predicted[k * spans[i].rows] = std::nan("");
        }
    }
    const PreparedModel &model = data.prepared;
    const int status = sarvetku_forward_backward_many(
        K, data.model.init.data(), model.transitions.data(), model.paramB.data(), model.P, phi,
        lengths.data(), static_cast<int32_t>(lengths.size()), arrays.filtered(), arrays.invScale(),
        arrays.invScaleB(), arrays.smoothed(), arrays.predicted(), nullptr, nullptr);
    if (status != SARVETKU_OK) {
        try {
            RowsPlace place;
            place.path = data.dataPath;
            checkModelsStatus(status, place);
        } catch (...) {
            results[range.first].error = std::current_exception();
        }
        return;
    }
    const double *largest = data.observations ? arrays.largest.data() : nullptr;
    for (std::size_t i = range.first; i < range.first + lengths.size(); ++i) {
        const std::size_t row = spans[i].firstRow - firstRow;
        Smoothing result = arrays.sequence(row, lengths[i - range.first], K);
        addLogLikelihoods(result, largest ? largest + row : nullptr);
        try {
            results[i] = finishSequence(data, options, i, result, phi + row * static_cast<std::size_t>(K));
        } catch (...) {
            results[i].error = std::current_exception();
            return;
        }
    }
}

}  // namespace

std::string rowPrefix(const BatchData &data, const SequenceSpan &span) {
    return data.hasIds ? resultCsvIdPrefix(span.id) : std::string();
}

Series sequenceSeries(const BatchData &data, const SequenceSpan &span) {
    Series series;
    series.dataPath = data.dataPath;
    if (data.observations) {
        const ObservationData &observations = *data.observations;
        if (observations.timeName) {
            series.time = NamedColumn{*observations.timeName,
                                      DoubleSpan(observations.time.data() + span.firstRow, span.rows)};
        }
        for (std::size_t c = 0; c < observations.columnCount(); ++c) {
            series.observations.push_back(
                {observations.names[c], observations.column(c, span.firstRow, span.rows)});
            if (!observations.symbols.empty()) series.observations.back().labels = &observations.symbols;
        }
    }
    return series;
}

namespace {

// The pipeline of a batch on oneTBB: a serial source hands out the
// sequences in file order, one at a time or in groups for the lanes, they
// are smoothed side by side, and a serial sink takes them back in file
// order. At most kTokensPerThread sequences, or kGroupTokensPerThread
// groups, per thread are in flight, so that one slow early sequence holds
// back the rows of a bounded number of later ones only. Two groups per
// thread keep every thread busy while the sink waits for an earlier one;
// more only held more rows in memory (at 8 threads, 4 were slower).
constexpr std::size_t kTokensPerThread = 4;
constexpr std::size_t kGroupTokensPerThread = 2;

class BatchPipeline {
public:
    BatchPipeline(BatchData &data, const BatchOptions &options, ProgressBar &progress,
                  std::vector<SequenceResult> &results)
        : data_(data), options_(options), progress_(progress), results_(results),
          grouped_(data.hasIds && smoothsInGroups(data.model.K)) {}

    // Returns false when the sink refused rows (no more went to it).
    bool run(unsigned threads) {
        const unsigned cores = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
        const unsigned used = std::max(1u, std::min(threads, cores));
        used_ = used;
        tbb::task_arena arena(static_cast<int>(used));
        releaseTo(&started_);
        arena.execute([&] {
            tbb::parallel_pipeline(
                std::max<std::size_t>(
                    1, used * (grouped_ ? kGroupTokensPerThread : kTokensPerThread)),
                tbb::make_filter<void, SequenceRange>(
                    tbb::filter_mode::serial_in_order,
                    [this](tbb::flow_control &control) { return source(control); }) &
                    tbb::make_filter<SequenceRange, SequenceRange>(
                        tbb::filter_mode::parallel,
                        [this](SequenceRange range) { return smoothRange(range); }) &
                    tbb::make_filter<SequenceRange, void>(
                        tbb::filter_mode::serial_in_order,
                        [this](SequenceRange range) { sink(range); }));
        });
        acquireFrom(&finished_);
        return !refused_;
    }

private:
    // The next sequence or group in file order, until every one is out or
    // the sink has met a failure (only the first failure in file order is
    // reported).
    SequenceRange source(tbb::flow_control &control) {
        acquireFrom(&started_);
        acquireFrom(&next_);
        const std::size_t count = results_.size();
        SequenceRange range{count, count};
        if (next_ >= count || stopped_.load(std::memory_order_relaxed)) {
            control.stop();
        } else {
            range = grouped_ ? groupFrom(data_.sequences.spans, next_, data_.model.K, used_)
                             : SequenceRange{next_, next_ + 1};
            next_ = range.last;
        }
        releaseTo(&next_);
        releaseTo(&finished_);
        return range;
    }

    SequenceRange smoothRange(SequenceRange range) {
        acquireFrom(&started_);
        if (!stopped_.load(std::memory_order_relaxed)) {
            if (range.last - range.first > 1) {
                smoothGroup(data_, options_, range, results_);
            } else {
                smoothOne(range.first);
            }
        }
        for (std::size_t i = range.first; i < range.last; ++i) {
            progress_.advance();
            releaseTo(&results_[i]);
        }
        releaseTo(&finished_);
        return range;
    }

    void smoothOne(std::size_t i) {
        try {
            results_[i] = smoothSequence(data_, options_, i);
        } catch (...) {
            results_[i].error = std::current_exception();
        }
    }

    // In file order: the rows to the sink, freed once taken. From the first
    // failure on, nothing more goes to the sink and no more is smoothed.
    void sink(SequenceRange range) {
        acquireFrom(&started_);
        acquireFrom(&sunk_);
        for (std::size_t i = range.first; i < range.last; ++i) {
            sinkOne(i);
        }
        releaseTo(&sunk_);
        releaseTo(&finished_);
    }

    void sinkOne(std::size_t i) {
        acquireFrom(&results_[i]);
        SequenceResult &result = results_[i];
        if (stopped_.load(std::memory_order_relaxed)) return;
        if (result.error) {
            stopped_.store(true, std::memory_order_relaxed);
        } else if (options_.sink) {
            refused_ = !options_.sink(std::string_view(result.rows.data(), result.rows.size()));
            result.rows = CsvText();
            if (refused_) stopped_.store(true, std::memory_order_relaxed);
        }
    }

    BatchData &data_;
    const BatchOptions &options_;
    ProgressBar &progress_;
    std::vector<SequenceResult> &results_;
    const bool grouped_;               // through the lanes, in groups
    unsigned used_ = 1;                // threads of the run
    std::size_t next_ = 0;             // the source's: the next sequence to hand out
    std::atomic<bool> stopped_{false};  // a failure or a refusal met by the sink
    bool refused_ = false;              // the sink's
    // Addresses that tell ThreadSanitizer the order oneTBB gives (see
    // thread_sanitizer.h); sunk_ orders the sink's calls.
    char started_ = 0;
    char finished_ = 0;
    char sunk_ = 0;
};

}  // namespace

bool smoothSequences(BatchData &data, const BatchOptions &options, ProgressBar &progress,
                     std::vector<SequenceResult> &results) {
    results.clear();
    results.resize(data.sequences.spans.size());
    return BatchPipeline(data, options, progress, results).run(options.threads);
}

void rethrowFirstFailure(const std::vector<SequenceResult> &results) {
    for (const SequenceResult &result : results) {
        if (result.error) {
            std::rethrow_exception(result.error);
        }
    }
}

}  // namespace sarvetku::tool
