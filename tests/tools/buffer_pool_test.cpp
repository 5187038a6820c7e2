// Which buffer the pool hands out decides how much memory a batch holds: the
// smallest free one that is large enough, else the largest, always empty.
#include "buffer_pool.h"

#include <vector>

#include <gtest/gtest.h>

#include "result_csv.h"

namespace sarvetku::tool {
namespace {

std::vector<double> withCapacity(std::size_t capacity) {
    std::vector<double> buffer;
    buffer.reserve(capacity);
    buffer.assign(capacity, 1.0);
    return buffer;
}

TEST(BufferPool, HandsOutTheSmallestThatFitsElseTheLargestAndAlwaysEmpty) {
    BufferPool<std::vector<double>> pool;
    EXPECT_EQ(pool.take(10).capacity(), 0u);  // none given back: a new one
    for (const std::size_t capacity : {1000u, 10u, 100u}) {
        pool.give(withCapacity(capacity));
    }
    pool.give(std::vector<double>());  // no memory of its own: dropped
    const std::vector<double> fits = pool.take(50);
    EXPECT_EQ(fits.capacity(), 100u);
    EXPECT_TRUE(fits.empty());
    const std::vector<double> largest = pool.take(5000);  // none fits: the one to grow
    EXPECT_EQ(largest.capacity(), 1000u);
    EXPECT_TRUE(largest.empty());
    EXPECT_EQ(pool.take(1).capacity(), 10u);
    EXPECT_EQ(pool.take(1).capacity(), 0u);
}

TEST(BufferPool, TextComesBackEmptyAndIsCopiedToItsOwnSize) {
    BufferPool<CsvText> pool;
    CsvText rows;
    for (int i = 0; i < 1000; ++i) fmt::format_to(fmt::appender(rows), "{},{}\n", i, 0.1 * i);
    const CsvText copy = exactCopy(rows);
    EXPECT_EQ(std::string(copy.data(), copy.size()), std::string(rows.data(), rows.size()));
    EXPECT_EQ(copy.capacity(), rows.size());
    const std::size_t capacity = rows.capacity();
    pool.give(std::move(rows));
    const CsvText again = pool.take();
    EXPECT_EQ(again.size(), 0u);
    EXPECT_EQ(again.capacity(), capacity);
}

}  // namespace
}  // namespace sarvetku::tool
