#include "smooth_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>

#include "atomic_file.h"
#include "batch_smoothing.h"
#include "batch_summary.h"
#include "data_file.h"
#include "exit_status.h"
#include "input_error.h"
#include "message_text.h"
#include "model_file.h"
#include "parallel_for.h"
#include "progress_bar.h"
#include "removal_on_signal.h"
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
    if (options.column || options.timeColumn) {
        throw InputError(fmt::format(
            "{}: the model has no \"emission\", so {} is read as emission weights and "
            "--column and --time-column do not apply",
            options.model, options.data));
    }
}

DataReading singleReading(const SmoothOptions &options) {
    DataReading reading;
    reading.delimiter = options.delimiter.at(0);
    return reading;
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

// A file as the checks below know it: by device and inode when it exists
// (so that hard and symbolic links count), by its resolved path when not.
struct FileIdentity {
    std::string resolved;
    bool exists = false;
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;

    bool sameFileAs(const FileIdentity &other) const {
        if (exists && other.exists) {
            return device == other.device && inode == other.inode;
        }
        return !exists && !other.exists && resolved == other.resolved;
    }
};

FileIdentity identify(const std::string &path) {
    namespace fs = std::filesystem;
    FileIdentity identity;
    std::error_code ignored;
    identity.resolved = fs::absolute(resolvedOutputPath(path), ignored).lexically_normal().string();
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.regular = S_ISREG(info.st_mode);
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    return identity;
}

struct NamedFile {
    const char *option;
    std::string path;
    FileIdentity identity;
};

// Refuses an output that is the same file as an input (it would be
// replaced by the results) or as another output (one would be lost). Two
// different paths to one device, such as /dev/null, are allowed.
void rejectSharedFiles(const SmoothOptions &options) {
    std::vector<NamedFile> inputs{{"--model", options.model, identify(options.model)},
                                  {"--data", options.data, identify(options.data)}};
    std::vector<NamedFile> outputs;
    const auto addOutput = [&](const char *option, const std::string &path) {
        outputs.push_back({option, path, identify(path)});
    };
    if (options.output != "-") addOutput("--output", options.output);
    if (options.summary) addOutput("--summary", *options.summary);
    if (options.plot) addOutput("--plot", *options.plot);
    const auto refuse = [](const NamedFile &a, const NamedFile &b) {
        if (a.path == b.path ||
            std::filesystem::path(a.path).lexically_normal() == std::filesystem::path(b.path).lexically_normal()) {
            throw InputError(fmt::format("{}: named by both {} and {}", b.path, a.option, b.option));
        }
        throw InputError(fmt::format("{}: {} names the same file as {} {}", b.path, b.option,
                                     a.option, a.path));
    };
    for (std::size_t j = 0; j < outputs.size(); ++j) {
        for (const NamedFile &input : inputs) {
            if (input.identity.regular && input.identity.sameFileAs(outputs[j].identity)) {
                refuse(input, outputs[j]);
            }
        }
        for (std::size_t i = 0; i < j; ++i) {
            const bool sameDevice = outputs[i].identity.exists && !outputs[i].identity.regular &&
                                    outputs[i].path != outputs[j].path &&
                                    outputs[i].identity.resolved != outputs[j].identity.resolved;
            if (!sameDevice && outputs[i].identity.sameFileAs(outputs[j].identity)) {
                refuse(outputs[i], outputs[j]);
            }
        }
    }
}

// What a run writes: the results CSV as text pieces in order, the summary
// and, when asked for, the picture.
struct Outputs {
    std::function<bool(std::FILE *)> results;
    std::unique_ptr<AtomicFile> resultsFile;  // opened already (batch mode)
    bool resultsStreamed = false;             // resultsFile holds the results already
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

// The summary as JSON text. Names and ids from the files may hold bytes that
// are not UTF-8 (Latin-1 is common): each such byte becomes U+FFFD.
std::string jsonText(const nlohmann::ordered_json &summary) {
    return summary.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

struct PendingOutput {
    std::unique_ptr<AtomicFile> file;
    std::function<bool(std::FILE *)> write;  // none when written already
};

void writeTo(PendingOutput &output) {
    if (output.write) {
        errno = 0;
        if (!output.write(output.file->stream())) {
            throw OutputError(fmt::format("{}: cannot write: {}", output.file->path(),
                                          std::strerror(errno != 0 ? errno : EIO)));
        }
    }
    output.file->close();
}

// Writes the files under temporary names, then standard output, then the
// devices and pipes, and renames the files into place only when all that
// succeeded: a failure anywhere leaves every named file as it was.
void writeOutputs(const SmoothOptions &options, Outputs &outputs) {
    std::vector<PendingOutput> pending;
    if (outputs.resultsFile) {
        std::function<bool(std::FILE *)> write;
        if (!outputs.resultsStreamed) write = outputs.results;
        pending.push_back({std::move(outputs.resultsFile), write});
    } else if (options.output != "-") {
        pending.push_back({std::make_unique<AtomicFile>(options.output), outputs.results});
    }
    if (options.summary) {
        pending.push_back({std::make_unique<AtomicFile>(*options.summary),
                           [&](std::FILE *stream) { return writePieces(stream, {&outputs.summaryJson}); }});
    }
    if (options.plot) {
        pending.push_back({std::make_unique<AtomicFile>(*options.plot), outputs.plot});
    }
    for (PendingOutput &output : pending) {
        if (!output.file->direct()) writeTo(output);
    }
    if (options.output == "-") {
        errno = 0;
        if (!outputs.results(stdout) || std::fflush(stdout) != 0) {
            throw OutputError(fmt::format("standard output: cannot write: {}",
                                          std::strerror(errno != 0 ? errno : EIO)));
        }
    }
    std::vector<AtomicFile *> files;
    for (PendingOutput &output : pending) {
        if (output.file->direct()) writeTo(output);
        files.push_back(output.file.get());
    }
    commitAll(files);
}

// Reads the model and the data. Without an id column the data is one
// sequence of every row.
std::unique_ptr<BatchData> readData(const SmoothOptions &options, unsigned threads) {
    auto data = std::make_unique<BatchData>();
    data->model = readModel(options);
    data->prepared = prepareModel(data->model);
    data->dataPath = options.data;
    data->hasIds = options.idColumn.has_value();
    DataReading reading = singleReading(options);
    reading.idColumn = options.idColumn;
    reading.threads = threads;
    std::optional<SequenceIds> sequences;
    if (data->model.emission) {
        data->observations =
            readObservationFile(options.data, options.column, options.timeColumn, reading);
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
    const BatchData &data = *read;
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
        ProgressBar progress(stderr, batchMode ? data.sequences.spans.size() : 0);
        written = smoothSequences(data, batch, progress, results);
    }
    rethrowFirstFailure(results);

    Outputs outputs;
    if (resultsFile) {
        outputs.resultsStreamed = !resultsFile->direct();
        if (outputs.resultsStreamed && (!written || writeError != 0)) {
            throw OutputError(fmt::format("{}: cannot write: {}", resultsFile->path(),
                                          std::strerror(writeError != 0 ? writeError : EIO)));
        }
        outputs.resultsFile = std::move(resultsFile);
    }
    std::vector<const std::string *> pieces{&header};
    for (const SequenceResult &result : results) {
        pieces.push_back(&result.rows);
    }
    if (batchMode) {
        outputs.results = [&](std::FILE *stream) { return writePieces(stream, pieces); };
    } else {
        outputs.results = [&](std::FILE *stream) {
            return writeResultCsv(stream, *results[0].kept, *results[0].series);
        };
    }
    if (options.summary) {
        outputs.summaryJson =
            jsonText(batchMode ? batchSummaryJson(options.model, data, results)
                               : summaryJson(options.model, data.model.K, results[0], *results[0].series));
    }
    if (batch.keep && options.plot) {
        const SequenceResult &plotted = results[*batch.keep];
        const std::string id = batchMode ? data.sequences.spans[*batch.keep].id : std::string();
        outputs.plot = [&, id](std::FILE *stream) {
            return writeSvgPlot(stream, plotTitle(*plotted.series, id), *plotted.kept,
                                *plotted.series, stateLevels(data.model));
        };
    }
    writeOutputs(options, outputs);
    writeQuietly(stderr, batchMode ? batchSummaryText(options.model, data, results)
                                   : summaryText(options.model, data.model.K, results[0],
                                                 *results[0].series));
    return kExitSuccess;
}

}  // namespace

int runSmooth(const SmoothOptions &options) {
    removeTemporariesOnSignals();
    try {
        rejectSharedFiles(options);
        return smoothData(options);
    } catch (const InputError &error) {
        printMessage(error.what());
        return kExitBadInput;
    } catch (const OutputError &error) {
        printMessage(error.what());
        return kExitOutputFailed;
    } catch (const std::bad_alloc &) {
        writeQuietly(stderr, "sarvetku: out of memory\n");  // no allocation here
        return kExitOutOfMemory;
    } catch (const std::system_error &error) {
        // The threads of the batch mode could not be started.
        printMessage(fmt::format("cannot run: {}", shownText(error.what())));
        return kExitOutOfMemory;
    } catch (const std::exception &error) {
        printMessage(fmt::format("cannot complete the run: {}", shownText(error.what())));
        return kExitOutputFailed;
    }
}

}  // namespace sarvetku::tool
