#include "decode_command.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "fitted_model.h"
#include "input_error.h"
#include "models_calls.h"
#include "observation_table.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

constexpr const char *kDecodeFooter = R"(Reads:
  MODEL  a model file of any family, as fit writes it (a gaussian or poisson
         model file that smooth reads works too).
  DATA   CSV: the column(s) of observations (--column; without it the
         columns the model was fitted on, else the only column), missing
         values as in fit; with --id-column one sequence per id.
Writes:
  OUTPUT   CSV, one row per step: the id column (batch mode), step (from 0
           in each sequence), the time column when given, the observations,
           and state: the state of the most probable path (Viterbi, in log
           space; among equally probable paths the lower state wins).
  SUMMARY  JSON: per sequence n and log_probability (the log of the joint
           probability of the path and the observations), their total, and
           the data's log-likelihood under the model.
Exit status: 0 done, 1 an output could not be written, 2 a bad command line,
model or data file (nothing is written).)";

std::vector<std::string> columnsToRead(const DecodeOptions &options, const FittedModel &model) {
    if (!options.columns.empty()) return options.columns;
    return model.columns;
}

ObservationTable readData(const DecodeOptions &options, const FittedModel &model) {
    TableReading reading;
    reading.columns = columnsToRead(options, model);
    reading.timeColumn = options.timeColumn;
    reading.idColumn = options.idColumn;
    reading.symbols = model.family == SARVETKU_FAMILY_CATEGORICAL;
    reading.knownSymbols = model.symbols;
    ObservationTable table = readObservationTable(options.data, reading);
    if (static_cast<int32_t>(table.columns.size()) != model.columnCount()) {
        throw InputError(fmt::format("{}: {} column(s) of observations read ({}), the model takes {}",
                                     options.data, table.columns.size(),
                                     fmt::join(table.columns, ", "), model.columnCount()));
    }
    return table;
}

std::string valueText(const FittedModel &model, double value) {
    if (model.family == SARVETKU_FAMILY_CATEGORICAL && !std::isnan(value)) {
        return model.symbols[static_cast<std::size_t>(value)];
    }
    return cellText(value);
}

std::string resultCsv(const FittedModel &model, const ObservationTable &table,
                      const std::vector<int32_t> &path) {
    std::string out;
    std::vector<std::string> header;
    if (table.sequences) header.push_back(table.sequences->name);
    header.push_back("step");
    if (table.time) header.push_back(table.time->name);
    header.insert(header.end(), table.columns.begin(), table.columns.end());
    header.push_back("state");
    out += fmt::format("{}\n", fmt::join(header, ","));
    const std::vector<int32_t> lengths = table.lengths();
    const std::size_t columns = table.columns.size();
    std::size_t t = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        for (int32_t step = 0; step < lengths[s]; ++step, ++t) {
            if (table.sequences) out += table.sequences->spans[s].id + ",";
            out += fmt::format("{},", step);
            if (table.time) out += cellText(table.time->values[t]) + ",";
            for (std::size_t c = 0; c < columns; ++c) {
                out += valueText(model, table.values[t * columns + c]) + ",";
            }
            out += fmt::format("{}\n", path[t]);
        }
    }
    return out;
}

int decode(const DecodeOptions &options) {
    if (options.summary && *options.summary == options.output) {
        throw InputError("--output and --summary name the same file");
    }
    FittedModel model = readFittedModel(options.model);
    const ObservationTable table = readData(options, model);
    const std::vector<int32_t> lengths = table.lengths();
    const int32_t sequences = static_cast<int32_t>(lengths.size());
    std::vector<int32_t> path(table.rows());
    std::vector<double> logProbability(lengths.size());
    sarvetku_model view = model.view();
    checkModelsStatus(sarvetku_viterbi(&view, table.values.data(), lengths.data(), sequences,
                                       path.data(), logProbability.data()),
                      &table);
    double logLikelihood = 0.0;
    checkModelsStatus(sarvetku_log_likelihood(&view, table.values.data(), lengths.data(), sequences,
                                              nullptr, &logLikelihood),
                      &table);
    double total = +0.0;
    for (double lp : logProbability) total += lp;

    writeTextOutput(options.output, resultCsv(model, table, path));
    if (options.summary) {
        json summary = {{"model", options.model}, {"data", options.data}, {"n", table.rows()},
                        {"K", model.K}, {"log_probability", total},
                        {"log_likelihood", logLikelihood}};
        if (table.sequences) {
            json each = json::array();
            for (std::size_t s = 0; s < lengths.size(); ++s) {
                each.push_back({{"id", table.sequences->spans[s].id}, {"n", lengths[s]},
                                {"log_probability", logProbability[s]}});
            }
            summary["sequences"] = each;
        }
        writeTextOutput(*options.summary, summary.dump(2) + "\n");
    }
    fmt::print(stderr,
               "sarvetku decode: {} steps, {} sequence(s), K = {}: log-probability of the path {}, "
               "log-likelihood {}\n",
               table.rows(), lengths.size(), model.K, total, logLikelihood);
    return kExitSuccess;
}

}  // namespace

CLI::App *addDecodeCommand(CLI::App &app, DecodeOptions &options) {
    CLI::App *command = app.add_subcommand(
        "decode", "Most probable state path (Viterbi) of data (CSV) under a model file (JSON).");
    command->add_option("-m,--model", options.model, "Model file (JSON), read")->required()->type_name("MODEL");
    command->add_option("-d,--data", options.data, "Data file (CSV), read")->required()->type_name("DATA");
    command->add_option("-c,--column,--columns", options.columns,
                        "Column(s) of observations by header name; repeat or separate by commas")
        ->delimiter(',')
        ->type_name("NAME");
    command->add_option("-t,--time-column", options.timeColumn,
                        "Column of time labels, copied to the output")
        ->type_name("NAME");
    command->add_option("-i,--id-column", options.idColumn,
                        "Column of sequence ids: one sequence per id")
        ->type_name("NAME");
    command->add_option("-o,--output", options.output, "Path CSV to write; - is standard output")
        ->type_name("OUTPUT")
        ->capture_default_str();
    command->add_option("-s,--summary", options.summary, "Summary JSON to write")->type_name("SUMMARY");
    command->footer(kDecodeFooter);
    return command;
}

int runDecode(const DecodeOptions &options) {
    return runReportingErrors([&] { return decode(options); });
}

}  // namespace sarvetku::tool
