/*
 * Fits a hidden Markov model to a CSV for each requested number of states and writes the one with
 * the lowest BIC. The options and the range of K are checked before the data is read; the data is
 * then read once and shared by the fits. For each K, fitStates allocates a model, lets the library
 * fill it in place and attaches the record of the fit. The model and the optional summary are
 * built as text and written together, and only then do the table and the warnings go to standard
 * error.
 */
#include "fit_command.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "fitted_model.h"
#include "input_error.h"
#include "command_line.h"
#include "command_run.h"
#include "data_file.h"
#include "message_text.h"
#include "models_status.h"
#include "parallel_for.h"
#include "progress_bar.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {
namespace {

using nlohmann::json;

// The bound applies to both ends of a range. The transition matrix grows with the square of K: at
// 512 states it holds 262144 doubles, or 2 MiB.
constexpr int32_t kMaxStates = 512;

constexpr const char *kFitFooter = R"(Reads:
  DATA   CSV with a header line naming the columns (fields separated by
         commas or the --delimiter character; a UTF-8 byte-order mark is
         skipped; LF, CR LF or CR line ends): the column(s) of observations
         (--column; without it the only column, or for mvgaussian every
         column but the id column), and with --id-column a column of
         sequence ids whose rows form one sequence each. A missing value
         (empty cell, NA, NaN) weighs 1 under every state and adds nothing
         to the estimates; in mvgaussian a row with one missing value is
         missing whole. An empty line is skipped, not missing: in a file of
         one column write NA. poisson takes counts; categorical takes any
         labels (numbered in sorted order).
Writes:
  MODEL    JSON: "init", "transitions", "emission" (the family's fitted
           parameters) and "fit" (log-likelihood, iterations, AIC, BIC, the
           columns and the options used). smooth, decode and simulate read
           it as it is (without --column, the columns it was fitted on).
           With a range of K: the model of the lowest BIC.
  SUMMARY  JSON: per K the log-likelihood, AIC, BIC, iterations and whether
           EM converged, and the K written.
  A table of K, log-likelihood, AIC and BIC goes to standard error, after a
  progress bar while the starts run (when standard error is a terminal).
  Outputs are written under temporary names and renamed when all are
  complete; an output that is the same file as the data is refused.
Method: Baum-Welch EM with the E-step by the library's Forward and
  Backward; --starts seeded starts (start 0 from quantiles of the data, the
  others from random rows) run side by side, the best log-likelihood kept.
  The same data, options and seed give the same model bits on any number of
  threads. EM stops when the log-likelihood rises by less than --tol, or
  after --max-iter iterations (a warning says so).
Exit status: 0 done (warnings included), 1 an output could not be written,
2 a bad command line or data file, 3 out of memory. A failed run replaces
no file.)";

// Both ends are included, so first == last means a single fit.
struct StateRange {
    int32_t first = 0;
    int32_t last = 0;
};

// Turns \"4\" into {4, 4} and \"2..5\" into {2, 5}. Since first <= last in whatever it returns,
// the caller makes at least one fit.
StateRange parseStates(const std::string &text) {
    auto number = [&](std::string_view part) {
        int32_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so the end is compared as well:
        // \"3x\" parses as 3 but is refused. A number too large for int32_t comes back as an
        // error, and a leading space or plus sign is not accepted.
        if (error != std::errc() || end != part.data() + part.size() || value < 1 || value > kMaxStates) {
            throw InputError(fmt::format("--states {}: expected K or K1..K2 with K from 1 to {}", text,
                                         kMaxStates));
        }
        return value;
    };
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) {
        const int32_t K = number(text);
        return {K, K};
    }
    // A missing end needs no test of its own: for \"2..\" the position dots + 2 equals the length,
    // which substr allows, and number refuses the empty part. Braces evaluate left to right, so a
    // bad first end is reported before a bad second one.
    const StateRange range{number(std::string_view(text).substr(0, dots)),
                           number(std::string_view(text).substr(dots + 2))};
    if (range.first > range.last) {
        throw InputError(fmt::format("--states {}: the first K is larger than the last", text));
    }
    return range;
}

// The last line takes any remaining name as mvgaussian. That holds because the --family option
// admits just four names; a new family needs a branch here as well as an entry there.
int32_t familyCode(const FitOptions &options) {
    if (options.family == "gaussian") return SARVETKU_FAMILY_GAUSSIAN;
    if (options.family == "poisson") return SARVETKU_FAMILY_POISSON;
    if (options.family == "categorical") return SARVETKU_FAMILY_CATEGORICAL;
    return options.covariance == "diag" ? SARVETKU_FAMILY_MVGAUSSIAN_DIAG : SARVETKU_FAMILY_MVGAUSSIAN;
}

