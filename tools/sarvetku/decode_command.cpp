/*
 * Finds the most probable state path of a CSV of observations under a model file, and writes it as
 * a CSV with an optional JSON summary. The option values bound by addDecodeCommand must outlive
 * parsing, because runDecode reads them afterwards. decode fills one DecodeData in a fixed order:
 * the model first, then its flat form for the library, then the observations, whose columns depend
 * on the model, and last the rows derived from them. Both results are built as text in memory
 * before either output is written.
 */
#include "decode_command.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "fitted_model.h"
#include "input_error.h"
#include "command_line.h"
#include "command_run.h"
#include "data_file.h"
#include "message_text.h"
#include "model_columns.h"
#include "model_file.h"
#include "models_status.h"
#include "parallel_for.h"
#include "result_csv.h"
#include "series.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

constexpr const char *kDecodeFooter = R"(Reads:
  MODEL  a model file with an emission model of any family, as fit writes
         it and smooth reads it.
  DATA   CSV: the column(s) of observations (--column; without it the
         columns the model was fitted on, else the only column), missing
         values as in fit, fields as in smooth (--delimiter, a byte-order
         mark, any line ends); with --id-column one sequence per id.
Writes:
  OUTPUT   CSV, one row per step: the id column (batch mode), step (from 0
           in each sequence), the time column when given, the observations,
           and state: the state of the most probable path (Viterbi, in log
           space; among equally probable paths the lower state wins).
  SUMMARY  JSON: per sequence n and log_probability (the log of the joint
           probability of the path and the observations), their total, and
           the data's log-likelihood under the model (the same double as
           smooth's and fit's).
  Outputs are written under temporary names and renamed when all are
  complete; an output that is the same file as an input is refused.
Exit status: 0 done, 1 an output could not be written, 2 a bad command line,
model or data file, 3 out of memory. A failed run replaces no file.)";

// The model and the data as the layer takes them.
struct DecodeData {
    // Kept beside layer because the choice of columns and the check of their count read this form,
    // while the library calls take the flat one.
    Model model;
    FittedModel layer;
    ObservationData observations;
    LayerRows rows;
};


// The columns --column names, else those the model was fitted on, else
// the file's only column.
void readDecodeData(const DecodeOptions &options, DecodeData &data) {
    const ObservationReading observations =
        modelColumns(data.model, options.columns, options.timeColumn);
    DataReading reading;
    reading.idColumn = options.idColumn;
    // Only the first character counts. at(0) throws on an empty string instead of handing on a
    // terminator as the delimiter.
    reading.delimiter = options.delimiter.at(0);
    reading.threads = defaultThreads();
    data.observations = readObservationFile(options.data, observations, reading);
    const ObservationData &read = data.observations;
    // The row width the library uses is the model's D, not the number of columns read, so a
    // mismatch has to stop here, before the rows reach a library call. The last argument says
    // whether the columns were named on the command line.
    checkColumnCount(options.data, read, *data.model.emission, !options.columns.empty());
    data.rows = layerRows(read, options.data);

}

// Expects one state in path for each row of the data, with the rows of a sequence next to each
// other and the sequences in the order of rows.lengths.
std::string resultCsv(const DecodeData &data, const std::vector<int32_t> &path) {
    const ObservationData &read = data.observations;
    std::vector<std::string> header;
    // The header's order has to match the order in which the loop below writes the cells: id,
    // step, time, observations, state.
    if (read.sequences) header.push_back(csvField(read.sequences->name));
    header.push_back("step");
    if (read.timeName) header.push_back(csvField(*read.timeName));
    for (const std::string &name : read.names) header.push_back(csvField(name));
    header.push_back("state");
    CsvText out;
    fmt::format_to(fmt::appender(out), "{}\n", fmt::join(header, ","));
    // A null symbols pointer marks data without a symbol table. The views point into data, which
    // outlives the loop.
    std::vector<NamedColumn> columns;
    for (std::size_t c = 0; c < read.columnCount(); ++c) {
        columns.push_back({read.names[c], read.column(c),
                           read.symbols.empty() ? nullptr : &read.symbols});
    }
    // t counts rows over the whole file and step restarts in each sequence: lengths 3 and 2 give t
    // = 0 1 2 3 4 but step = 0 1 2 0 1. path, time and the observations are indexed by t.
    std::size_t t = 0;
    for (std::size_t s = 0; s < data.rows.lengths.size(); ++s) {
        // Built once per sequence, since the id is the same on each of its rows. The loop adds no
        // comma after it, so the prefix has to bring its own.
        const std::string prefix = read.sequences ? resultCsvIdPrefix(read.sequences->spans[s].id) : "";
        for (int32_t step = 0; step < data.rows.lengths[s]; ++step, ++t) {
            out.append(prefix);
            fmt::format_to(fmt::appender(out), "{},", step);
            if (read.timeName) fmt::format_to(fmt::appender(out), "{},", read.time[t]);
            for (const NamedColumn &column : columns) {
                appendObservationCell(out, column, t);
                // Each observation is followed by its comma, so state can close the line without a
                // trailing one.
                out.push_back(',');
            }
            fmt::format_to(fmt::appender(out), "{}\n", path[t]);
        }
    }
    return fmt::to_string(out);
}

