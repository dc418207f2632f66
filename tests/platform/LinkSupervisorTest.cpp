// The schedule of a lost link's recovery on a clock the test moves by hand:
// when attempts fall due, what each outcome does to the next one, and when
// the loss and the return are told.
#include "platform/LinkSupervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace {

using Attempt = LinkSupervisor::Attempt;
using Step = LinkSupervisor::Step;

// A supervisor on a hand-moved clock whose reports write into text.
struct Harness {
    Harness()
        : link([this] { text += "lost\n"; }, [this] { text += "restored\n"; },
               [this] { return start + std::chrono::milliseconds(nowMs); })
    {}

    int64_t NextAttemptMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(link.NextAttempt() - start).count();
    }

    const LinkSupervisor::Clock::time_point start = LinkSupervisor::Clock::now();
    int64_t nowMs = 0;
    std::string text;
    LinkSupervisor link;
};

// A link that never comes back, with each attempt made as soon as it is due
// or a little late: the pauses run 1, 2, 4, 8, 8 ... s, each from the end of
// the attempt before it.
TEST(LinkSupervisorSchedule, PausesDoubleUpToEightSecondsFromEachAttempt)
{
    struct Case {
        const char* what;
        int64_t lateMs;  // how long after its due time each attempt is made
        std::vector<int64_t> attemptsMs;
    } cases[] = {
        {"on time", 0, {1000, 3000, 7000, 15000, 23000, 31000, 39000}},
        {"each 300 ms late", 300, {1300, 3600, 7900, 16200, 24500, 32800, 41100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.link.Lose();
        std::vector<int64_t> attempts;
        auto attempt = [&] {
            attempts.push_back(h.nowMs);
            return Attempt::failed;
        };
        while (attempts.size() < c.attemptsMs.size()) {
            // A millisecond before it is due: a wait (cut short here), no attempt.
            h.nowMs = h.NextAttemptMs() - 1;
            EXPECT_FALSE(h.link.AttemptDue());
            EXPECT_EQ(h.link.MsUntilAttempt(), 1);
            EXPECT_EQ(h.link.Pursue(nullptr, 0, attempt), Step::waited);
            h.nowMs += 1 + c.lateMs;
            EXPECT_TRUE(h.link.AttemptDue());
            EXPECT_EQ(h.link.MsUntilAttempt(), 0);
            EXPECT_EQ(h.link.Pursue(nullptr, 0, attempt), Step::attempted);
        }
        EXPECT_EQ(attempts, c.attemptsMs);
        EXPECT_EQ(h.text, "lost\n");
        EXPECT_TRUE(h.link.IsLost());
    }
}

// What each event does to the lines told, the loss and the next attempt.
TEST(LinkSupervisorSchedule, EventsTellTheLossOnceAndTheReturnAtTheSuccess)
{
    enum What { lose, fail, drop, abandon, restore, reset };
    struct Event {
        int64_t atMs;
        What what;
        bool lostAfter;
        int64_t nextAttemptMs;  // afterwards, while lost
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::string text;
    } cases[] = {
        {"a loss noticed twice is told once and starts the pauses afresh",
         {{0, lose, true, 1000}, {1000, fail, true, 3000}, {2000, lose, true, 3000}},
         "lost\n"},
        {"a success tells the return",
         {{0, lose, true, 1000}, {1000, fail, true, 3000}, {3000, restore, false, 0}},
         "lost\nrestored\n"},
        {"each loss after a return is told again, with the pauses from the start",
         {{0, lose, true, 1000},
          {1000, fail, true, 3000},
          {3000, fail, true, 7000},
          {7000, restore, false, 0},
          {10000, lose, true, 11000},
          {11000, fail, true, 13000}},
         "lost\nrestored\nlost\n"},
        {"a link dropped again waits the same pause once more",
         {{0, lose, true, 1000}, {1000, fail, true, 3000}, {3000, drop, true, 5000}, {5000, fail, true, 9000}},
         "lost\n"},
        {"an attempt broken off by a stop leaves the schedule",
         {{0, lose, true, 1000}, {1000, fail, true, 3000}, {3500, abandon, true, 3000}},
         "lost\n"},
        {"an open by the owner is no return to tell",
         {{0, lose, true, 1000}, {500, reset, false, 0}, {600, lose, true, 1600}},
         "lost\nlost\n"},
        {"the longest pause holds after a drop",
         {{0, lose, true, 1000},
          {1000, fail, true, 3000},
          {3000, fail, true, 7000},
          {7000, fail, true, 15000},
          {15000, fail, true, 23000},
          {23000, drop, true, 31000},
          {31000, fail, true, 39000}},
         "lost\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        EXPECT_FALSE(h.link.IsLost());
        for (size_t i = 0; i < c.events.size(); ++i) {
            SCOPED_TRACE(i);
            const Event& e = c.events[i];
            h.nowMs = e.atMs;
            switch (e.what) {
                case lose:
                    h.link.Lose();
                    break;
                case fail:
                    h.link.Attempted(Attempt::failed);
                    break;
                case drop:
                    h.link.Attempted(Attempt::dropped);
                    break;
                case abandon:
                    h.link.Attempted(Attempt::abandoned);
                    break;
                case restore:
                    h.link.Attempted(Attempt::restored);
                    break;
                case reset:
                    h.link.Reset();
                    break;
            }
            EXPECT_EQ(h.link.IsLost(), e.lostAfter);
            if (e.lostAfter) {
                EXPECT_EQ(h.NextAttemptMs(), e.nextAttemptMs);
            }
        }
        EXPECT_EQ(h.text, c.text);
    }
}

TEST(LinkSupervisorPursue, ASuccessfulAttemptTellsTheReturn)
{
    Harness h;
    h.link.Lose();
    h.nowMs = 1000;
    int attempts = 0;
    EXPECT_EQ(h.link.Pursue(nullptr, 2000,
                            [&] {
                                ++attempts;
                                return Attempt::restored;
                            }),
              Step::attempted);
    EXPECT_EQ(attempts, 1);
    EXPECT_FALSE(h.link.IsLost());
    EXPECT_EQ(h.text, "lost\nrestored\n");
}

// The clock stands still, so only the wake event can end an 8 s wait early.
TEST(LinkSupervisorPursue, AStopEndsTheWaitAtOnce)
{
    struct Case {
        const char* what;
        bool signalBefore;
    } cases[] = {{"signalled before the wait", true}, {"signalled during the wait", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.link.Lose();
        for (int64_t at : {1000, 3000, 7000}) {
            h.nowMs = at;
            h.link.Attempted(Attempt::failed);
        }
        ASSERT_EQ(h.link.MsUntilAttempt(), 8000);
        WakeEvent wake;
        ASSERT_TRUE(wake.IsValid());
        if (c.signalBefore)
            wake.Signal();
        bool attempted = false;
        const auto began = std::chrono::steady_clock::now();
        std::future<Step> step = std::async(std::launch::async, [&] {
            return h.link.Pursue(&wake, 60000, [&] {
                attempted = true;
                return Attempt::restored;
            });
        });
        if (!c.signalBefore)
            wake.Signal();
        ASSERT_EQ(step.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(step.get(), Step::woken);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(6));
        EXPECT_FALSE(attempted);
        EXPECT_TRUE(h.link.IsLost());
        EXPECT_TRUE(wake.Clear()) << "the signal is left for the caller";
    }
}

TEST(LinkSupervisorPursue, AWaitEndsAtTheCallersLimit)
{
    Harness h;
    h.link.Lose();
    bool attempted = false;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(h.link.Pursue(nullptr, 10,
                            [&] {
                                attempted = true;
                                return Attempt::restored;
                            }),
              Step::waited);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(10));
    EXPECT_FALSE(attempted);
    EXPECT_TRUE(h.link.IsLost());
}

}  // namespace
