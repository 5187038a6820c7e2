#include "batch_smoothing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <fmt/format.h>

#include "buffer_pool.h"
#include "group_smoothing.h"
#include "models_status.h"
#include "sarvetku_models.h"
#include "input_error.h"
#include "thread_sanitizer.h"
#include "result_csv.h"
#include "sequence_groups.h"
#include "smoothing_check.h"

namespace sarvetku::tool {
namespace {

std::string suffixOf(const BatchData &data, const SequenceSpan &span) {
    return data.hasIds ? sequenceSuffix(span.id) : std::string();
}

// Buffers of a batch, reused from sequence to sequence (see buffer_pool.h).
struct BatchBuffers {
    BufferPool<std::vector<double>> doubles;  // weights and library outputs
    BufferPool<CsvText> texts;                // rows of the results CSV
};

// Emission weights of a sequence's observations, as the modelling layer
// forms them: exp(log-density - the step's largest), with those largest;
// phi (rows x K) column-major, the layout Forward takes (the layer writes
// rows).
void layerWeights(const BatchData &data, const SequenceSpan &span, BatchBuffers &buffers,
                  double *phi, double *largest) {
    const ObservationData &observations = *data.observations;
    const auto n = static_cast<int32_t>(span.rows);
    const auto K = static_cast<std::size_t>(data.model.K);
    const double *x = observations.rowsFrom(span.firstRow);
    std::vector<double> rowWeights = buffers.doubles.take(span.rows * K);
    rowWeights.resize(span.rows * K);
    const sarvetku_model view = data.layer.view();
    RowsPlace place{data.dataPath, data.lines().data() + span.firstRow, span.rows,
                    observations.columnCount() == 1
                        ? fmt::format(":{}", observations.columnNumbers[0])
                        : std::string(),
                    suffixOf(data, span), observations.columnCount() == 1 ? x : nullptr};
    checkModelsStatus(sarvetku_rescaled_weights(&view, x, n, rowWeights.data(), largest), place);
    for (std::size_t t = 0; t < span.rows; ++t) {
        for (std::size_t k = 0; k < K; ++k) phi[t + k * span.rows] = rowWeights[t * K + k];
    }
    buffers.doubles.give(std::move(rowWeights));
}

// Where a sequence's weights are for Forward: the file's own block for
// weight data (Forward reads it where it is), else those formed from its
// observations into `formed` (rows x K) and `largest` (rows).
double *sequencePhi(BatchData &data, const SequenceSpan &span, BatchBuffers &buffers,
                    double *formed, double *largest) {
    if (data.observations) {
        layerWeights(data, span, buffers, formed, largest);
        return formed;
    }
    return data.weights->weights.data() + span.firstRow * static_cast<std::size_t>(data.model.K);
}

// What the outputs take of a smoothed sequence, once it is checked; the
// rows, when asked for, are appended to rows. The kept results get storage
// of their own when they are a view of a group's.
SequenceResult finishSequence(const BatchData &data, const BatchOptions &options,
                              std::size_t index, Smoothing &result, const double *phi,
                              CsvText &rows) {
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
        appendResultRows(rows, result, series, rowPrefix(data, span), 0, result.n);
    }
    if (options.keep == index) {
        done.kept = result.storage.empty() ? result.owningCopy() : std::move(result);
        done.series = std::move(series);
    }
    return done;
}

// One sequence through Forward and Backward. The buffers taken go back
// once used, but for the results that are kept.
SequenceResult smoothSequence(BatchData &data, const BatchOptions &options, std::size_t index,
                              BatchBuffers &buffers, CsvText &rows) {
    const SequenceSpan &span = data.sequences.spans[index];
    const auto K = static_cast<std::size_t>(data.model.K);
    std::vector<double> formed, largest;
    if (data.observations) {
        formed = buffers.doubles.take(span.rows * K);
        formed.resize(span.rows * K);
        largest = buffers.doubles.take(span.rows);
        largest.resize(span.rows);
    }
    double *phi = sequencePhi(data, span, buffers, formed.data(), largest.data());
    Smoothing result = smooth(data.prepared, phi, largest.empty() ? nullptr : largest.data(),
                              static_cast<int32_t>(span.rows),
                              buffers.doubles.take((3 * K + 2) * span.rows));
    SequenceResult done = finishSequence(data, options, index, result, phi, rows);
    buffers.doubles.give(std::move(result.storage));
    buffers.doubles.give(std::move(formed));
    buffers.doubles.give(std::move(largest));
    return done;
}

// A group of sequences smoothed together through the lanes, shared by the
// pipeline's tokens of its sequences: whichever thread claims it first
// smooths the whole group; a sequence whose token comes while another
// thread is still at it is smoothed on its own (the same bits).
struct GroupState {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};        // the arrays below are written
    std::atomic<std::size_t> holders{0};   // tokens of the group not yet done, and the claimer
    std::size_t smoothed = 0;              // sequences the lanes took, from the group's first
    const double *phi = nullptr;           // the first sequence's weights
    std::vector<double> formed, largest;   // weights formed from observations
    GroupSmoothing results;
};

