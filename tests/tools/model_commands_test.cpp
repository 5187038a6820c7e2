// fit, decode and simulate end to end on the shipped data: the model file
// that smooth reads as it is, thread-independent bits, decode against the
// modelling layer called directly, and missing values. Their refusals are
// rows of the tables in bad_input_test.cpp and output_files_test.cpp.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sarvetku_models.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

using nlohmann::json;

std::string example(const std::string &name) { return std::string(SARVETKU_EXAMPLES_DIR) + "/" + name; }

// Runs fit, smooth and decode in turn in one scratch directory, where smooth and decode read the
// nile.json that fit left there. The order matters: the later runs need that file, and their
// summaries are compared with the figures stored in it.
TEST(ModelCommands, FitWritesAModelThatSmoothReadsAsItIs) {
    ScratchDirectory dir;
    const ToolRun fit = runTool(dir.path(), {"fit", "-d", nileData(), "-c", "flow", "-k", "1..3",
                                             "-f", "gaussian", "-o", "nile.json", "-s", "fit.json"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_NE(fit.err.find("<- lowest BIC, written"), std::string::npos) << fit.err;
    const json model = json::parse(dir.read("nile.json"));
    const json summary = json::parse(dir.read("fit.json"));
    // init holds one entry per state, so its length ties the model file to the state count that
    // the summary reports.
    EXPECT_EQ(model["init"].size(), summary["states_written"].get<std::size_t>());
    ASSERT_EQ(summary["fits"].size(), 3u);
    const double best = model["fit"]["bic"].get<double>();
    // The written model is itself one of the three fits, so its own row compares equal; a strict
    // less-than would fail there.
    for (const json &row : summary["fits"]) EXPECT_LE(best, row["fit"]["bic"].get<double>());
    // Nile's two regimes: the fit's log-likelihood, as statsmodels reaches
    // it on the standardised flows (-117.1826 there, less 100 log sd here).
    EXPECT_NEAR(model["fit"]["log_likelihood"].get<double>(), -629.80445639, 1e-6);

    // smooth and decode read the columns the model was fitted on; all three
    // give the same log-likelihood double.
    const ToolRun smooth = runTool(dir.path(), {"smooth", "-m", "nile.json", "-d", nileData(),
                                                "-o", "out.csv", "-s", "smooth.json"});
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    const ToolRun decode = runTool(dir.path(), {"decode", "-m", "nile.json", "-d", nileData(),
                                                "-o", "path.csv", "-s", "decode.json"});
    ASSERT_EQ(decode.status, 0) << decode.err;
    const double fitted = model["fit"]["log_likelihood"].get<double>();
    // Comparing bits rather than values within a tolerance also requires that the numbers in the
    // JSON files read back to the exact double.
    EXPECT_EQ(bitsOf(json::parse(dir.read("smooth.json"))["log_likelihood"].get<double>()),
              bitsOf(fitted));
    EXPECT_EQ(bitsOf(json::parse(dir.read("decode.json"))["log_likelihood"].get<double>()),
              bitsOf(fitted));
}

// Simulated data with several sequences is fitted twice, with only the thread count and the output
// name changed, and the model files are compared as whole texts. Anything in the file that
// depended on the thread count would break this.
TEST(ModelCommands, SameSeedGivesTheSameFileOnOneAndEightThreads) {
    ScratchDirectory dir;
    const ToolRun simulate = runTool(dir.path(), {"simulate", "-m", nileModel(), "-n", "300",
                                                  "--sequences", "5", "--seed", "9", "-o", "sim.csv"});
    ASSERT_EQ(simulate.status, 0) << simulate.err;
    for (const char *threads : {"1", "8"}) {
        const ToolRun fit = runTool(dir.path(), {"fit", "-d", "sim.csv", "-c", "observation", "-i",
                                                 "sequence", "-k", "2", "-f", "gaussian", "-j",
                                                 threads, "-o", std::string("m") + threads + ".json"});
        ASSERT_EQ(fit.status, 0) << fit.err;
    }
    EXPECT_EQ(dir.read("m1.json"), dir.read("m8.json"));
    // Repeats the first simulate call with every option but the output name unchanged, since the
    // whole CSV texts are compared.
    const ToolRun again = runTool(dir.path(), {"simulate", "-m", nileModel(), "-n", "300",
                                               "--sequences", "5", "--seed", "9", "-o", "again.csv"});
    EXPECT_EQ(dir.read("sim.csv"), dir.read("again.csv"));
    const json model = json::parse(dir.read("m1.json"));
    EXPECT_EQ(model["fit"]["sequences"].get<int>(), 5);
    // Five sequences of 300 steps each: 5 * 300 = 1500 rows.
    EXPECT_EQ(model["fit"]["n"].get<int>(), 1500);
}

// Fits a two-column model, then rebuilds it from the JSON file for the C interface and compares
// path, likelihoods and posteriors with what the tool printed. Both columns are taken although no
// -c is given.
TEST(ModelCommands, DecodeIsTheViterbiPathOfTheModelFile) {
    ScratchDirectory dir;
    const std::string data = example("faithful/faithful.csv");
    ASSERT_EQ(runTool(dir.path(), {"fit", "-d", data, "-k", "2", "-f", "mvgaussian", "-o", "f.json"})
                  .status,
              0);
    // Without -o the CSV goes to standard output, so the rows are taken from decode.out.
    const ToolRun decode = runTool(dir.path(), {"decode", "-m", "f.json", "-d", data, "-s", "d.json"});
    ASSERT_EQ(decode.status, 0) << decode.err;
    const auto rows = csvRows(decode.out);
    ASSERT_EQ(rows[0], (std::vector<std::string>{"step", "eruptions", "waiting", "state"}));

    // The same model through the C interface, from the file's numbers.
    const json m = json::parse(dir.read("f.json"));
    // The C interface takes flat arrays, so the nested JSON lists are unrolled row by row, state 0
    // first.
    std::vector<double> init = m["init"].get<std::vector<double>>(), transitions, params, x;
    for (const auto &row : m["transitions"]) for (double v : row) transitions.push_back(v);
    // Order matters in params: the means of both states come first, then the covariances. With two
    // states and two columns that is 4 means and 8 covariance entries, 12 values.
    for (const auto &row : m["emission"]["mean"]) for (double v : row) params.push_back(v);
    for (const auto &cov : m["emission"]["cov"]) for (const auto &row : cov) for (double v : row) params.push_back(v);
    // Row 0 is the header. The observations are taken from decode's own output, eruptions then
    // waiting for each step, so the bit comparisons below also rely on those cells reading back
    // exactly.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        x.push_back(parsed(rows[r][1]));
        x.push_back(parsed(rows[r][2]));
    }
    // The struct holds raw pointers into the vectors, which must neither grow nor go away while
    // the model is in use.
    sarvetku_model model{SARVETKU_FAMILY_MVGAUSSIAN, 2, 2, init.data(), transitions.data(), params.data()};
    const int32_t n = static_cast<int32_t>(rows.size() - 1);
    std::vector<int32_t> path(n);
    double logProbability = 0.0;
    ASSERT_EQ(sarvetku_viterbi(&model, x.data(), &n, 1, path.data(), &logProbability), SARVETKU_OK);
    // Step t stands in row t + 1, below the header; cell 3 is the state.
    for (int32_t t = 0; t < n; ++t) EXPECT_EQ(rows[t + 1][3], std::to_string(path[t])) << "step " << t;

    // smooth on the same model: both columns, and the layer's log-likelihood.
    const ToolRun smooth = runTool(dir.path(), {"smooth", "-m", "f.json", "-d", data, "-s", "s.json"});
    ASSERT_EQ(smooth.status, 0) << smooth.err;
    EXPECT_EQ(csvRows(smooth.out)[0],
              (std::vector<std::string>{"step", "eruptions", "waiting", "filtered_0", "filtered_1",
                                        "predicted_0", "predicted_1", "smoothed_0", "smoothed_1",
                                        "state"}));
    double logLikelihood = 0.0;
    ASSERT_EQ(sarvetku_log_likelihood(&model, x.data(), &n, 1, nullptr, &logLikelihood), SARVETKU_OK);
    EXPECT_EQ(bitsOf(json::parse(dir.read("s.json"))["log_likelihood"].get<double>()),
              bitsOf(logLikelihood));
    std::vector<double> posterior(static_cast<std::size_t>(n) * 2);
    ASSERT_EQ(sarvetku_posteriors(&model, x.data(), &n, 1, posterior.data(), nullptr), SARVETKU_OK);
    const auto smoothed = csvRows(smooth.out);
    for (int32_t t = 0; t < n; ++t) {
        // Cell 8 is smoothed_1. The posteriors lie step by step with two states each, so state 1
        // of step 3 is posterior[7].
        EXPECT_EQ(bitsOf(parsed(smoothed[t + 1][8])), bitsOf(posterior[t * 2 + 1])) << "step " << t;
    }
    EXPECT_EQ(bitsOf(json::parse(dir.read("d.json"))["log_probability"].get<double>()),
              bitsOf(logProbability));
}

TEST(ModelCommands, MissingValuesAndSymbols) {
    ScratchDirectory dir;
    dir.write("gaps.csv", "day,x\n1,1.5\n2,NA\n3,\n4,2.5\n5,9.0\n6,NaN\n7,2.0\n8,8.5\n");
    // Naming x with -c keeps the day column out of the observations.
    ASSERT_EQ(runTool(dir.path(), {"fit", "-d", "gaps.csv", "-c", "x", "-k", "2", "-f", "gaussian",
                                   "-o", "g.json"})
                  .status,
              0);
    const ToolRun decode = runTool(dir.path(), {"decode", "-m", "g.json", "-d", "gaps.csv", "-t", "day"});
    ASSERT_EQ(decode.status, 0) << decode.err;
    const auto rows = csvRows(decode.out);
    EXPECT_EQ(rows[2][2], "");  // NA stays missing in the output
    // Only equal or different states are checked, not their numbers, so the test does not depend
    // on which state the fit calls 0. With the header at row 0, the row index equals the day.
    EXPECT_EQ(rows[5][3], rows[8][3]);  // 9.0 and 8.5 apart from the rest
    EXPECT_NE(rows[1][3], rows[5][3]);

    dir.write("weather.csv", "sky\nsun\nsun\nrain\nNA\nsun\nfog\nrain\nrain\n");
    ASSERT_EQ(runTool(dir.path(), {"fit", "-d", "weather.csv", "-k", "2", "-f", "categorical", "-o",
                                   "w.json"})
                  .status,
              0);
    // The symbols are expected in alphabetical order, not in order of appearance (sun, rain, fog),
    // and NA is not among them.
    EXPECT_EQ(json::parse(dir.read("w.json"))["emission"]["symbols"],
              json::array({"fog", "rain", "sun"}));
    const ToolRun smoothed = runTool(dir.path(), {"smooth", "-m", "w.json", "-d", "weather.csv"});
    ASSERT_EQ(smoothed.status, 0) << smoothed.err;
    const auto labels = csvRows(smoothed.out);
    EXPECT_EQ(labels[1][1], "sun");  // the symbols as they stand, NA as an empty cell
    EXPECT_EQ(labels[4][1], "");
    // No seed is given, so only the header is checked. The column name sky has to come from the
    // model file, as simulate gets no data.
    const ToolRun simulate = runTool(dir.path(), {"simulate", "-m", "w.json", "-n", "4"});
    ASSERT_EQ(simulate.status, 0);
    EXPECT_EQ(csvRows(simulate.out)[0], (std::vector<std::string>{"step", "state", "sky"}));
    // The first row is a known symbol and the second one the fit never saw, so the refusal must
    // come from snow alone.
    dir.write("snow.csv", "sky\nsun\nsnow\n");
    const ToolRun unknown = runTool(dir.path(), {"decode", "-m", "w.json", "-d", "snow.csv"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("symbol \"snow\" is not one of the model's (fog, rain, sun)"),
              std::string::npos)
        << unknown.err;
}

}  // namespace
}  // namespace sarvetku::test
