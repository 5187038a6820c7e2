/*
 * Draws state paths and observations from a model file and writes them as one CSV table.
 * addSimulateCommand binds the command-line options to a SimulateOptions, and after parsing
 * runSimulate checks the total row count and hands over to simulateModel. That function draws the
 * whole run into two flat arrays, with the sequences one after another, formats them into one text
 * and passes it to writeOutputs at the end, so an exception on the way comes before any output is
 * handed over.
 */
#include "simulate_command.h"

#include <fmt/format.h>

#include "exit_status.h"
#include "fitted_model.h"
#include "input_error.h"
#include "command_run.h"
#include "message_text.h"
#include "model_file.h"
#include "models_status.h"
#include "result_csv.h"

namespace sarvetku::tool {
namespace {

constexpr const char *kSimulateFooter = R"(Reads:
  MODEL  a model file of any family, as fit writes it.
Writes:
  OUTPUT  CSV with a header line: sequence (with --sequences above 1, ids 1
          to S), step (from 0 in each sequence), state, and the observation
          column(s) under the names the model was fitted on (else
          "observation", or x1..xD). fit --id-column sequence reads it back.
The draws use the xoshiro256** generator and the layer's own samplers, so
the same model, seed and sizes give the same file on every platform;
sequence s is the same whatever the number of sequences after it.
The output is written under a temporary name and renamed when complete.
Exit status: 0 done, 1 the output could not be written, 2 a bad command line
or model file, 3 out of memory. A failed run replaces no file.)";


// Returns exactly columnCount() names. Stored names count only when there is one for each column;
// otherwise a single column becomes observation, and three columns become x1, x2, x3.
std::vector<std::string> columnNames(const FittedModel &model) {
    if (static_cast<int32_t>(model.columns.size()) == model.columnCount()) return model.columns;
    if (model.columnCount() == 1) return {"observation"};
    std::vector<std::string> names;
    for (int32_t d = 0; d < model.columnCount(); ++d) names.push_back(fmt::format("x{}", d + 1));
    return names;
}

int simulateModel(const SimulateOptions &options) {
    rejectSharedFiles({{"--model", options.model}}, {{"--output", options.output}});
    const FittedModel model = layerModel(readLayerModelFile(options.model, "simulate"));
    const std::vector<int32_t> lengths(static_cast<std::size_t>(options.sequences), options.steps);
    // The cast makes this a size_t product; two int32_t factors could overflow.
    const std::size_t rows = static_cast<std::size_t>(options.sequences) * options.steps;
    const std::size_t columns = static_cast<std::size_t>(model.columnCount());
    std::vector<int32_t> states(rows);
    std::vector<double> x(rows * columns);
    const sarvetku_model view = model.view();
    RowsPlace place;  // no data rows: a fault names the model file
    place.path = options.model;
    checkModelsStatus(sarvetku_simulate(&view, lengths.data(), options.sequences, options.seed,
                                        states.data(), x.data()),
                      place);
    fmt::memory_buffer out;
    const auto append = fmt::appender(out);
    const bool batch = options.sequences > 1;
    const std::vector<std::string> names = columnNames(model);
    std::vector<std::string> fields;
    for (const std::string &name : names) fields.push_back(csvField(name));
    fmt::format_to(append, "{}step,state,{}\n", batch ? "sequence," : "", fmt::join(fields, ","));
    // t counts rows over the whole run while step starts again in each sequence: with 3 steps per
    // sequence, t = 4 is step 1 of sequence 2. Its observations lie side by side in x from t *
    // columns on, so with 2 columns its second value is x[9].
    std::size_t t = 0;
    for (int32_t s = 0; s < options.sequences; ++s) {
        for (int32_t step = 0; step < options.steps; ++step, ++t) {
            if (batch) fmt::format_to(append, "{},", s + 1);
            fmt::format_to(append, "{},{}", step, states[t]);
            for (std::size_t c = 0; c < columns; ++c) {
                const double value = x[t * columns + c];
                if (model.family == SARVETKU_FAMILY_CATEGORICAL) {
                    // A categorical draw is a code held as a double; it indexes symbols, and the
                    // label may need quoting.
                    fmt::format_to(append, ",{}", csvField(model.symbols[static_cast<std::size_t>(value)]));
                } else {
                    fmt::format_to(append, ",{}", value);
                }
            }
            out.push_back('\n');
        }
    }
    const std::string text = fmt::to_string(out);
    std::vector<RunOutput> outputs;
    outputs.push_back({options.output, textWriter(text), nullptr});
    writeOutputs(outputs);
    // Goes to stderr because the CSV itself may be on standard output.
    fmt::print(stderr, "sarvetku simulate: {} sequence(s) of {} steps from {}, seed {}\n",
               options.sequences, options.steps, options.model, options.seed);
    return kExitSuccess;
}

}  // namespace

// The options are bound by reference and filled when app parses, so options must outlive that
// parse. The ranges keep steps and sequences at 1 or more, which the conversions to size_t in
// simulateModel rely on.
CLI::App *addSimulateCommand(CLI::App &app, SimulateOptions &options) {
    CLI::App *command = app.add_subcommand(
        "simulate", "Seeded draws of states and observations from a model file (JSON), as CSV.");
    command->add_option("-m,--model", options.model, "Model file (JSON), read")->required()->type_name("MODEL");
    command->add_option("-n,--steps", options.steps, "Steps per sequence")
        ->required()
        ->check(CLI::Range(1, INT32_MAX))
        ->type_name("N");
    command->add_option("--sequences", options.sequences, "Number of sequences")
        ->check(CLI::Range(1, INT32_MAX))
        ->capture_default_str()
        ->type_name("S");
    command->add_option("--seed", options.seed, "Seed of the draws")->capture_default_str();
    command->add_option("-o,--output", options.output, "CSV to write; - is standard output")
        ->type_name("OUTPUT")
        ->capture_default_str();
    command->footer(kSimulateFooter);
    return command;
}

int runSimulate(const SimulateOptions &options) {
    return runCommand([&] {
        // Widened before multiplying: 65536 steps of 65536 sequences are 2^32 rows, which 32 bits
        // cannot hold, and are refused, while 65536 times 32768 is exactly 2^31 and passes. Thrown
        // inside the callable, the error reaches runCommand just as those of simulateModel do.
        if (static_cast<int64_t>(options.steps) * options.sequences > (int64_t{1} << 31)) {
            throw InputError("-n times --sequences: at most 2^31 rows in one run");
        }
        return simulateModel(options);
    });
}

}  // namespace sarvetku::tool
