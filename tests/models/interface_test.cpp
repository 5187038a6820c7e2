// The C interface's refusals: every bad argument returns its code with a
// message naming what is wrong, and writes no output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "brute_force.h"

namespace sarvetku::models::testing {
namespace {

// Gives the C interface one wrong thing at a time and checks the returned code, a fragment of the
// message and that outputs keep their earlier values. good() is the valid two-state Gaussian the
// tests start from; each call builds a fresh one, so it also serves as the unchanged reference
// after refused fits. The last test covers simulation instead, comparing runs that differ in seed
// or in number of sequences.
PlainModel good() {
    return {SARVETKU_FAMILY_GAUSSIAN, 2, 1, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8}, {0.0, 1.0, 1.0, 1.0}};
}

TEST(Interface, BadModelsAndDataAreRefusedWithTheirMessage) {
    struct Case {
        const char *name;
        PlainModel model;
        std::vector<double> x;
        int expected;
        const char *message;
    };
    // Applies one change to a fresh good() model, so that the changed field is the sole reason for
    // the refusal.
    auto with = [](auto change) {
        PlainModel m = good();
        change(m);
        return m;
    };
    // The two impossible cases differ. In the first, neither state emits symbol 1. In the second,
    // state 1 does, but the chain starts in state 0 and cannot leave it, so the emissions alone do
    // not reveal it. The covariance {1, 2, 2, 1} has determinant -3 and so is not positive
    // definite.
    const std::vector<Case> cases = {
        {"init sum", with([](PlainModel &m) { m.init = {0.5, 0.6}; }), {0.0}, SARVETKU_E_MODEL,
         "init: sums to"},
        {"negative transition", with([](PlainModel &m) { m.transitions = {1.1, -0.1, 0.2, 0.8}; }),
         {0.0}, SARVETKU_E_MODEL, "transitions[0][1]"},
        {"zero sd", with([](PlainModel &m) { m.params[3] = 0.0; }), {0.0}, SARVETKU_E_MODEL,
         "sd[1]"},
        {"infinite observation", good(), {0.0, INFINITY}, SARVETKU_E_DATA, "step 1"},
        {"fractional count",
         {SARVETKU_FAMILY_POISSON, 2, 1, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8}, {1.0, 2.0}},
         {1.0, 2.5},
         SARVETKU_E_DATA,
         "counts"},
        {"symbol out of range",
         {SARVETKU_FAMILY_CATEGORICAL, 1, 2, {1.0}, {1.0}, {0.5, 0.5}},
         {0.0, 2.0},
         SARVETKU_E_DATA,
         "symbol code from 0 to 1"},
        {"impossible symbol",
         {SARVETKU_FAMILY_CATEGORICAL, 2, 2, {0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {1.0, 0.0, 1.0, 0.0}},
         {0.0, 1.0},
         SARVETKU_E_IMPOSSIBLE,
         "step 1"},
        {"impossible move",
         {SARVETKU_FAMILY_CATEGORICAL, 2, 2, {1.0, 0.0}, {1.0, 0.0, 0.0, 1.0}, {1.0, 0.0, 0.0, 1.0}},
         {0.0, 1.0},
         SARVETKU_E_IMPOSSIBLE,
         "step 1"},
        {"not positive definite",
         {SARVETKU_FAMILY_MVGAUSSIAN, 1, 2, {1.0}, {1.0}, {0.0, 0.0, 1.0, 2.0, 2.0, 1.0}},
         {0.0, 0.0},
         SARVETKU_E_MODEL,
         "cov[0]: not positive definite"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        sarvetku_model view = c.model.view();
        // The two values of the covariance case make one step of two columns, while two symbols
        // make two steps; "step 1" exists only in the latter.
        const int32_t columns = sarvetku_columns(c.model.family, c.model.D);
        const int32_t n = static_cast<int32_t>(c.x.size()) / columns;
        // A marker that must survive the call, also when the fault lies at step 1 and step 0 was
        // fine.
        double total = 12345.0;
        EXPECT_EQ(sarvetku_log_likelihood(&view, c.x.data(), &n, 1, nullptr, &total), c.expected);
        EXPECT_NE(std::string(sarvetku_models_last_error()).find(c.message), std::string::npos)
            << sarvetku_models_last_error();
        EXPECT_EQ(total, 12345.0);
    }
}

TEST(Interface, BadArgumentsAreRefused) {
    PlainModel m = good();
    sarvetku_model view = m.view();
    const double x[2] = {0.0, 1.0};
    const int32_t zero = 0, two = 2;
    double total = 0.0;
    EXPECT_EQ(sarvetku_log_likelihood(nullptr, x, &two, 1, nullptr, &total), SARVETKU_E_ARGUMENT);
    EXPECT_EQ(sarvetku_log_likelihood(&view, x, &zero, 1, nullptr, &total), SARVETKU_E_ARGUMENT);
    EXPECT_NE(std::string(sarvetku_models_last_error()).find("lengths[0]"), std::string::npos);
    EXPECT_EQ(sarvetku_log_likelihood(&view, x, &two, 0, nullptr, &total), SARVETKU_E_ARGUMENT);
    // Changes the view alone; m stays valid and gives a new view for the fits below.
    view.family = 99;
    EXPECT_EQ(sarvetku_log_likelihood(&view, x, &two, 1, nullptr, &total), SARVETKU_E_ARGUMENT);
    EXPECT_EQ(sarvetku_param_count(99, 2, 1), -1);
    // The one-dimensional Gaussian does not accept D = 2.
    EXPECT_EQ(sarvetku_param_count(SARVETKU_FAMILY_GAUSSIAN, 2, 2), -1);

    sarvetku_fit_options o;
    sarvetku_fit_options_default(&o);
    sarvetku_fit_result r;
    view = m.view();
    o.starts = 0;
    EXPECT_EQ(sarvetku_fit(&view, x, &two, 1, &o, &r, nullptr), SARVETKU_E_ARGUMENT);
    // Options return to their defaults before each new fault, so starts = 0 cannot be what refuses
    // the next fit.
    sarvetku_fit_options_default(&o);
    o.var_floor = 0.0;
    EXPECT_EQ(sarvetku_fit(&view, x, &two, 1, &o, &r, nullptr), SARVETKU_E_ARGUMENT);
    // Single gaps are allowed, but a series with nothing observed is refused as bad data, not as a
    // bad argument.
    const double gaps[2] = {NAN, NAN};
    sarvetku_fit_options_default(&o);
    EXPECT_EQ(sarvetku_fit(&view, gaps, &two, 1, &o, &r, nullptr), SARVETKU_E_DATA);
    // A successful fit stores its estimates in the model's own arrays, so the refused ones are
    // checked against a fresh good().
    EXPECT_EQ(m.params, good().params);  // nothing written
}

TEST(Interface, SimulationIsTheSameForTheSameSeedAndPerSequence) {
    PlainModel m = good();
    sarvetku_model view = m.view();
    const std::vector<int32_t> both = {50, 30};
    std::vector<int32_t> states(80), alone(50);
    std::vector<double> x(80), first(50);
    ASSERT_EQ(sarvetku_simulate(&view, both.data(), 2, 99, states.data(), x.data()), SARVETKU_OK);
    // With a count of 1 only the first length, 50, is used. Its draws must equal the first 50 of
    // the joint run, so adding sequences does not disturb earlier ones.
    ASSERT_EQ(sarvetku_simulate(&view, both.data(), 1, 99, alone.data(), first.data()), SARVETKU_OK);
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), states.begin()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), x.begin()));
    std::vector<double> other(80);
    // states can be overwritten here because its comparison is already done.
    ASSERT_EQ(sarvetku_simulate(&view, both.data(), 2, 100, states.data(), other.data()),
              SARVETKU_OK);
    EXPECT_NE(other, x);
}

}  // namespace
}  // namespace sarvetku::models::testing