// The data as the layer takes it: rows of observations, the sequences'
// lengths, and where each row is in the file for the messages.
struct FitData {
    ObservationData observations;
    LayerRows rows;
};

FitData readData(const FitOptions &options, int32_t family) {
    const bool several = family == SARVETKU_FAMILY_MVGAUSSIAN || family == SARVETKU_FAMILY_MVGAUSSIAN_DIAG;
    // Refused before the file is opened, because the message needs nothing from the data.
    if (!several && options.columns.size() > 1) {
        throw InputError(fmt::format("--family {} takes one column, {} given (--family mvgaussian "
                                     "takes several)",
                                     options.family, options.columns.size()));
    }
    ObservationReading observations;
    observations.columns = options.columns;
    // Lets a multivariate fit without --column take the file's columns, where the other families
    // need a single one.
    observations.everyColumn = several;
    observations.missing = true;
    // Only categorical data is read as labels and numbered; the other families need the cells as
    // numbers.
    observations.symbols = family == SARVETKU_FAMILY_CATEGORICAL;
    DataReading reading;
    reading.idColumn = options.idColumn;
    reading.delimiter = options.delimiter.at(0);
    // This count is for reading the file. fitStates passes the thread option to the library
    // separately.
    reading.threads = options.threads.value_or(defaultThreads());
    FitData data;
    data.observations = readObservationFile(options.data, observations, reading);
    const ObservationData &read = data.observations;
    // Derived from the observations, so they must be complete first.
    data.rows = layerRows(read, options.data);
    return data;
}

// One K's outcome. The library fills both parts: the model's arrays through a view, and result
// directly. The braces zero result until then.
struct OneFit {
    FittedModel model;
    sarvetku_fit_result result{};
};

// Carries the bar through the C interface's untyped context pointer.
struct Progress {
    ProgressBar *bar;
};

// The bar counts starts, not iterations: a call with an iteration number >= 0 is ignored, and each
// negative one moves the bar by one step.
void onProgress(void *context, int32_t, int32_t iteration, double) {
    if (iteration < 0) static_cast<Progress *>(context)->bar->advance();
}

// Records the options that shape the result. The thread count is left out, as it does not change
// the model.
json optionsJson(const FitOptions &options) {
    json o = {{"data", options.data}, {"states", options.states}, {"family", options.family},
              {"starts", options.starts}, {"seed", options.seed}, {"tol", options.tol},
              {"max_iter", options.maxIter}};
    if (options.family == "mvgaussian") o["covariance"] = options.covariance;
    if (options.idColumn) o["id_column"] = *options.idColumn;
    // Both branches are wrapped in json because the conditional needs one common type. An unset
    // floor is recorded as the word \"default\", not as a number.
    o["var_floor"] = options.varFloor ? json(*options.varFloor) : json("default");
    return o;
}

// Reads fit.result, so it is meaningful only after the library's fit has succeeded.
json fitJson(const OneFit &fit, const FitData &data, const FitOptions &options) {
    const sarvetku_fit_result &r = fit.result;
    json block = {{"columns", data.observations.names},
                  {"log_likelihood", r.log_likelihood},
                  {"iterations", r.iterations},
                  {"converged", r.converged == 1},
                  {"best_start", r.best_start},
                  {"n_params", r.n_params},
                  {"n_obs", r.n_obs},
                  {"n", data.observations.n},
                  {"sequences", data.rows.lengths.size()},
                  {"aic", r.aic},
                  {"bic", r.bic},
                  {"options", optionsJson(options)}};
    // Present only when a fall happened, so its absence means the log-likelihood did not fall.
    if (r.fell) block["log_likelihood_fell"] = {{"iteration", r.fell_at}, {"by", r.fall}};
    return block;
}

