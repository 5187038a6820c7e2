// The one pipeline of a run: every sequence of the data (with a sequence-id
// column, one per id; without, the whole series as one) is smoothed on its
// own (Forward, then Backward, or at 2 to 16 states with its neighbours
// through the modelling layer's lanes, sequence_groups.h) on a pool of
// threads. The library keeps no state, so calls on disjoint arrays run side
// by side, and each sequence's results are the same bits as in a run of
// that sequence alone, whatever the number of threads.
#ifndef SARVETKU_TOOL_BATCH_SMOOTHING_H
#define SARVETKU_TOOL_BATCH_SMOOTHING_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_file.h"
#include "fitted_model.h"
#include "model_file.h"
#include "progress_bar.h"
#include "result_csv.h"
#include "sequence_spans.h"
#include "series.h"
#include "smoothing.h"
#include "state_runs.h"

namespace sarvetku::tool {

// What a run reads, held for the whole run: the model (prepared once), and
// either emission weights or observations, with the sequences they form. A
// single series is one sequence without an id column.
struct BatchData {
    BatchData() = default;
    BatchData(const BatchData &) = delete;
    BatchData &operator=(const BatchData &) = delete;

    Model model;
    PreparedModel prepared;              // of model
    FittedModel layer;                   // of model, with an emission model: the layer's form
    std::string dataPath;
    bool hasIds = false;                 // batch mode: the sequences have ids
    SequenceIds sequences;
    std::optional<WeightData> weights;            // weight data: K per row
    std::optional<ObservationData> observations;  // observation data

    const std::vector<long> &lines() const {  // file line of each row
        return observations ? observations->lines : weights->lines;
    }
};

struct SequenceResult {
    int32_t n = 0;
    double logLikelihood = 0.0;
    double logLikelihoodParamB = 0.0;
    std::vector<StateRun> runs;
    CsvText rows;                    // its rows of the results CSV, id first; emptied
                                     // once handed to the sink; none when not asked for
    std::optional<Smoothing> kept;   // the full results, for the sequence that is plotted
    std::optional<Series> series;    // its time labels and observations, with kept
    std::exception_ptr error;        // InputError or std::bad_alloc
};

// Takes the rows of the results CSV of each sequence, in file order, as
// soon as the sequences before it are done; false when they could not be
// written. Called on one thread at a time.
using RowsSink = std::function<bool(std::string_view rows)>;

struct BatchOptions {
    unsigned threads = 1;
    std::optional<std::size_t> keep;  // index of the sequence whose results are kept
    bool rowsText = true;  // the rows as text; without, only the kept results give them
    RowsSink sink;  // when set, rows go there and are not kept in the results
};

// The time labels and observations of one sequence, as the outputs show them.
Series sequenceSeries(const BatchData &data, const SequenceSpan &span);

// The id cell that starts each of the sequence's rows, or nothing without ids.
std::string rowPrefix(const BatchData &data, const SequenceSpan &span);

// Smooths every sequence, handing out the sequences in file order; results
// in file order. Once a sequence fails, the sequences after it are skipped,
// so that the first failure in file order is always among the results, and
// no rows of it or after it reach the sink. Returns false when the sink
// refused rows (no more went to it). The emission weights of weight data are
// read where they are (Forward writes them back unchanged).
bool smoothSequences(BatchData &data, const BatchOptions &options, ProgressBar &progress,
                     std::vector<SequenceResult> &results);

// Rethrows the error of the first sequence that failed, if any.
void rethrowFirstFailure(const std::vector<SequenceResult> &results);

}  // namespace sarvetku::tool

#endif
