/*
 * Smooths the sequences of a data file under a model and writes the results as CSV, with an
 * optional JSON summary and SVG plot. runSmooth checks the paths, then smoothData drives the rest
 * in order: readData fills one BatchData, the sequences are smoothed, failures are rethrown, and
 * the outputs are collected as RunOutput entries for one writeOutputs call. Callbacks in those
 * entries refer to locals of smoothData, which must live until that call returns. When a batch
 * streams to a temporary file, its rows are written during smoothing instead and the entry just
 * carries the open file.
 */
#include "smooth_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.h"
#include "command_run.h"
#include "fitted_model.h"
#include "sarvetku_models.h"
#include "batch_smoothing.h"
#include "batch_summary.h"
#include "data_file.h"
#include "exit_status.h"
#include "input_error.h"
#include "message_text.h"
#include "model_columns.h"
#include "model_file.h"
#include "parallel_for.h"
#include "progress_bar.h"
#include "result_csv.h"
#include "series.h"
#include "smoothing.h"
#include "summary.h"
#include "svg_plot.h"

namespace sarvetku::tool {
namespace {

Model readModel(const SmoothOptions &options) {
    std::vector<std::string> warnings;
    Model model = readModelFile(options.model, warnings);
    for (const auto &warning : warnings) {
        printMessage(warning);
    }
    return model;
}

void rejectColumnsWithoutEmission(const SmoothOptions &options) {
    if (!options.columns.empty() || options.timeColumn) {
        throw InputError(fmt::format(
            "{}: the model has no \"emission\", so {} is read as emission weights and "
            "--column and --time-column do not apply",
            options.model, options.data));
    }
}

DataReading singleReading(const SmoothOptions &options) {
    DataReading reading;
    // One character is used; at(0) throws std::out_of_range on an empty string.
    reading.delimiter = options.delimiter.at(0);
    return reading;
}

// The lines the picture draws over the observations: each state's mean of
// the drawn (first) column, or its rate.
std::vector<StateLevel> stateLevels(const Model &model) {
    std::vector<StateLevel> levels;
    if (!model.emission) {
        return levels;
    }
    const Emission &emission = *model.emission;
    const std::size_t K = static_cast<std::size_t>(model.K);
    const std::size_t D = static_cast<std::size_t>(emission.D);
    for (std::size_t k = 0; k < K; ++k) {
        const std::vector<double> &p = emission.params;
        switch (emission.family) {
        case SARVETKU_FAMILY_GAUSSIAN:
            // The parameters hold the K means first and then the K deviations: with K = 3, state 1
            // has its mean in p[1] and its deviation in p[4].
            levels.push_back({p[k], fmt::format("mean {:.4g}, sd {:.4g}", p[k], p[K + k])});
            break;
        case SARVETKU_FAMILY_POISSON:
            levels.push_back({p[k], fmt::format("rate {:.4g}", p[k])});
            break;
        case SARVETKU_FAMILY_MVGAUSSIAN:
        case SARVETKU_FAMILY_MVGAUSSIAN_DIAG:
            // Means are stored state by state, D at a time, so p[k * D] belongs to the first
            // column: with D = 3, state 1 starts at p[3].
            levels.push_back({p[k * D], fmt::format("mean {:.4g}", p[k * D])});
            break;
        default:
            break;  // symbols: no level to draw
        }
    }
    return levels;
}


std::string plotTitle(const Series &series, const std::string &sequence = std::string()) {
    std::string file = std::filesystem::path(series.dataPath).filename().string();
    if (!sequence.empty()) {
        file += fmt::format(" (sequence {})", sequence);
    }
    if (const NamedColumn *drawn = series.drawn()) {
        return fmt::format("{}: {} and smoothed state probabilities", file, drawn->name);
    }
    return fmt::format("{}: smoothed state probabilities", file);
}

// The summary as JSON text. Names and ids from the files may hold bytes that
// are not UTF-8 (Latin-1 is common): each such byte becomes U+FFFD.
std::string jsonText(const nlohmann::ordered_json &summary) {
    return summary.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool writePieces(std::FILE *stream, const std::vector<std::string_view> &pieces) {
    for (const std::string_view piece : pieces) {
        if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size()) {
            return false;
        }
    }
    return true;
}

void rejectSharedFiles(const SmoothOptions &options) {
    std::vector<NamedPath> outputs{{"--output", options.output}};
    if (options.summary) outputs.push_back({"--summary", *options.summary});
    if (options.plot) outputs.push_back({"--plot", *options.plot});
    // Two arguments select the overload that takes path lists; this is not a recursive call.
    rejectSharedFiles({{"--model", options.model}, {"--data", options.data}}, outputs);
}


// Reads the model and the data. Without an id column the data is one
// sequence of every row.
std::unique_ptr<BatchData> readData(const SmoothOptions &options, unsigned threads) {
    auto data = std::make_unique<BatchData>();
    // The model comes first: prepareModel and layerModel work from it, and whether it has an
    // emission decides how the data file is read.
    data->model = readModel(options);
    data->prepared = prepareModel(data->model);
    data->dataPath = options.data;
    data->hasIds = options.idColumn.has_value();
    DataReading reading = singleReading(options);
    reading.idColumn = options.idColumn;
    reading.threads = threads;
    std::optional<SequenceIds> sequences;
    if (data->model.emission) {
        data->layer = layerModel(data->model);
        data->observations =
            readObservationFile(options.data, modelColumns(data->model, options.columns, options.timeColumn), reading);
        checkColumnCount(options.data, *data->observations, *data->model.emission, !options.columns.empty());
        // The spans are moved out of the reading, so later code must take them from
        // data->sequences.
        sequences = std::move(data->observations->sequences);
    } else {
        rejectColumnsWithoutEmission(options);
        data->weights = readWeightFile(options.data, data->model.K, reading);
        sequences = std::move(data->weights->sequences);
    }
    if (sequences) {
        data->sequences = std::move(*sequences);
    } else {
        const std::vector<long> &lines = data->lines();
        data->sequences.spans.push_back({std::string(), 0, lines.size(), lines.front(), lines.back()});
    }
    return data;
}

// The sequence --plot draws: the one --plot-id names, or the only one.
std::optional<std::size_t> plottedSequence(const SmoothOptions &options, const SequenceIds &ids) {
    if (!options.plot) {
        return std::nullopt;
    }
    if (!options.plotId) {
        if (ids.spans.size() == 1) {
            return 0;
        }
        throw InputError(fmt::format(
            "{}: --plot draws one sequence and the file has {}; name it with --plot-id",
            options.data, ids.spans.size()));
    }
    for (std::size_t i = 0; i < ids.spans.size(); ++i) {
        if (ids.spans[i].id == *options.plotId) {
            return i;
        }
    }
    throw InputError(fmt::format("{}: --plot-id {}: no sequence with that id in column {}",
                                 options.data, shownText(*options.plotId), quotedText(ids.name)));
}

// One pipeline for a single series and for a batch. A batch's results file
// under a temporary name takes each sequence's rows as soon as it and those
// before it are done; standard output, a device or a pipe get them only
// when every sequence is done, so that a fault leaves nothing written
// there, and a device or pipe is opened once only, so that the reader of a
// pipe sees one stream. A single series keeps its results, not their text,
// and writes them once they are checked.
int smoothData(const SmoothOptions &options) {
    const bool batchMode = options.idColumn.has_value();
    BatchOptions batch;
    batch.threads = batchMode ? options.threads.value_or(defaultThreads()) : 1;
    const std::unique_ptr<BatchData> read = readData(options, batch.threads);
    BatchData &data = *read;
    // Chosen before smoothing, so that an unknown --plot-id fails before the long work and before
    // an output is opened. A single series is kept even without --plot, since its CSV is written
    // from the kept result.
    batch.keep = batchMode ? plottedSequence(options, data.sequences) : std::optional<std::size_t>(0);
    batch.rowsText = batchMode;
    const std::string header = resultCsvHeaderLine(
        data.model.K, sequenceSeries(data, data.sequences.spans[0]),
        batchMode ? std::optional<std::string>(data.sequences.name) : std::nullopt);

    std::unique_ptr<AtomicFile> resultsFile;
    int writeError = 0;
    if (batchMode && options.output != "-") {
        resultsFile = std::make_unique<AtomicFile>(options.output);
        if (!resultsFile->direct()) {
            std::FILE *stream = resultsFile->stream();
            // After the first failure writeError stays set: later calls write nothing and return
            // false, which is also why the result of writing the header can be ignored. A short
            // write that leaves errno at 0 is recorded as EIO, so that 0 keeps meaning no error.
            const auto write = [stream, &writeError](std::string_view text) {
                if (writeError == 0 &&
                    std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
                    writeError = errno != 0 ? errno : EIO;
                }
                return writeError == 0;
            };
            write(header);
            batch.sink = write;
        }
    }
    std::vector<SequenceResult> sequences;
    bool written = true;
    {
        // The enclosing block destroys the bar before errors or the summary go to stderr.
        ProgressBar progress(stderr, batchMode ? data.sequences.spans.size() : 0);
        written = smoothSequences(data, batch, progress, sequences);
    }
    // A failed sequence is reported ahead of a write error, and before anything is handed to
    // writeOutputs.
    rethrowFirstFailure(sequences);

    std::vector<RunOutput> outputs;
    RunOutput results{options.output, nullptr, nullptr};
    // Worked out before resultsFile is moved from below, after which it is null.
    const bool streamed = resultsFile && !resultsFile->direct();  // written already
    if (streamed && (!written || writeError != 0)) {
        throw OutputError(fmt::format("{}: cannot write: {}", resultsFile->path(),
                                      std::strerror(writeError != 0 ? writeError : EIO)));
    }
    results.opened = std::move(resultsFile);
    // These are views: header and the rows in sequences must stay unchanged until writeOutputs has
    // run. For a single series the pieces go unused, as writeResultCsv writes its own header.
    std::vector<std::string_view> pieces{header};
    for (const SequenceResult &result : sequences) {
        pieces.emplace_back(result.rows.data(), result.rows.size());
    }
    if (streamed) {
        // nothing more to write
    } else if (batchMode) {
        results.write = [&](std::FILE *stream) { return writePieces(stream, pieces); };
    } else {
        results.write = [&](std::FILE *stream) {
            return writeResultCsv(stream, *sequences[0].kept, *sequences[0].series);
        };
    }
    outputs.push_back(std::move(results));
    // Declared outside the if so that the text still exists when writeOutputs runs.
    std::string summaryJsonText;
    if (options.summary) {
        summaryJsonText =
            jsonText(batchMode ? batchSummaryJson(options.model, data, sequences)
                               : summaryJson(options.model, data.model.K, sequences[0], *sequences[0].series));
        outputs.push_back({*options.summary, textWriter(summaryJsonText), nullptr});
    }
    // keep is set for a single series in any case, so --plot is tested too.
    if (batch.keep && options.plot) {
        const SequenceResult &plotted = sequences[*batch.keep];
        const std::string id = batchMode ? data.sequences.spans[*batch.keep].id : std::string();
        // id is copied into the callback because it ends with this block, before writeOutputs
        // runs; plotted refers to an element of sequences, which lives on.
        outputs.push_back({*options.plot, [&, id](std::FILE *stream) {
                               return writeSvgPlot(stream, plotTitle(*plotted.series, id),
                                                   *plotted.kept, *plotted.series,
                                                   stateLevels(data.model));
                           }, nullptr});
    }
    writeOutputs(outputs);
    // Comes after the outputs, so that no summary is printed when writeOutputs throws; stderr
    // keeps it out of a CSV on standard output.
    writeQuietly(stderr, batchMode ? batchSummaryText(options.model, data, sequences)
                                   : summaryText(options.model, data.model.K, sequences[0],
                                                 *sequences[0].series));
    return kExitSuccess;
}

}  // namespace

int runSmooth(const SmoothOptions &options) {
    return runCommand([&] {
        rejectSharedFiles(options);
        return smoothData(options);
    });
}

}  // namespace sarvetku::tool
