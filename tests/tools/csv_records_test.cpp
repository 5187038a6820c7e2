// Records as libcsv's rules make them, whichever reader a line goes to: the
// tool splits quote-free lines itself and leaves quoted ones to libcsv, so
// each case mixes the two and checks every cell and line number.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_records.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

struct Record {
    long line;
    std::vector<std::string> cells;
};

struct CsvCase {
    const char *name;
    std::string text;
    char delimiter;
    std::vector<Record> records;
};

std::vector<Record> readAll(const std::string &text, char delimiter) {
    ScratchDirectory dir;
    dir.write("data.csv", text);
    tool::CsvFile file(dir.file("data.csv"), delimiter);
    std::vector<Record> records;
    long line = 0;
    file.forEachRecord(0, [&](const tool::CsvRecord &record) {
        records.push_back({record.line, {record.cells.begin(), record.cells.end()}});
    }, line);
    return records;
}

TEST(CsvRecords, CellsAndLinesFollowLibcsvsRules) {
    const std::vector<CsvCase> cases = {
        {"spaces and tabs around cells are not kept", " a ,\tb\t, c d \n", ',',
         {{1, {"a", "b", "c d"}}}},
        {"empty cells, a trailing delimiter", ",x,\n,\n", ',', {{1, {"", "x", ""}}, {2, {"", ""}}}},
        {"empty and blank lines are no records", "a\n\n  \t \nb\n", ',', {{1, {"a"}}, {4, {"b"}}}},
        {"CR LF, lone CR and no final line break", "a,b\r\nc\rd,e", ',',
         {{1, {"a", "b"}}, {2, {"c"}}, {3, {"d", "e"}}}},
        {"a tab delimiter is no space", "a\t\tb \n\t\n", '\t', {{1, {"a", "", "b"}}, {2, {"", ""}}}},
        {"quote-free lines inside a quoted field stay in it", "a,\"x\ny,z\n w\",1\nq, 2\n", ',',
         {{1, {"a", "x\ny,z\n w", "1"}}, {4, {"q", "2"}}}},
        {"quoted cells keep their spaces", "\" a \", b\n", ',', {{1, {" a ", "b"}}}},
    };
    for (const CsvCase &c : cases) {
        const std::vector<Record> records = readAll(c.text, c.delimiter);
        ASSERT_EQ(records.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].line, c.records[i].line) << c.name << ", record " << i;
            EXPECT_EQ(records[i].cells, c.records[i].cells) << c.name << ", record " << i;
        }
    }
}

// Cells are views of the text or of the record's own copy of quoted
// fields; a kept copy must view its own copy, not the reader's buffers that
// the next record overwrites.
TEST(CsvRecords, ACopyKeepsItsQuotedCells) {
    ScratchDirectory dir;
    dir.write("data.csv", "\"a, b\",plain,\"\"\n\"cc\",\"dd\",x\n");
    tool::CsvFile file(dir.file("data.csv"), ',');
    std::vector<tool::CsvRecord> kept;
    long line = 0;
    file.forEachRecord(0, [&](const tool::CsvRecord &record) { kept.push_back(record); }, line);
    ASSERT_EQ(kept.size(), 2u);
    const tool::CsvRecord copied = kept[0];
    kept.clear();  // the copy views its own fields, not those of the one it came from
    const std::vector<std::string> cells(copied.cells.begin(), copied.cells.end());
    EXPECT_EQ(cells, (std::vector<std::string>{"a, b", "plain", ""}));
    EXPECT_EQ(file.firstRecord()->cells[0], "a, b");
}

}  // namespace
}  // namespace sarvetku::test
