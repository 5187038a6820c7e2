// A data file read in runs of records on several threads gives what a
// reading from top to bottom gives: the same numbers, lines and sequences,
// and the same first fault. Runs are made as short as a few bytes here so
// that they end everywhere, next to quoted fields and line breaks in them.
#include <optional>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_records.h"
#include "data_file.h"
#include "input_error.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

tool::DataReading serial() {
    tool::DataReading reading;
    reading.idColumn = "id";
    return reading;
}

tool::DataReading inShortRuns() {
    tool::DataReading reading = serial();
    reading.threads = 8;
    reading.minimumRunBytes = 1;
    return reading;
}

// Ids with commas, quotes and line breaks inside quotes, quoted numbers,
// and an empty line.
std::string quotedWeights() {
    std::string text = "w0,\"id\",w1\n";
    for (int s = 0; s < 60; ++s) {
        const std::string id = s % 3 == 0   ? "\"plain " + std::to_string(s) + "\""
                               : s % 3 == 1 ? "\"line\nbreak, " + std::to_string(s) + "\""
                                            : "\"say \"\"" + std::to_string(s) + "\"\"\"";
        for (int t = 0; t < 1 + s % 7; ++t) {
            text += std::to_string(0.125 * (t + 1)) + "," + id + ",\"" + std::to_string(s + 1) +
                    "e-3\"\n";
            if (s == 20 && t == 0) text += "\n";
        }
    }
    return text;
}

void expectSameSequences(const tool::SequenceIds &a, const tool::SequenceIds &b) {
    ASSERT_EQ(a.spans.size(), b.spans.size());
    EXPECT_EQ(a.name, b.name);
    for (std::size_t i = 0; i < a.spans.size(); ++i) {
        EXPECT_EQ(a.spans[i].id, b.spans[i].id);
        EXPECT_EQ(a.spans[i].firstRow, b.spans[i].firstRow);
        EXPECT_EQ(a.spans[i].rows, b.spans[i].rows);
        EXPECT_EQ(a.spans[i].firstLine, b.spans[i].firstLine);
        EXPECT_EQ(a.spans[i].lastLine, b.spans[i].lastLine);
    }
}

TEST(DataRuns, SplitsOnlyAtLineBreaksOutsideQuotes) {
    ScratchDirectory dir;
    dir.write("data.csv", quotedWeights());
    tool::CsvFile file(dir.file("data.csv"), ',');
    const std::size_t runs = file.split(8, 1);
    EXPECT_EQ(runs, 8u);
    std::size_t records = 0;
    for (std::size_t part = 0; part < runs; ++part) {
        long line = 0;
        file.forEachRecord(part, [&](const tool::CsvRecord &record) {
            EXPECT_EQ(record.cells.size(), 3u) << "line " << record.line;
            ++records;
        }, line);
    }
    std::size_t dataRows = 0;
    for (int s = 0; s < 60; ++s) dataRows += static_cast<std::size_t>(1 + s % 7);
    EXPECT_EQ(records, 1 + dataRows);  // the header and every data row
}

TEST(DataRuns, WeightsLinesAndSequencesAreThoseOfOneRun) {
    ScratchDirectory dir;
    dir.write("data.csv", quotedWeights());
    const tool::WeightData one = tool::readWeightFile(dir.file("data.csv"), 2, serial());
    const tool::WeightData many = tool::readWeightFile(dir.file("data.csv"), 2, inShortRuns());
    EXPECT_EQ(one.n, many.n);
    ASSERT_EQ(one.weights.size(), many.weights.size());
    for (std::size_t i = 0; i < one.weights.size(); ++i) {
        EXPECT_EQ(bitsOf(one.weights[i]), bitsOf(many.weights[i])) << i;
    }
    EXPECT_EQ(one.lines, many.lines);
    expectSameSequences(*one.sequences, *many.sequences);
    EXPECT_EQ(one.sequences->spans.size(), 60u);
    // The layout Forward takes: each sequence's block column-major, w0 of
    // its steps, then w1, even where a sequence spans several runs.
    for (std::size_t s = 0; s < many.sequences->spans.size(); ++s) {
        const tool::SequenceSpan &span = many.sequences->spans[s];
        ASSERT_EQ(span.rows, 1 + s % 7);
        const double *block = many.weights.data() + 2 * span.firstRow;
        for (std::size_t t = 0; t < span.rows; ++t) {
            EXPECT_EQ(block[t], 0.125 * static_cast<double>(t + 1)) << s << ", step " << t;
            EXPECT_EQ(block[span.rows + t], std::stod(std::to_string(s + 1) + "e-3"))
                << s << ", step " << t;
        }
    }
    EXPECT_EQ(one.sequences->spans[1].id, "line\nbreak, 1");
    EXPECT_EQ(one.sequences->spans[2].id, "say \"2\"");
}

