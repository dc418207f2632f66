#include "platform/RepeatLimiter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A flood from one address within the window: the first line prints, the
// rest are counted, and the first line after the window carries the count.
TEST(RepeatLimiter, FirstLineThenOnePerWindowWithTheCount)
{
    RepeatLimiter limiter(seconds(10));
    const auto start = RepeatLimiter::Clock::now();
    long left = -1;
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.1", left, start));
    EXPECT_EQ(left, 0);
    for (int i = 1; i <= 312; ++i)
        EXPECT_FALSE(limiter.Admit("refused 10.0.0.1", left, start + milliseconds(i * 30)));
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.1", left, start + seconds(10)));
    EXPECT_EQ(left, 312);
    EXPECT_EQ(limiter.MoreText(left), " (312 more in 10 s)");
    // A new window: again counted, and nothing left out means no suffix.
    EXPECT_FALSE(limiter.Admit("refused 10.0.0.1", left, start + seconds(11)));
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.1", left, start + seconds(25)));
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.1", left, start + seconds(40)));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(limiter.MoreText(left), "");
}

// Each address and each kind of line has its own count.
TEST(RepeatLimiter, KeysAreCountedApart)
{
    RepeatLimiter limiter(seconds(10));
    const auto now = RepeatLimiter::Clock::now();
    long left = 0;
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.1", left, now));
    EXPECT_TRUE(limiter.Admit("refused 10.0.0.2", left, now));
    EXPECT_TRUE(limiter.Admit("reset 10.0.0.1", left, now));
    EXPECT_FALSE(limiter.Admit("refused 10.0.0.2", left, now));
}

// Addresses beyond the table's size share one entry until old windows end,
// so many addresses cannot grow it without bound nor flood the console.
TEST(RepeatLimiter, ManyAddressesShareOneEntryWhileTheTableIsFull)
{
    RepeatLimiter limiter(seconds(10));
    const auto now = RepeatLimiter::Clock::now();
    long left = 0;
    for (size_t i = 0; i < RepeatLimiter::maxKeys; ++i)
        EXPECT_TRUE(limiter.Admit("a" + std::to_string(i), left, now));
    int printed = 0;
    for (int i = 0; i < 1000; ++i)
        printed += limiter.Admit("b" + std::to_string(i), left, now) ? 1 : 0;
    EXPECT_EQ(printed, 1);
    // Once the old windows are over, their entries make room again.
    EXPECT_TRUE(limiter.Admit("c", left, now + seconds(10)));
    EXPECT_TRUE(limiter.Admit("d", left, now + seconds(10)));
}

}  // namespace