int decode(const DecodeOptions &options) {
    std::vector<NamedPath> outputs{{"--output", options.output}};
    if (options.summary) outputs.push_back({"--summary", *options.summary});
    // Done before anything is read, so a clash of paths costs no computation.
    rejectSharedFiles({{"--model", options.model}, {"--data", options.data}}, outputs);
    DecodeData data;
    data.model = readLayerModelFile(options.model, "decode");
    data.layer = layerModel(data.model);
    readDecodeData(options, data);
    const ObservationData &read = data.observations;
    const int32_t sequences = static_cast<int32_t>(data.rows.lengths.size());
    // One state per step of all sequences in a single array, while the two arrays below hold one
    // value per sequence.
    std::vector<int32_t> path(static_cast<std::size_t>(read.n));
    std::vector<double> logProbability(data.rows.lengths.size());
    std::vector<double> logLikelihoods(data.rows.lengths.size());
    // The view only borrows the arrays of data.layer, so that object must stay alive and unchanged
    // through both library calls.
    const sarvetku_model view = data.layer.view();
    checkModelsStatus(sarvetku_viterbi(&view, data.rows.x, data.rows.lengths.data(), sequences,
                                       path.data(), logProbability.data()),
                      data.rows.place);
    double logLikelihood = 0.0;
    // A separate pass, because the likelihood sums over all state paths while Viterbi keeps one.
    // With two paths of joint probability 0.03 and 0.01, the path's log is ln 0.03 = -3.51 and the
    // log-likelihood ln 0.04 = -3.22. Apart from rounding, the first cannot exceed the second.
    checkModelsStatus(sarvetku_log_likelihood(&view, data.rows.x, data.rows.lengths.data(), sequences,
                                              logLikelihoods.data(), &logLikelihood),
                      data.rows.place);
    // The sequences are independent, so their log-probabilities add: -3.5 and -2.0 give -5.5. One
    // impossible sequence (minus infinity) makes the total minus infinity.
    double total = +0.0;
    for (double lp : logProbability) total += lp;

    const std::string csv = resultCsv(data, path);
    std::vector<RunOutput> written;
    written.push_back({options.output, textWriter(csv), nullptr});
    // Declared outside the branch so that the text still exists when writeOutputs runs.
    std::string summaryText;
    if (options.summary) {
        json summary = {{"model", options.model}, {"data", options.data}, {"n", read.n},
                        {"K", data.model.K}, {"log_probability", total},
                        {"log_likelihood", logLikelihood}};
        if (read.sequences) {
            json each = json::array();
            for (std::size_t s = 0; s < data.rows.lengths.size(); ++s) {
                each.push_back({{"id", read.sequences->spans[s].id}, {"n", data.rows.lengths[s]},
                                {"log_probability", logProbability[s]},
                                {"log_likelihood", logLikelihoods[s]}});
            }
            summary["sequences"] = each;
        }
        // Ids and paths can hold bytes that are not UTF-8; replace substitutes them where the
        // default handler would throw. JSON has no infinity, so the library writes a
        // log-probability of minus infinity as null.
        summaryText = summary.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
        written.push_back({*options.summary, textWriter(summaryText), nullptr});
    }
    // Both texts are complete by now, so an error in reading or computing has left earlier outputs
    // untouched.
    writeOutputs(written);
    // Goes to standard error because the path CSV may itself be on standard output.
    fmt::print(stderr,
               "sarvetku decode: {} steps, {} sequence(s), K = {}: log-probability of the path {}, "
               "log-likelihood {}\n",
               read.n, data.rows.lengths.size(), data.model.K, total, logLikelihood);
    return kExitSuccess;
}

}  // namespace

CLI::App *addDecodeCommand(CLI::App &app, DecodeOptions &options) {
    CLI::App *command = app.add_subcommand(
        "decode", "Most probable state path (Viterbi) of data (CSV) under a model file (JSON).");
    command->add_option("-m,--model", options.model, "Model file (JSON), read")->required()->type_name("MODEL");
    command->add_option("-d,--data", options.data, "Data file (CSV), read")->required()->type_name("DATA");
    // The delimiter makes \"-c a,b\" the same as \"-c a -c b\".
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
    addDelimiterOption(*command, options.delimiter);
    // Not required: the default \"-\" comes from DecodeOptions, and the help text shows the value
    // the field has at this moment.
    command->add_option("-o,--output", options.output, "Path CSV to write; - is standard output")
        ->type_name("OUTPUT")
        ->capture_default_str();
    command->add_option("-s,--summary", options.summary, "Summary JSON to write")->type_name("SUMMARY");
    command->footer(kDecodeFooter);
    return command;
}

int runDecode(const DecodeOptions &options) {
    // decode itself returns only kExitSuccess and reports bad input by throwing, so other statuses
    // have to come from runCommand.
    return runCommand([&] { return decode(options); });
}

}  // namespace sarvetku::tool
