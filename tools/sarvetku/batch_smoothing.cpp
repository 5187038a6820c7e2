#include "batch_smoothing.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "emission_weights.h"
#include "input_error.h"
#include "parallel_for.h"
#include "result_csv.h"
#include "smoothing_check.h"

namespace sarvetku::tool {
namespace {

std::optional<NamedColumn> slice(const std::optional<std::string> &name,
                                 const std::vector<double> &values, const SequenceSpan &span) {
    if (!name) {
        return std::nullopt;
    }
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(span.firstRow);
    return NamedColumn{*name, std::vector<double>(first, first + static_cast<std::ptrdiff_t>(span.rows))};
}

SequenceResult smoothSequence(const BatchData &data, const BatchOptions &options,
                              std::size_t index) {
    const SequenceSpan &span = data.sequences->spans[index];
    const std::string suffix = sequenceSuffix(span.id);
    const auto n = static_cast<int32_t>(span.rows);
    std::vector<double> computed;
    const double *weights = nullptr;
    if (data.observations) {
        try {
            computed = emissionWeights(*data.model->emission, *data.observations, data.dataPath,
                                       span.firstRow, span.rows);
        } catch (const InputError &error) {
            throw InputError(error.what() + suffix);
        }
        weights = computed.data();
    } else {
        weights = data.weights->data() + span.firstRow * static_cast<std::size_t>(data.model->K);
    }
    Smoothing result = smooth(*data.model, weights, n);
    const double *observations =
        data.observations ? data.observations->values.data() + span.firstRow : nullptr;
    checkSmoothing(result, {data.model, weights, observations, data.lines->data() + span.firstRow},
                   data.dataPath, suffix);

    SequenceResult done;
    done.n = n;
    done.logLikelihood = result.logLikelihood;
    done.logLikelihoodParamB = result.logLikelihoodParamB;
    done.runs = mostProbableStateRuns(result);
    Series series = sequenceSeries(data, span);
    fmt::memory_buffer rows;
    appendResultRows(rows, result, series, resultCsvIdPrefix(span.id), 0, n);
    done.rows.assign(rows.data(), rows.size());
    if (options.keep == index) {
        done.kept = std::move(result);
        done.series = std::move(series);
    }
    return done;
}

}  // namespace

Series sequenceSeries(const BatchData &data, const SequenceSpan &span) {
    Series series;
    series.dataPath = data.dataPath;
    if (data.observations) {
        const ObservationData &observations = *data.observations;
        series.time = slice(observations.timeName, observations.time, span);
        series.observations = slice(observations.name, observations.values, span);
    }
    return series;
}

namespace {

// Hands the rows of finished sequences to the sink in file order, and frees
// them: the results CSV need not be held whole in memory.
class OrderedRows {
public:
    OrderedRows(std::vector<SequenceResult> &results, const RowsSink &sink)
        : results_(results), sink_(sink), done_(results.size()) {}

    void finished(std::size_t i) {
        done_[i].store(true, std::memory_order_release);
        // Whoever finds the sink free writes every row that is ready; a
        // sequence finished meanwhile is written by the next one, or by
        // drain() at the end.
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            writeReady();
        }
    }

    bool drain() {
        std::lock_guard<std::mutex> lock(mutex_);
        writeReady();
        return !refused_;
    }

private:
    void writeReady() {
        while (next_ < results_.size() && !refused_ &&
               done_[next_].load(std::memory_order_acquire) && !results_[next_].error) {
            std::string &rows = results_[next_].rows;
            refused_ = !sink_(rows);
            std::string().swap(rows);
            ++next_;
        }
    }

    std::vector<SequenceResult> &results_;
    const RowsSink &sink_;
    std::vector<std::atomic<bool>> done_;
    std::mutex mutex_;
    std::size_t next_ = 0;  // the first sequence not yet written
    bool refused_ = false;
};

}  // namespace

bool smoothSequences(const BatchData &data, const BatchOptions &options, ProgressBar &progress,
                     std::vector<SequenceResult> &results) {
    const std::size_t count = data.sequences->spans.size();
    results.assign(count, SequenceResult());
    std::optional<OrderedRows> ordered;
    if (options.sink) {
        ordered.emplace(results, options.sink);
    }
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> firstFailure{kNone};
    std::atomic<std::size_t> next{0};
    const auto run = [&](std::size_t i) {
        // Sequences after a failure are not needed: only the first failure
        // in file order is reported.
        if (i < firstFailure.load(std::memory_order_relaxed)) {
            try {
                results[i] = smoothSequence(data, options, i);
            } catch (...) {
                results[i].error = std::current_exception();
                std::size_t seen = firstFailure.load();
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
            }
        }
        if (ordered) {
            ordered->finished(i);
        }
        progress.advance();
    };
    // Each thread takes the next sequence in file order, so that sequences
    // finish nearly in order and few rows wait for the sink.
    parallelFor(std::min<std::size_t>(count, options.threads), options.threads,
                [&](std::size_t) {
                    for (std::size_t i = next++; i < count; i = next++) {
                        run(i);
                    }
                });
    return !ordered || ordered->drain();
}

void rethrowFirstFailure(const std::vector<SequenceResult> &results) {
    for (const SequenceResult &result : results) {
        if (result.error) {
            std::rethrow_exception(result.error);
        }
    }
}

}  // namespace sarvetku::tool
