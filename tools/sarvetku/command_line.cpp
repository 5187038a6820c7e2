/*
 * Declares the command line with CLI11, parses it and runs the subcommand it names. Each
 * subcommand has an options struct in runCommandLine's frame; the parse fills the struct through
 * references taken when the options were declared, and the matching run function then reads it.
 * The validators work on an argument's text before it is converted, so a bad value ends in a usage
 * error before any command starts. The value returned is the exit status.
 */
#include "command_line.h"

#include <charconv>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "dask_command.h"
#include "decode_command.h"
#include "exit_status.h"
#include "fit_command.h"
#include "simulate_command.h"
#include "message_text.h"
#include "smooth_command.h"

namespace sarvetku::tool {
namespace {

// A raw string, so quotes and line breaks stand as they are; a closing parenthesis directly
// followed by a quote would end it early. The formats, limits and exit statuses it tells are
// enforced elsewhere, so a change there has to be repeated here by hand.
constexpr const char *kSmoothFooter = R"(Reads:
  MODEL  JSON object: "init" (K numbers), "transitions" (K rows of K: row i
         holds the moves out of state i), optionally "param_b" (P rows of K,
         P >= 4 and P >= K + 1) and optionally "emission" of any family fit
         writes: {"family": "gaussian", "mean": [K], "sd": [K]},
         {"family": "poisson", "rate": [K]}, {"family": "mvgaussian",
         "mean": [K][D], "cov": [K][D][D]} (or "covariance": "diag" and
         "var": [K][D]) or {"family": "categorical", "symbols": [M],
         "prob": [K][M]}; and the "fit" block fit writes.
  DATA   CSV with an optional header line (fields separated by commas, or by
         the --delimiter character; a UTF-8 byte-order mark is skipped). With an "emission" in the model:
         observations, from the column(s) --column names, else those the
         model was fitted on, else the only column (and time labels from
         --time-column); an empty cell, NA or NaN is a missing value (weight
         1 under every state). Without one: emission weights, n rows of K
         numbers >= 0.
         With --id-column NAME (batch mode; the file needs a header line):
         the rows with the same value in that column form one sequence, and
         they must follow one another. Every sequence is smoothed on its own, on --threads threads,
         with a progress bar on standard error when it is a terminal.
Writes:
  OUTPUT   CSV, one row per step: step, time and observations when given,
           then filtered_k, predicted_k (empty at step 0) and smoothed_k for
           each state k, and state: the most probable one (the largest
           smoothed_k, the lower state on a tie). Standard output unless
           --output names a file. In batch
           mode: one CSV for all sequences, the id column first, rows in the
           order of the data file, steps counted from 0 in each sequence.
  SUMMARY  JSON: n, K, log_likelihood (the sum over the steps of the
           largest log-density less log InvScale, as fit and decode compute
           it; -sum log InvScale for emission weights), the one under
           param_b, and the most probable state per step as runs. In batch
           mode: these per sequence, and the total log-likelihoods.
  PLOT     SVG: the observations over time and the smoothed probabilities as
           stacked bands. In batch mode: the sequence --plot-id names (or the
           only one).
  A short summary always goes to standard error. Files are written under a
  temporary name and renamed when all are complete: a failed or interrupted
  run leaves every named file as it was and no temporary behind. An output
  that is the same file as an input or another output is refused.
Exit status: 0 done (a sum-to-1 warning included), 1 an output could not be
written, 2 a bad command line, or a bad model or data file (one line on
standard error naming the file, and the line and column where they apply;
in batch mode the sequence too), 3 out of memory. A failed run replaces no file.)";

// Each add_option binds a field of options by reference, so options must outlive the parse. The
// returned subcommand belongs to app; the caller uses it to ask whether it was the one given.
CLI::App *addSmooth(CLI::App &app, SmoothOptions &options) {
    CLI::App *smooth = app.add_subcommand(
        "smooth",
        "Smoothed state probabilities: reads a model (JSON) and data (CSV), runs Forward then "
        "Backward, writes a results CSV, a summary and an SVG plot.");
    smooth->add_option("-m,--model", options.model, "Model file (JSON), read")
        ->required()
        ->type_name("MODEL");
    smooth->add_option("-d,--data", options.data, "Data file (CSV), read")
        ->required()
        ->type_name("DATA");
    // The comma delimiter splits a single argument, so "-c a,b" and "-c a -c b" both give the two
    // names a and b.
    smooth->add_option("-c,--column,--columns", options.columns,
                       "Header name(s) of the column(s) of observations (needs an \"emission\"); "
                       "repeat or separate by commas")
        ->delimiter(',')
        ->type_name("NAME");
    smooth->add_option("-t,--time-column", options.timeColumn,
                       "Header name of a column of time labels, copied to the outputs")
        ->type_name("NAME");
    // Kept in a variable because --threads and --plot-id below declare that they need it.
    CLI::Option *idColumn =
        smooth->add_option("-i,--id-column", options.idColumn,
                           "Header name of a column of sequence ids: batch mode, one sequence "
                           "per id")
            ->type_name("NAME");
    // Given without --id-column, this is a usage error rather than an option silently ignored.
    // When it is absent, options.threads keeps the value the struct started with.
    smooth->add_option("-j,--threads", options.threads,
                       "Threads for the batch mode (default: every core)")
        ->type_name("N")
        ->check(atLeastOne())
        ->needs(idColumn);
    addDelimiterOption(*smooth, options.delimiter);
    // capture_default_str records the value options.output holds at this moment for the help text,
    // so the default has to be set in the struct before this call.
    smooth->add_option("-o,--output", options.output,
                       "Results CSV to write; - is standard output")
        ->type_name("OUTPUT")
        ->capture_default_str();
    smooth->add_option("-s,--summary", options.summary, "Summary JSON to write")
        ->type_name("SUMMARY");
    CLI::Option *plot =
        smooth->add_option("-p,--plot", options.plot, "SVG picture to write")->type_name("PLOT");
    // Needs both --id-column and --plot. The reverse is not demanded: --plot alone passes the
    // parser, since the number of sequences is not known until the data is read.
    smooth->add_option("--plot-id", options.plotId,
                       "Batch mode: id of the sequence --plot draws (needed with several)")
        ->type_name("ID")
        ->needs(idColumn)
        ->needs(plot);
    smooth->footer(kSmoothFooter);
    return smooth;
}

}  // namespace

