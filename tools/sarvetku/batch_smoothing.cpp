#include "batch_smoothing.h"

#include <algorithm>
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
#include "smoothing_check.h"

namespace sarvetku::tool {
namespace {

// Emission weights of a sequence's observations, as the modelling layer
// forms them: exp(log-density - the step's largest), with those largest;
// phi column-major, the layout Forward takes (the layer writes rows).
void layerWeights(const BatchData &data, const SequenceSpan &span, const std::string &suffix,
                  std::vector<double> &phi, std::vector<double> &largest) {
    const ObservationData &observations = *data.observations;
    const auto n = static_cast<int32_t>(span.rows);
    const auto K = static_cast<std::size_t>(data.model.K);
    const double *x = observations.rowsFrom(span.firstRow);
    std::vector<double> rowWeights(span.rows * K);
    largest.resize(span.rows);
    const sarvetku_model view = data.layer.view();
    RowsPlace place{data.dataPath, data.lines().data() + span.firstRow, span.rows,
                    observations.columnCount() == 1
                        ? fmt::format(":{}", observations.columnNumbers[0])
                        : std::string(),
                    suffix, observations.columnCount() == 1 ? x : nullptr};
    checkModelsStatus(sarvetku_rescaled_weights(&view, x, n, rowWeights.data(), largest.data()), place);
    phi.resize(rowWeights.size());
    for (std::size_t t = 0; t < span.rows; ++t) {
        for (std::size_t k = 0; k < K; ++k) phi[t + k * span.rows] = rowWeights[t * K + k];
    }
}

SequenceResult smoothSequence(BatchData &data, const BatchOptions &options, std::size_t index) {
    const SequenceSpan &span = data.sequences.spans[index];
    const std::string suffix = data.hasIds ? sequenceSuffix(span.id) : std::string();
    const auto n = static_cast<int32_t>(span.rows);
    std::vector<double> computed, largest;
    double *phi = nullptr;
    const double *observations = nullptr;  // the values a message may show
    if (data.observations) {
        layerWeights(data, span, suffix, computed, largest);
        phi = computed.data();
        if (data.observations->columnCount() == 1 && data.observations->symbols.empty()) {
            observations = data.observations->rowsFrom(span.firstRow);
        }
    } else {
        // The file's own block: Forward reads it where it is.
        phi = data.weights->weights.data() + span.firstRow * static_cast<std::size_t>(data.model.K);
    }
    Smoothing result = smooth(data.prepared, phi, largest.empty() ? nullptr : largest.data(), n);
    checkSmoothing(result, {&data.model, phi, observations, data.lines().data() + span.firstRow},
                   data.dataPath, suffix);

    SequenceResult done;
    done.n = n;
    done.logLikelihood = result.logLikelihood;
    done.logLikelihoodParamB = result.logLikelihoodParamB;
    done.runs = mostProbableStateRuns(result);
    Series series = sequenceSeries(data, span);
    if (options.rowsText) {
        appendResultRows(done.rows, result, series, rowPrefix(data, span), 0, n);
    }
    if (options.keep == index) {
        done.kept = std::move(result);
        done.series = std::move(series);
    }
    return done;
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
// sequences in file order, they are smoothed side by side, and a serial sink
// takes them back in file order. At most kTokensPerThread sequences per
// thread are in flight, so that one slow early sequence holds back the
// rows of a bounded number of later ones only.
constexpr std::size_t kTokensPerThread = 4;

class BatchPipeline {
public:
    BatchPipeline(BatchData &data, const BatchOptions &options, ProgressBar &progress,
                  std::vector<SequenceResult> &results)
        : data_(data), options_(options), progress_(progress), results_(results) {}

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
            try {
                results_[i] = smoothSequence(data_, options_, i);
            } catch (...) {
                results_[i].error = std::current_exception();
            }
        }
        progress_.advance();
        releaseTo(&results_[i]);
        releaseTo(&finished_);
        return i;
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
                result.rows = CsvText();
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