// Two columns of observations, one with missing values (NA, empty).
TEST(DataRuns, ObservationsAndTimeAreThoseOfOneRun) {
    std::string text = "id,t,x,y\n";
    for (int row = 0; row < 400; ++row) {
        text += "s" + std::to_string(row / 9) + "," + std::to_string(row) + "," +
                std::to_string(row * 0.37) + "," +
                (row % 7 == 0 ? "NA" : row % 11 == 0 ? "" : std::to_string(row * 1.5)) + "\n";
    }
    ScratchDirectory dir;
    dir.write("data.csv", text);
    tool::ObservationReading columns;
    columns.columns = {"x", "y"};
    columns.timeColumn = "t";
    columns.missing = true;
    const auto one = tool::readObservationFile(dir.file("data.csv"), columns, serial());
    const auto many = tool::readObservationFile(dir.file("data.csv"), columns, inShortRuns());
    ASSERT_EQ(one.columnCount(), 2u);
    ASSERT_EQ(many.columnCount(), 2u);
    const auto bits = [](const tool::DoubleSpan &values) {
        std::vector<uint64_t> result;
        for (const double v : values) result.push_back(bitsOf(v));
        return result;
    };
    EXPECT_EQ(bits(one.column(0)), bits(many.column(0)));
    EXPECT_EQ(bits(one.column(1)), bits(many.column(1)));
    EXPECT_EQ(bits(one.column(0)).size(), 400u);
    EXPECT_EQ(one.column(0)[3], 1.11);  // "1.110000", as std::to_string wrote 3 * 0.37
    EXPECT_TRUE(std::isnan(one.column(1)[0]));
    EXPECT_TRUE(std::isnan(one.column(1)[11]));
    EXPECT_EQ(one.column(1)[1], 1.5);
    EXPECT_EQ(one.time, many.time);
    EXPECT_EQ(one.lines, many.lines);
    expectSameSequences(*one.sequences, *many.sequences);
}

std::string readFault(const std::string &path, const tool::DataReading &reading) {
    try {
        tool::readWeightFile(path, 2, reading);
    } catch (const tool::InputError &error) {
        return error.what();
    }
    return "no fault";
}

// Each file has its first fault far down, often with a later one too, so
// that the runs after the fault fail on their own.
TEST(DataRuns, TheFirstFaultIsTheOneOfAReadingFromTopToBottom) {
    // 50 rows, five of each id from s<first> on.
    const auto block = [](int first) {
        std::string text;
        for (int i = 0; i < 50; ++i) text += "s" + std::to_string(first + i / 5) + ",0.5,0.25\n";
        return text;
    };
    const std::string rows = block(0);
    const std::string later = block(100);
    struct Case {
        const char *name;
        std::string data;
        long maxSteps;
        std::string fault;  // the start of the message
    };
    const std::vector<Case> cases{
        {"an id back in a later run", "id,w0,w1\n" + rows + "s0,1,1\n" + later, tool::kMaxSteps,
         "data.csv:52: sequence \"s0\" comes back after other sequences (its rows are on lines "
         "2-6)"},
        {"a bad cell before an id that comes back",
         "id,w0,w1\n" + rows + "s10,x,1\n" + rows, tool::kMaxSteps,
         "data.csv:52:2: \"x\" is not a number (sequence \"s10\")"},
        {"an id that comes back before a bad cell", "id,w0,w1\n" + rows + "s3,1,1\ns20,x,1\n",
         tool::kMaxSteps, "data.csv:52: sequence \"s3\" comes back"},
        {"a ragged row, then an unclosed quote", "id,w0,w1\n" + rows + "s10,1\n" + rows + "\"s",
         tool::kMaxSteps, "data.csv:52: 2 cells, expected 3 as on line 1 (sequence \"s10\")"},
        {"an unclosed quote at the end", "id,w0,w1\n" + rows + later + "s99,1,\"1\n", tool::kMaxSteps,
         "data.csv:102: malformed CSV: a quoted field is not closed"},
        {"more rows than the limit, then a bad cell", "id,w0,w1\n" + rows + later + "s99,x,1\n",
         70, "data.csv:72: more than 70 data rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        dir.write("data.csv", c.data);
        tool::DataReading one = serial();
        one.maxSteps = c.maxSteps;
        tool::DataReading many = inShortRuns();
        many.maxSteps = c.maxSteps;
        const std::string oneFault = readFault(dir.file("data.csv"), one);
        EXPECT_EQ(oneFault.rfind(dir.file(c.fault), 0), 0u) << oneFault;
        EXPECT_EQ(readFault(dir.file("data.csv"), many), oneFault);
    }
}

}  // namespace
}  // namespace sarvetku::test