// By CLI11's convention the returned text is the error message, and an empty string accepts the
// value. The number parsed here serves the check alone; CLI11 converts the argument itself
// afterwards.
CLI::Validator atLeastOne() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            unsigned long value = 0;
            // from_chars takes neither leading spaces nor a plus sign, and no minus for an
            // unsigned type. "-3" and an empty text therefore fail with an error, as does a number
            // too large for unsigned long, while "4x" stops before the end of the text; all get
            // the same message.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size()) {
                return "must be a whole number, found " + shownText(text);
            }
            return value >= 1 ? std::string() : "must be at least 1, found " + text;
        },
        "N >= 1");
}

// Rewrites its argument as well as checking it, so it has to be attached with transform, as
// addDelimiterOption does, for the rewritten text to reach the option.
CLI::Validator delimiterCharacter() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            // Has to come before the length test, which would refuse both spellings of a tab. The
            // second is a backslash followed by t, as a shell passes it on when quoted.
            if (text == "tab" || text == "\\t") {
                text = "\t";
            }
            // The size counts bytes, so a character that takes several in UTF-8, such as "é", is
            // refused, as is an empty text. A quote or a line break would clash with the quoting
            // and the row ends of CSV.
            if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r") {
                return "must be one character other than a quote or a line break (or tab), found " +
                       quotedText(text);
            }
            return std::string();
        },
        "CHAR");
}

// After a successful parse with the option given, delimiter holds exactly one byte, a tab for
// "tab". Without the option it keeps the caller's initial value.
void addDelimiterOption(CLI::App &command, std::string &delimiter) {
    command.add_option("--delimiter", delimiter,
                       "Separator of the data file's fields: one character, or tab "
                       "(default: a comma; the outputs always use commas)")
        ->type_name("CHAR")
        ->transform(delimiterCharacter());
}

int runCommandLine(int argc, char **argv) {
    CLI::App app(
        "sarvetku: fitting, smoothing, decoding and simulation of discrete-state hidden Markov "
        "models with the Sarvetku library. Each subcommand's --help says what it reads and writes.",
        "sarvetku");
    // Exactly one subcommand must be given; none at all is a parse error.
    app.require_subcommand(1);
    // The options structs are declared here, not inside the functions that add them, because the
    // parse writes to them and the run functions read them afterwards.
    SmoothOptions smooth;
    const CLI::App *smoothCommand = addSmooth(app, smooth);
    FitOptions fit;
    const CLI::App *fitCommand = addFitCommand(app, fit);
    DecodeOptions decode;
    const CLI::App *decodeCommand = addDecodeCommand(app, decode);
    SimulateOptions simulate;
    const CLI::App *simulateCommand = addSimulateCommand(app, simulate);
    DaskOptions dask;
    const CLI::App *daskCommand = addDaskCommand(app, dask);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // --help prints and exits 0; every other parse error is a usage
        // error, told in one line.
        if (error.get_exit_code() == 0) {
            // For --help, app.exit prints the help text and returns the error's own code, 0.
            return app.exit(error) == 0 ? kExitSuccess : kExitBadInput;
        }
        // CLI11's own nonzero codes are not passed on: every usage error becomes kExitBadInput.
        // The message can quote what the user typed, so it goes through shownText.
        printMessage(fmt::format("{} (see --help)", shownText(error.what(), 300)));
        return kExitBadInput;
    }
    // parsed() is true for the subcommand found on the command line, and its run function's result
    // becomes the exit status.
    if (smoothCommand->parsed()) {
        return runSmooth(smooth);
    }
    if (fitCommand->parsed()) return runFit(fit);
    if (decodeCommand->parsed()) return runDecode(decode);
    if (simulateCommand->parsed()) return runSimulate(simulate);
    if (daskCommand->parsed()) return runDask(dask);
    // Since the parse demands one of the five subcommands, this is a fallback that gives every
    // path a return value. A subcommand added above without its own line here would end up at it.
    return kExitBadInput;
}

}  // namespace sarvetku::tool
