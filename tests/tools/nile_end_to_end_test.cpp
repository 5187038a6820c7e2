// The tool on the shipped Nile data, checked against the library called
// directly in the host's layout on weights formed here from the Gaussian
// density's formula, rescaled per step as the modelling layer documents it
// (exp(log-density - the step's largest)): the log-likelihoods, every
// column of the results CSV to the last bit, and the regime change of
// 1898/1899.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data_file.h"
#include "model_file.h"
#include "sarvetku.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

// Forward then Backward called directly, as a host calls them.
struct DirectRun {
    int32_t n = 0;
    int32_t K = 0;
    std::vector<double> F, G, Tau, InvScale, InvScaleB;
};

DirectRun runLibrary(const tool::Model &model, const std::vector<double> &weights, int32_t n) {
    DirectRun run;
    run.n = n;
    run.K = model.K;
    const std::size_t K = static_cast<std::size_t>(model.K);
    const std::size_t steps = static_cast<std::size_t>(n);
    std::vector<double> phi(steps * K);
    for (std::size_t t = 0; t < steps; ++t) {
        for (std::size_t k = 0; k < K; ++k) {
            phi[t + k * steps] = weights[t * K + k];
        }
    }
    std::vector<double> pi(K * K);
    for (std::size_t i = 0; i < K; ++i) {
        for (std::size_t j = 0; j < K; ++j) {
            pi[i + j * K] = model.transitions[i][j];
        }
    }
    std::vector<double> piForward = pi;
    std::vector<double> init = model.init;
    // log Init, log Pi rows, then D = 1, Q = 0, C = 0, L = 0.
    std::vector<double> paramB;
    for (const double p : model.init) paramB.push_back(std::log(p));
    for (const auto &row : model.transitions) {
        for (const double p : row) paramB.push_back(std::log(p));
    }
    for (const double neutral : {1.0, 0.0, 0.0, 0.0}) paramB.insert(paramB.end(), K, neutral);
    int32_t P = model.K + 5;
    int32_t nn = n;
    int32_t KK = model.K;
    run.F.resize(steps * K);
    run.InvScale.resize(steps);
    run.InvScaleB.resize(steps);
    Forward(phi.data(), init.data(), piForward.data(), paramB.data(), &nn, &KK, &P, run.F.data(),
            run.InvScale.data(), run.InvScaleB.data());
    run.Tau.resize(steps * K);
    run.G.resize(steps * K);
    Backward(run.F.data(), pi.data(), &nn, &KK, run.Tau.data(), run.G.data());
    return run;
}

// Rescaled Gaussian weights, n rows of K, and each step's largest
// log-density: log N(x; mean, sd) = (-z^2 / 2 - log sd) - log(2 pi) / 2.
struct Weights {
    std::vector<double> phi;
    std::vector<double> largest;
};

Weights rescaledGaussian(const tool::Model &model, const std::vector<double> &x) {
    const double halfLogTwoPi = 0.91893853320467274178032973640562;
    const std::size_t K = static_cast<std::size_t>(model.K);
    const std::vector<double> &p = model.emission->params;  // mean[K], then sd[K]
    Weights w;
    for (const double value : x) {
        std::vector<double> logDensity(K);
        for (std::size_t k = 0; k < K; ++k) {
            const double z = (value - p[k]) / p[K + k];
            logDensity[k] = (-0.5 * (z * z) - std::log(p[K + k])) - halfLogTwoPi;
        }
        const double top = *std::max_element(logDensity.begin(), logDensity.end());
        for (const double d : logDensity) w.phi.push_back(std::exp(d - top));
        w.largest.push_back(top);
    }
    return w;
}

// The log-likelihood: the sum over ascending t, from +0.0, of the step's
// largest log-density less log InvScale[t].
double logLikelihood(const std::vector<double> &invScale, const std::vector<double> &largest) {
    double sum = +0.0;
    for (std::size_t t = 0; t < invScale.size(); ++t) sum += largest[t] - std::log(invScale[t]);
    return sum;
}

class NileEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> warnings;
        model_ = tool::readModelFile(nileModel(), warnings);
        ASSERT_TRUE(warnings.empty());
        tool::ObservationReading reading;
        reading.columns = {"flow"};
        reading.timeColumn = "year";
        data_ = tool::readObservationFile(nileData(), reading);
        weights_ = rescaledGaussian(model_, data_.rows);
        direct_ = runLibrary(model_, weights_.phi, data_.n);
    }

    ToolRun smoothInto(const ScratchDirectory &dir) {
        return runTool(dir.path(), {"smooth", "--model", nileModel(), "--data", nileData(),
                                    "--column", "flow", "--time-column", "year", "--output",
                                    "out.csv", "--summary", "summary.json", "--plot", "plot.svg"});
    }

    tool::Model model_;
    tool::ObservationData data_;
    Weights weights_;
    DirectRun direct_;
};

