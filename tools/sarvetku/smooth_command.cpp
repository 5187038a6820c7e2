#include "smooth_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.h"
#include "batch_smoothing.h"
#include "batch_summary.h"
#include "data_file.h"
#include "emission_weights.h"
#include "exit_status.h"
#include "input_error.h"
#include "model_file.h"
#include "parallel_for.h"
#include "result_csv.h"
#include "series.h"
#include "progress_bar.h"
#include "smoothing.h"
#include "smoothing_check.h"
#include "summary.h"
#include "svg_plot.h"

namespace sarvetku::tool {
namespace {

struct Inputs {
    Model model;
    std::vector<double> weights;  // n rows of K
    std::vector<long> lines;      // data file line of each step
    int32_t n = 0;
    Series series;
};

Model readModel(const SmoothOptions &options) {
    std::vector<std::string> warnings;
    Model model = readModelFile(options.model, warnings);
    for (const auto &warning : warnings) {
        fmt::print(stderr, "sarvetku: {}\n", warning);
    }
    return model;
}

void rejectColumnsWithoutEmission(const SmoothOptions &options) {
    if (options.column || options.timeColumn) {
        throw InputError(fmt::format(
            "{}: the model has no \"emission\", so {} is read as emission weights and "
            "--column and --time-column do not apply",
            options.model, options.data));
    }
}

Inputs readInputs(const SmoothOptions &options) {
    Inputs inputs;
    inputs.model = readModel(options);
    inputs.series.dataPath = options.data;
    if (inputs.model.emission) {
        ObservationData data =
            readObservationFile(options.data, options.column, options.timeColumn);
        inputs.weights = emissionWeights(*inputs.model.emission, data, options.data);
        inputs.series.observations = NamedColumn{data.name, std::move(data.values)};
        if (data.timeName) {
            inputs.series.time = NamedColumn{*data.timeName, std::move(data.time)};
        }
        inputs.lines = std::move(data.lines);
        inputs.n = data.n;
    } else {
        rejectColumnsWithoutEmission(options);
        WeightData data = readWeightFile(options.data, inputs.model.K);
        inputs.weights = std::move(data.weights);
        inputs.lines = std::move(data.lines);
        inputs.n = data.n;
    }
    return inputs;
}

std::vector<StateLevel> stateLevels(const Model &model) {
    std::vector<StateLevel> levels;
    if (!model.emission) {
        return levels;
    }
    if (const auto *gaussian = std::get_if<GaussianEmission>(&*model.emission)) {
        for (std::size_t k = 0; k < gaussian->mean.size(); ++k) {
            levels.push_back({gaussian->mean[k], fmt::format("mean {:.4g}, sd {:.4g}",
                                                             gaussian->mean[k], gaussian->sd[k])});
        }
    } else if (const auto *poisson = std::get_if<PoissonEmission>(&*model.emission)) {
        for (const double rate : poisson->rate) {
            levels.push_back({rate, fmt::format("rate {:.4g}", rate)});
        }
    }
    return levels;
}

std::string plotTitle(const Series &series, const std::string &sequence = std::string()) {
    std::string file = std::filesystem::path(series.dataPath).filename().string();
    if (!sequence.empty()) {
        file += fmt::format(" (sequence {})", sequence);
    }
    if (series.observations) {
        return fmt::format("{}: {} and smoothed state probabilities", file,
                           series.observations->name);
    }
    return fmt::format("{}: smoothed state probabilities", file);
}

bool samePath(const std::string &a, const std::string &b) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    return fs::absolute(a, ignored).lexically_normal() ==
           fs::absolute(b, ignored).lexically_normal();
}

void rejectSharedOutputs(const SmoothOptions &options) {
    std::vector<std::pair<const char *, std::string>> named;
    if (options.output != "-") {
        named.emplace_back("--output", options.output);
    }
    if (options.summary) {
        named.emplace_back("--summary", *options.summary);
    }
    if (options.plot) {
        named.emplace_back("--plot", *options.plot);
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
        for (std::size_t j = i + 1; j < named.size(); ++j) {
            if (samePath(named[i].second, named[j].second)) {
                throw InputError(fmt::format("{}: named by both {} and {}", named[i].second,
                                             named[i].first, named[j].first));
            }
        }
    }
}

// What a run writes: the results CSV as text pieces in order, the summary
// and, when asked for, the picture.
struct Outputs {
    std::function<bool(std::FILE *)> results;
    std::unique_ptr<AtomicFile> resultsWritten;  // the results file, written already
    std::string summaryJson;
    std::function<bool(std::FILE *)> plot;
};

bool writePieces(std::FILE *stream, const std::vector<const std::string *> &pieces) {
    for (const std::string *piece : pieces) {
        if (std::fwrite(piece->data(), 1, piece->size(), stream) != piece->size()) {
            return false;
        }
    }
    return true;
}

// Writes every output under a temporary name first and renames them only
// when all were written, so a failure leaves none of them behind.
void writeOutputs(const SmoothOptions &options, Outputs &outputs) {
    std::vector<std::unique_ptr<AtomicFile>> files;
    const auto check = [](bool written, AtomicFile &file) {
        if (!written) {
            throw OutputError(
                fmt::format("{}: cannot write: {}", file.path(), std::strerror(errno)));
        }
        file.close();
    };
    if (outputs.resultsWritten) {
        files.push_back(std::move(outputs.resultsWritten));
        files.back()->close();
    } else if (options.output != "-") {
        files.push_back(std::make_unique<AtomicFile>(options.output));
        check(outputs.results(files.back()->stream()), *files.back());
    }
    if (options.summary) {
        files.push_back(std::make_unique<AtomicFile>(*options.summary));
        check(writePieces(files.back()->stream(), {&outputs.summaryJson}), *files.back());
    }
    if (options.plot) {
        files.push_back(std::make_unique<AtomicFile>(*options.plot));
        check(outputs.plot(files.back()->stream()), *files.back());
    }
    for (auto &file : files) {
        file->commit();
    }
    if (options.output == "-") {
        if (!outputs.results(stdout) || std::fflush(stdout) != 0) {
            throw OutputError("standard output: cannot write");
        }
    }
}

int smoothOneSequence(const SmoothOptions &options) {
    const Inputs inputs = readInputs(options);
    const Smoothing result = smooth(inputs.model, inputs.weights, inputs.n);
    checkSmoothing(result, inputs.lines.data(), options.data, std::string());
    Outputs outputs;
    outputs.results = [&](std::FILE *stream) {
        return writeResultCsv(stream, result, inputs.series);
    };
    if (options.summary) {
        outputs.summaryJson = summaryJson(options.model, result, inputs.series).dump(2) + "\n";
    }
    outputs.plot = [&](std::FILE *stream) {
        return writeSvgPlot(stream, plotTitle(inputs.series), result, inputs.series,
                            stateLevels(inputs.model));
    };
    writeOutputs(options, outputs);
    fmt::print(stderr, "{}", summaryText(options.model, result, inputs.series));
    return kExitSuccess;
}

// The data of a batch run: emission weights or observations, each with the
// sequences their id column forms.
struct BatchInputs {
    Model model;
    WeightData weights;
    ObservationData observations;
    BatchData data;
};

void readBatchInputs(const SmoothOptions &options, unsigned threads, BatchInputs &inputs) {
    inputs.model = readModel(options);
    DataReading reading;
    reading.idColumn = options.idColumn;
    reading.threads = threads;
    BatchData &data = inputs.data;
    data.model = &inputs.model;
    data.dataPath = options.data;
    if (inputs.model.emission) {
        inputs.observations =
            readObservationFile(options.data, options.column, options.timeColumn, reading);
        data.observations = &inputs.observations;
        data.sequences = &*inputs.observations.sequences;
        data.lines = &inputs.observations.lines;
    } else {
        rejectColumnsWithoutEmission(options);
        inputs.weights = readWeightFile(options.data, inputs.model.K, reading);
        data.weights = &inputs.weights.weights;
        data.sequences = &*inputs.weights.sequences;
        data.lines = &inputs.weights.lines;
    }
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
    throw InputError(fmt::format("{}: --plot-id {}: no sequence with that id in column \"{}\"",
                                 options.data, *options.plotId, ids.name));
}

int smoothBatch(const SmoothOptions &options) {
    BatchOptions batch;
    batch.threads = options.threads.value_or(defaultThreads());
    BatchInputs inputs;
    readBatchInputs(options, batch.threads, inputs);
    const BatchData &data = inputs.data;
    batch.keep = plottedSequence(options, *data.sequences);
    const std::string header = resultCsvHeaderLine(
        inputs.model.K, sequenceSeries(data, data.sequences->spans[0]), data.sequences->name);

    // A results file under a temporary name takes each sequence's rows as
    // soon as it and those before it are done. Standard output, a device or
    // a pipe get them only when every sequence is done, so that a fault
    // leaves nothing written there.
    std::unique_ptr<AtomicFile> streamed;
    int writeError = 0;
    if (options.output != "-") {
        streamed = std::make_unique<AtomicFile>(options.output);
        if (streamed->direct()) {
            streamed.reset();
        } else {
            std::FILE *stream = streamed->stream();
            const auto write = [stream, &writeError](const std::string &text) {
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
    std::vector<SequenceResult> results;
    bool written = true;
    {
        ProgressBar progress(stderr, data.sequences->spans.size());
        written = smoothSequences(data, batch, progress, results);
    }
    rethrowFirstFailure(results);

    Outputs outputs;
    if (streamed) {
        if (!written || writeError != 0) {
            throw OutputError(fmt::format("{}: cannot write: {}", streamed->path(),
                                          std::strerror(writeError != 0 ? writeError : EIO)));
        }
        outputs.resultsWritten = std::move(streamed);
    }
    std::vector<const std::string *> pieces{&header};
    for (const SequenceResult &result : results) {
        pieces.push_back(&result.rows);
    }
    outputs.results = [&](std::FILE *stream) { return writePieces(stream, pieces); };
    if (options.summary) {
        outputs.summaryJson = batchSummaryJson(options.model, data, results).dump(2) + "\n";
    }
    if (batch.keep) {
        const SequenceResult &plotted = results[*batch.keep];
        const std::string &id = data.sequences->spans[*batch.keep].id;
        outputs.plot = [&](std::FILE *stream) {
            return writeSvgPlot(stream, plotTitle(*plotted.series, id), *plotted.kept,
                                *plotted.series, stateLevels(inputs.model));
        };
    }
    writeOutputs(options, outputs);
    fmt::print(stderr, "{}", batchSummaryText(options.model, data, results));
    return kExitSuccess;
}

}  // namespace

int runSmooth(const SmoothOptions &options) {
    try {
        rejectSharedOutputs(options);
        return options.idColumn ? smoothBatch(options) : smoothOneSequence(options);
    } catch (const InputError &error) {
        fmt::print(stderr, "sarvetku: {}\n", error.what());
        return kExitBadInput;
    } catch (const OutputError &error) {
        fmt::print(stderr, "sarvetku: {}\n", error.what());
        return kExitOutputFailed;
    } catch (const std::bad_alloc &) {
        fmt::print(stderr, "sarvetku: out of memory\n");
        return kExitOutputFailed;
    }
}

}  // namespace sarvetku::tool