// Fits one K. The data is only read, so the same FitData serves the whole range.
OneFit fitStates(int32_t family, int32_t K, const FitData &data, const FitOptions &options,
                 Progress &progress) {
    const ObservationData &read = data.observations;
    // D is the number of distinct labels for a categorical model and the number of columns
    // otherwise. One column holding A, B and C gives D = 3 as categorical; one column of numbers
    // gives D = 1.
    const int32_t D = family == SARVETKU_FAMILY_CATEGORICAL ? static_cast<int32_t>(read.symbols.size())
                                                            : static_cast<int32_t>(read.columnCount());
    // Reached when a categorical column yields no label at all; a model with D = 0 would have no
    // emission parameters.
    if (D < 1) throw InputError(fmt::format("{}: every observation is missing", options.data));
    OneFit fit{FittedModel::shaped(family, K, D), {}};
    // Stored in the model so that later commands can find the same columns and map labels to the
    // same numbers.
    fit.model.columns = read.names;
    fit.model.symbols = read.symbols;
    sarvetku_fit_options o;
    // The defaults come first, so a field that is not set below keeps the library's value.
    sarvetku_fit_options_default(&o);
    o.starts = options.starts;
    o.seed = options.seed;
    o.tol = options.tol;
    o.max_iter = options.maxIter;
    o.threads = options.threads ? static_cast<int32_t>(*options.threads) : 0;
    // checkOptions admits only floors above 0, so -1 cannot collide with a user's value and can
    // stand for the default.
    o.var_floor = options.varFloor ? *options.varFloor : -1.0;
    o.progress = onProgress;
    o.progress_context = &progress;
    // The view points at the vectors inside fit.model, and the library writes its estimates
    // straight into them. They must not be resized before the call returns.
    sarvetku_model view = fit.model.view();
    checkModelsStatus(sarvetku_fit(&view, data.rows.x, data.rows.lengths.data(),
                                   static_cast<int32_t>(data.rows.lengths.size()), &o, &fit.result, nullptr),
                      data.rows.place);
    // Placed after the status check, because the record copies numbers from fit.result.
    fit.model.fit = fitJson(fit, data, options);
    return fit;
}

void warnAbout(const OneFit &fit, const FitOptions &options) {
    const sarvetku_fit_result &r = fit.result;
    // Independent of the two warnings below, so one K can produce this one and one of those.
    if (r.n_params >= r.n_obs) {
        fmt::print(stderr,
                   "sarvetku: warning: K = {}: {} free parameters for {} observations; the fit "
                   "says little about the states\n",
                   fit.model.K, r.n_params, r.n_obs);
    }
    if (r.fell) {
        fmt::print(stderr,
                   "sarvetku: warning: K = {}: the log-likelihood fell by {} at iteration {}; this "
                   "is a fault of the fit (please report it); the model before the fall is kept\n",
                   fit.model.K, r.fall, r.fell_at);
    } else if (!r.converged) {
        fmt::print(stderr,
                   "sarvetku: warning: K = {}: EM did not converge within --max-iter {} "
                   "iterations (tolerance {})\n",
                   fit.model.K, options.maxIter, options.tol);
    }
}

// Covers what the option parser leaves unchecked: the numeric limits of the two tolerances and
// clashes between paths.
void checkOptions(const FitOptions &options) {
    // Written as a negation so that NaN is caught: NaN >= 0.0 is false, whereas a test for tol <
    // 0.0 would let it pass. Zero is allowed here but not for the variance floor.
    if (!(options.tol >= 0.0) || !std::isfinite(options.tol)) {
        throw InputError(fmt::format("--tol {}: expected a finite number >= 0", options.tol));
    }
    if (options.varFloor && !(*options.varFloor > 0.0 && std::isfinite(*options.varFloor))) {
        throw InputError(fmt::format("--var-floor {}: expected a finite number > 0", *options.varFloor));
    }
    std::vector<NamedPath> outputs{{"--output", options.output}};
    if (options.summary) outputs.push_back({"--summary", *options.summary});
    rejectSharedFiles({{"--data", options.data}}, outputs);
}