TEST_F(NileEndToEnd, LogLikelihoodsAddTheLargestLogDensitiesBack) {
    ScratchDirectory dir;
    const ToolRun run = smoothInto(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(dir.read("summary.json"));
    EXPECT_EQ(summary["n"], 100);
    EXPECT_EQ(summary["K"], 2);
    EXPECT_EQ(bitsOf(summary["log_likelihood"].get<double>()),
              bitsOf(logLikelihood(direct_.InvScale, weights_.largest)));
    EXPECT_EQ(bitsOf(summary["log_likelihood_param_b"].get<double>()),
              bitsOf(logLikelihood(direct_.InvScaleB, weights_.largest)));
    // Neutral factor rows: the two agree up to the rounding of log and exp.
    EXPECT_NEAR(summary["log_likelihood_param_b"].get<double>(),
                summary["log_likelihood"].get<double>(), 1e-9);
}

TEST_F(NileEndToEnd, EveryColumnReadsBackAsTheLibrarysDouble) {
    ScratchDirectory dir;
    const ToolRun run = smoothInto(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = csvRows(dir.read("out.csv"));
    ASSERT_EQ(rows.size(), 101u);
    const std::vector<std::string> header{"step",       "year",        "flow",
                                          "filtered_0", "filtered_1",  "predicted_0",
                                          "predicted_1", "smoothed_0", "smoothed_1",
                                          "state"};
    EXPECT_EQ(rows[0], header);
    const std::size_t n = 100;
    for (std::size_t t = 0; t < n; ++t) {
        const auto &row = rows[t + 1];
        ASSERT_EQ(row.size(), header.size()) << "step " << t;
        EXPECT_EQ(row[0], std::to_string(t));
        EXPECT_EQ(bitsOf(parsed(row[1])), bitsOf(data_.time[t]));
        EXPECT_EQ(bitsOf(parsed(row[2])), bitsOf(data_.rows[t]));
        const bool second = direct_.Tau[t + n] > direct_.Tau[t];  // the lower state on a tie
        EXPECT_EQ(row[9], second ? "1" : "0") << t;
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(bitsOf(parsed(row[3 + k])), bitsOf(direct_.F[t + k * n])) << t << "," << k;
            if (t == 0) {
                EXPECT_EQ(row[5 + k], "");  // no prediction for the first step
            } else {
                EXPECT_EQ(bitsOf(parsed(row[5 + k])), bitsOf(direct_.G[t + k * n])) << t;
            }
            EXPECT_EQ(bitsOf(parsed(row[7 + k])), bitsOf(direct_.Tau[t + k * n])) << t;
        }
    }
}

TEST_F(NileEndToEnd, FindsTheDropAfter1898) {
    ScratchDirectory dir;
    const ToolRun run = smoothInto(dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> &mean = model_.emission->params;
    ASSERT_GT(mean[0], mean[1]);  // state 0 is the high-flow state
    const auto runs = nlohmann::json::parse(dir.read("summary.json"))["most_probable_states"];
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    EXPECT_EQ(runs[0]["state"], 0);
    EXPECT_EQ(runs[0]["first_time"], 1871.0);
    EXPECT_EQ(runs[0]["last_time"], 1898.0);
    EXPECT_EQ(runs[1]["state"], 1);
    EXPECT_EQ(runs[1]["first_time"], 1899.0);
    EXPECT_EQ(runs[1]["last_time"], 1970.0);
    EXPECT_NE(run.err.find("state 1  steps 28-99 (72 steps), year 1899-1970"), std::string::npos)
        << run.err;
    const std::string svg = dir.read("plot.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("<polygon"), std::string::npos);
    EXPECT_NE(svg.find(">state 1<"), std::string::npos);
    EXPECT_NE(svg.find(">1900<"), std::string::npos);
}

TEST_F(NileEndToEnd, WritesTheSameCsvToStandardOutput) {
    ScratchDirectory dir;
    ASSERT_EQ(smoothInto(dir).status, 0);
    ScratchDirectory bare;
    const ToolRun run = runTool(bare.path(), {"smooth", "-m", nileModel(), "-d", nileData(), "-c",
                                              "flow", "-t", "year"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir.read("out.csv"));
    EXPECT_TRUE(bare.entries().empty());
}

// A param_b with D = 4 in both states halves every step's weights through
// the root factor sqrt(exp(L) / D), so the log-likelihood under it is lower
// by n log 2; a param_b read in the wrong layout would not give that.
TEST(ParamBFromTheModelFile, ReachesTheLibraryRowAfterRow) {
    ScratchDirectory dir;
    const double a = std::log(0.9), b = std::log(0.1), c = std::log(0.2), d = std::log(0.8);
    const std::string logs = nlohmann::json({{a, b}, {c, d}}).dump();
    dir.write("model.json",
              "{\"init\": [1, 0], \"transitions\": [[0.9, 0.1], [0.2, 0.8]], \"param_b\": [[0, "
              "-1e308], " +
                  logs.substr(1, logs.size() - 2) +
                  ", [4, 4], [0, 0], [0, 0], [0, 0]]}");
    dir.write("data.csv", "w0,w1\n0.2,0.4\n0.5,0.1\n0.3,0.3\n");
    const ToolRun run =
        runTool(dir.path(), {"smooth", "-m", "model.json", "-d", "data.csv", "-s", "s.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto summary = nlohmann::json::parse(dir.read("s.json"));
    EXPECT_NEAR(summary["log_likelihood_param_b"].get<double>(),
                summary["log_likelihood"].get<double>() - 3 * std::log(2.0), 1e-12);
}

}  // namespace
}  // namespace sarvetku::test
