#include "smooth_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "atomic_file.h"
#include "data_file.h"
#include "emission_weights.h"
#include "exit_status.h"
#include "input_error.h"
#include "model_file.h"
#include "result_csv.h"
#include "series.h"
#include "smoothing.h"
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

Inputs readInputs(const SmoothOptions &options) {
    std::vector<std::string> warnings;
    Inputs inputs;
    inputs.model = readModelFile(options.model, warnings);
    for (const auto &warning : warnings) {
        fmt::print(stderr, "sarvetku: {}\n", warning);
    }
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
        if (options.column || options.timeColumn) {
            throw InputError(fmt::format(
                "{}: the model has no \"emission\", so {} is read as emission weights and "
                "--column and --time-column do not apply",
                options.model, options.data));
        }
        WeightData data = readWeightFile(options.data, inputs.model.K);
        inputs.weights = std::move(data.weights);
        inputs.lines = std::move(data.lines);
        inputs.n = data.n;
    }
    return inputs;
}

void checkResults(const Smoothing &result, const Inputs &inputs, const std::string &dataPath) {
    // Finite weights >= 0 give InvScale[0] = 1 / s_0, never NaN: a NaN there
    // is the library's sign that it could not allocate its working copies.
    if (std::isnan(result.invScale[0])) {
        throw std::bad_alloc();
    }
    if (const int32_t t = firstForwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format(
            "{}:{}: step {} has zero weight under every state that can be reached there (or its "
            "weights overflow); the forward pass cannot normalise it",
            dataPath, inputs.lines[static_cast<std::size_t>(t)], t));
    }
    if (const int32_t t = firstBackwardBreakdown(result); t >= 0) {
        throw InputError(fmt::format(
            "{}:{}: the smoothed probabilities of step {} are not finite numbers", dataPath,
            inputs.lines[static_cast<std::size_t>(t)], t));
    }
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

std::string plotTitle(const Series &series) {
    const std::string file = std::filesystem::path(series.dataPath).filename().string();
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

// Writes every output under a temporary name first and renames them only
// when all were written, so a failure leaves none of them behind.
void writeOutputs(const SmoothOptions &options, const Inputs &inputs, const Smoothing &result) {
    std::vector<std::unique_ptr<AtomicFile>> files;
    const auto check = [](bool written, AtomicFile &file) {
        if (!written) {
            throw OutputError(
                fmt::format("{}: cannot write: {}", file.path(), std::strerror(errno)));
        }
        file.close();
    };
    if (options.output != "-") {
        files.push_back(std::make_unique<AtomicFile>(options.output));
        check(writeResultCsv(files.back()->stream(), result, inputs.series), *files.back());
    }
    if (options.summary) {
        files.push_back(std::make_unique<AtomicFile>(*options.summary));
        const std::string json =
            summaryJson(options.model, result, inputs.series).dump(2) + "\n";
        check(std::fwrite(json.data(), 1, json.size(), files.back()->stream()) == json.size(),
              *files.back());
    }
    if (options.plot) {
        files.push_back(std::make_unique<AtomicFile>(*options.plot));
        check(writeSvgPlot(files.back()->stream(), plotTitle(inputs.series), result,
                           inputs.series, stateLevels(inputs.model)),
              *files.back());
    }
    for (auto &file : files) {
        file->commit();
    }
    if (options.output == "-") {
        if (!writeResultCsv(stdout, result, inputs.series) || std::fflush(stdout) != 0) {
            throw OutputError("standard output: cannot write");
        }
    }
}

}  // namespace

int runSmooth(const SmoothOptions &options) {
    try {
        rejectSharedOutputs(options);
        const Inputs inputs = readInputs(options);
        const Smoothing result = smooth(inputs.model, inputs.weights, inputs.n);
        checkResults(result, inputs, options.data);
        writeOutputs(options, inputs, result);
        fmt::print(stderr, "{}", summaryText(options.model, result, inputs.series));
        return kExitSuccess;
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