int fit(const FitOptions &options) {
    checkOptions(options);
    const StateRange range = parseStates(options.states);
    const int32_t family = familyCode(options);
    const FitData data = readData(options, family);
    std::vector<OneFit> fits;
    {
        // The total is the number of K times the starts: 2..4 with 10 starts gives 30 steps. The
        // enclosing block ends the bar's life before the table is printed to the same stream.
        ProgressBar bar(stderr, static_cast<std::size_t>(range.last - range.first + 1) * options.starts);
        Progress progress{&bar};
        for (int32_t K = range.first; K <= range.last; ++K) {
            // An exception for one K ends the whole run, and nothing has been written at this
            // point.
            fits.push_back(fitStates(family, K, data, options, progress));
        }
    }
    std::size_t chosen = 0;
    for (std::size_t i = 1; i < fits.size(); ++i) {
        // The strict comparison keeps the smaller K on a tie: BICs of 410, 395 and 395 for K = 2,
        // 3 and 4 choose K = 3.
        if (fits[i].result.bic < fits[chosen].result.bic) chosen = i;
    }
    const std::string modelText = modelJson(fits[chosen].model).dump(2) + "\n";
    std::vector<RunOutput> outputs;
    outputs.push_back({options.output, textWriter(modelText), nullptr});
    // Outlives the branch, so the text is still there when writeOutputs runs.
    std::string summaryText;
    if (options.summary) {
        json rows = json::array();
        // Lists each K that was fitted, not just the chosen one, with the same record its model
        // carries.
        for (const OneFit &f : fits) rows.push_back(json{{"states", f.model.K}, {"fit", f.model.fit}});
        summaryText = json{{"data", options.data}, {"model", options.output},
                           {"states_written", fits[chosen].model.K}, {"fits", rows}}
                          .dump(2) +
                      "\n";
        outputs.push_back({*options.summary, textWriter(summaryText), nullptr});
    }
    // Comes before the table, so the word \"written\" is printed only after the outputs have
    // succeeded.
    writeOutputs(outputs);
    const ObservationData &read = data.observations;
    // Which rows are missing depends on the data and not on K, so the first fit's count serves for
    // them all.
    const int64_t missing = static_cast<int64_t>(read.n) - fits[0].result.n_obs;
    fmt::print(stderr, "sarvetku fit: {} rows ({} missing), {} sequence(s), {} {}\n", read.n,
               missing, data.rows.lengths.size(), options.family,
               shownText(fmt::format("{}", fmt::join(read.names, ","))));
    fmt::print(stderr, "{:>4} {:>20} {:>16} {:>16} {:>10}\n", "K", "log-likelihood", "AIC", "BIC",
               "iterations");
    for (std::size_t i = 0; i < fits.size(); ++i) {
        const sarvetku_fit_result &r = fits[i].result;
        // The marker appears only for a range; with a single K there was no choice to report.
        fmt::print(stderr, "{:>4} {:>20.10g} {:>16.8g} {:>16.8g} {:>10}{}\n", fits[i].model.K,
                   r.log_likelihood, r.aic, r.bic, r.iterations,
                   fits.size() > 1 && i == chosen ? "  <- lowest BIC, written" : "");
    }
    // Printed after the table and for each K, since a poor fit can affect the comparison even when
    // its model is not the one written.
    for (const OneFit &f : fits) warnAbout(f, options);
    return kExitSuccess;
}

}  // namespace

// Binds the flags to options by reference, so that object must outlive parsing and the later call
// of runFit.
CLI::App *addFitCommand(CLI::App &app, FitOptions &options) {
    CLI::App *command = app.add_subcommand(
        "fit", "Fits a hidden Markov model to data (CSV) by Baum-Welch EM and writes the model "
               "file (JSON) that smooth, decode and simulate read.");
    command->add_option("-d,--data", options.data, "Data file (CSV), read")->required()->type_name("DATA");
    command->add_option("-c,--column,--columns", options.columns,
                        "Column(s) of observations by header name; repeat or separate by commas")
        ->delimiter(',')
        ->type_name("NAME");
    command->add_option("-i,--id-column", options.idColumn,
                        "Column of sequence ids: one sequence per id, fitted together")
        ->type_name("NAME");
    addDelimiterOption(*command, options.delimiter);
    command->add_option("-k,--states", options.states, "Number of states K, or a range K1..K2")
        ->required()
        ->type_name("K");
    // familyCode relies on this list: it treats a name it does not know as mvgaussian.
    command->add_option("-f,--family", options.family, "Emission family")
        ->required()
        ->check(CLI::IsMember({"gaussian", "poisson", "mvgaussian", "categorical"}));
    command->add_option("--covariance", options.covariance, "mvgaussian: full or diag covariance")
        ->check(CLI::IsMember({"full", "diag"}))
        ->capture_default_str();
    // The lower bound guarantees at least one start per K, and so a bar whose total is not zero.
    command->add_option("--starts", options.starts, "Seeded starts; the best is kept")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    command->add_option("--seed", options.seed, "Seed of the random starts")->capture_default_str();
    // Has no check here; checkOptions refuses negative, infinite and NaN values.
    command->add_option("--tol", options.tol, "Stop when the log-likelihood rises by less")
        ->capture_default_str();
    command->add_option("--max-iter", options.maxIter, "At most this many EM iterations per start")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    command->add_option("-j,--threads", options.threads, "Threads (default: every core)")
        ->type_name("N")
        ->check(atLeastOne());
    command->add_option("--var-floor", options.varFloor,
                        "Smallest variance (Poisson: rate) an estimate may take (default: 1e-6 "
                        "times the data's variance, Poisson: times its mean)")
        ->type_name("V");
    // Required, unlike decode's output: a model goes to standard output only when \"-\" is given.
    command->add_option("-o,--output", options.output, "Model file (JSON) to write; - is standard output")
        ->required()
        ->type_name("MODEL");
    command->add_option("-s,--summary", options.summary, "Summary JSON to write")->type_name("SUMMARY");
    command->footer(kFitFooter);
    return command;
}

int runFit(const FitOptions &options) {
    // Bad options and data leave fit as exceptions, so the call has to go through runCommand to
    // become an exit status.
    return runCommand([&] { return fit(options); });
}

}  // namespace sarvetku::tool