// The lanes on a group's sequences, in order, up to the first whose weights
// cannot be formed (it and those after it are then smoothed on their own,
// which reports its fault as a run alone does); none when the layer fails
// or the group is too small to fill the lanes.
void smoothGroupOf(BatchData &data, SequenceRange range, BatchBuffers &buffers,
                   GroupState &group) {
    if (range.last - range.first < kFewestGroupSequences) return;
    const std::vector<SequenceSpan> &spans = data.sequences.spans;
    const std::size_t firstRow = spans[range.first].firstRow;
    const std::size_t steps = spans[range.last - 1].firstRow + spans[range.last - 1].rows - firstRow;
    const auto K = static_cast<std::size_t>(data.model.K);
    if (data.observations) {
        group.formed = buffers.doubles.take(steps * K);
        group.formed.resize(steps * K);
        group.largest = buffers.doubles.take(steps);
        group.largest.resize(steps);
    }
    std::vector<int32_t> lengths;
    lengths.reserve(range.last - range.first);
    for (std::size_t i = range.first; i < range.last; ++i) {
        const std::size_t row = spans[i].firstRow - firstRow;
        try {
            double *phi = sequencePhi(data, spans[i], buffers, group.formed.data() + row * K,
                                      group.largest.data() + row);
            if (i == range.first) group.phi = phi;
        } catch (...) {
            break;
        }
        lengths.push_back(static_cast<int32_t>(spans[i].rows));
    }
    if (lengths.empty()) return;
    try {
        const std::size_t count = lengths.size();
        group.results = smoothGroup(data.prepared, group.phi, std::move(lengths),
                                    buffers.doubles.take((3 * K + 2) * steps), data.dataPath);
        group.smoothed = count;
    } catch (...) {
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
// sequences in file order, they are smoothed side by side, and a serial
// sink takes them back in file order. At most kTokensPerThread sequences
// per thread are in flight, so that one slow early sequence holds back the
// rows of a bounded number of later ones only. With groups for the lanes
// the tokens stay one sequence each, so that every sequence's rows go to
// the sink as soon as they and those before them are formatted, while they
// are still in the caches.
constexpr std::size_t kTokensPerThread = 4;

class BatchPipeline {
public:
    BatchPipeline(BatchData &data, const BatchOptions &options, ProgressBar &progress,
                  std::vector<SequenceResult> &results)
        : data_(data), options_(options), progress_(progress), results_(results) {
        if (data.hasIds && smoothsInGroups(data.model.K)) {
            const std::vector<SequenceSpan> &spans = data.sequences.spans;
            groupOf_.resize(spans.size());
            for (std::size_t first = 0; first < spans.size();) {
                const SequenceRange range = groupFrom(spans, first, data.model.K);
                std::fill(groupOf_.begin() + range.first, groupOf_.begin() + range.last,
                          ranges_.size());
                ranges_.push_back(range);
                first = range.last;
            }
            groups_ = std::vector<GroupState>(ranges_.size());
            for (std::size_t g = 0; g < ranges_.size(); ++g) {
                groups_[g].holders.store(ranges_[g].last - ranges_[g].first + 1,
                                         std::memory_order_relaxed);
            }
        }
    }

    // Returns false when the sink refused rows (no more went to it).
    bool run(unsigned threads) {
        const std::size_t count = results_.size();
        const unsigned cores = static_cast<unsigned>(std::max(1, tbb::info::default_concurrency()));
        const unsigned used = std::max(1u, std::min(threads, cores));
        tbb::task_arena arena(static_cast<int>(used));
        releaseTo(&started_);
        arena.execute([&] {
            tbb::parallel_pipeline(
                std::max<std::size_t>(1, used * kTokensPerThread),
                tbb::make_filter<void, std::size_t>(
                    tbb::filter_mode::serial_in_order,
                    [this, count](tbb::flow_control &control) { return source(control, count); }) &
                    tbb::make_filter<std::size_t, std::size_t>(
                        tbb::filter_mode::parallel,
                        [this](std::size_t i) { return smoothOne(i); }) &
                    tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order,
                                                        [this](std::size_t i) { sink(i); }));
        });
        acquireFrom(&finished_);
        return !refused_;
    }

private:
    // The next sequence in file order, until every one is out or the sink
    // has met a failure (only the first failure in file order is reported).
    std::size_t source(tbb::flow_control &control, std::size_t count) {
        acquireFrom(&started_);
        acquireFrom(&next_);
        std::size_t i = next_;
        if (i >= count || stopped_.load(std::memory_order_relaxed)) {
            control.stop();
            i = count;
        } else {
            ++next_;
        }
        releaseTo(&next_);
        releaseTo(&finished_);
        return i;
    }

    std::size_t smoothOne(std::size_t i) {
        acquireFrom(&started_);
        if (!stopped_.load(std::memory_order_relaxed)) {
            if (groups_.empty()) {
                record(i, [&](CsvText &rows) { return smoothSequence(data_, options_, i, buffers_, rows); });
            } else {
                smoothInGroup(i);
            }
        }
        progress_.advance();
        releaseTo(&results_[i]);
        releaseTo(&finished_);
        return i;
    }

    // From its group's arrays when the lanes have smoothed it, else on its
    // own. The next group is then claimed ahead (when no other thread has),
    // so that its sequences find it smoothed.
    void smoothInGroup(std::size_t i) {
        const std::size_t g = groupOf_[i];
        GroupState &group = groups_[g];
        const SequenceRange range = ranges_[g];
        if (!group.ready.load(std::memory_order_acquire)) claim(g);
        if (group.ready.load(std::memory_order_acquire) && i < range.first + group.smoothed) {
            const std::size_t s = i - range.first;
            const auto K = static_cast<std::size_t>(data_.model.K);
            record(i, [&](CsvText &rows) {
                Smoothing result =
                    group.results.sequence(s, group.largest.empty() ? nullptr : group.largest.data());
                return finishSequence(data_, options_, i, result,
                                      group.phi + group.results.firstRows[s] * K, rows);
            });
        } else {
            record(i, [&](CsvText &rows) { return smoothSequence(data_, options_, i, buffers_, rows); });
        }
        release(g);
        if (g + 1 < groups_.size() && !stopped_.load(std::memory_order_relaxed)) claim(g + 1);
    }

    // Smooths group g unless another thread has claimed it.
    void claim(std::size_t g) {
        GroupState &group = groups_[g];
        if (group.claimed.exchange(true, std::memory_order_acq_rel)) return;
        smoothGroupOf(data_, ranges_[g], buffers_, group);
        group.ready.store(true, std::memory_order_release);
        release(g);
    }

    // Once every token of group g and its claimer are done with it, its
    // arrays go back to the pool.
    void release(std::size_t g) {
        GroupState &group = groups_[g];
        if (group.holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        buffers_.doubles.give(std::move(group.results.storage));
        buffers_.doubles.give(std::move(group.formed));
        buffers_.doubles.give(std::move(group.largest));
    }

    // Stores what make(rows) gives at i, or its error. The rows are
    // formatted into a buffer of the pool. With a sink it goes with the
    // result and back to the pool once written; without, the rows are held
    // until every sequence is done, in a copy of their size, and the buffer
    // goes back at once.
    template <typename Make>
    void record(std::size_t i, const Make &make) {
        CsvText rows = options_.rowsText ? buffers_.texts.take() : CsvText();
        try {
            results_[i] = make(rows);
            results_[i].rows = options_.sink ? std::move(rows) : exactCopy(rows);
        } catch (...) {
            results_[i].error = std::current_exception();
        }
        buffers_.texts.give(std::move(rows));
    }

    // In file order: the rows to the sink, freed once taken. From the first
    // failure on, nothing more goes to the sink and no more is smoothed.
    void sink(std::size_t i) {
        acquireFrom(&started_);
        acquireFrom(&sunk_);
        acquireFrom(&results_[i]);
        SequenceResult &result = results_[i];
        if (!stopped_.load(std::memory_order_relaxed)) {
            if (result.error) {
                stopped_.store(true, std::memory_order_relaxed);
            } else if (options_.sink) {
                refused_ = !options_.sink(std::string_view(result.rows.data(), result.rows.size()));
                buffers_.texts.give(std::move(result.rows));
                if (refused_) stopped_.store(true, std::memory_order_relaxed);
            }
        }
        releaseTo(&sunk_);
        releaseTo(&finished_);
    }

    BatchData &data_;
    const BatchOptions &options_;
    ProgressBar &progress_;
    std::vector<SequenceResult> &results_;
    BatchBuffers buffers_;
    // Through the lanes: the groups in file order, their states and the
    // group of each sequence (none without ids or at 1 or above 16 states).
    std::vector<SequenceRange> ranges_;
    std::vector<GroupState> groups_;
    std::vector<std::size_t> groupOf_;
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
