// The bridge's queue of set and get commands.
#include <gtest/gtest.h>

#include "mqttbridge/CommandQueue.h"

namespace {

std::string Describe(const CommandQueue::Command& command)
{
    return std::string(command.kind == CommandQueue::Command::set ? "set " : "get ") + std::to_string(command.element) +
           (command.kind == CommandQueue::Command::set ? " " + command.payload : "");
}

std::vector<std::string> Drain(CommandQueue& queue)
{
    std::vector<std::string> taken;
    CommandQueue::Command command;
    while (queue.Take(command))
        taken.push_back(Describe(command));
    return taken;
}

}  // namespace

TEST(BridgeCommandQueue, SetsGoFirstEachKindInTheOrderItsElementsAsked)
{
    CommandQueue queue(4);
    queue.AddGet(2);
    queue.AddGet(0);
    queue.AddSet(3, "a");
    queue.AddGet(1);
    queue.AddSet(1, "b");
    EXPECT_EQ(queue.Size(), 5u);
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"set 3 a", "set 1 b", "get 2", "get 0", "get 1"}));
    EXPECT_TRUE(queue.Empty());
}

TEST(BridgeCommandQueue, GetsMergeAndTheLastSetWins)
{
    CommandQueue queue(3);
    for (int i = 0; i < 10000; ++i) {
        queue.AddGet(static_cast<size_t>(i % 3));
        queue.AddSet(1, std::to_string(i));
    }
    EXPECT_EQ(queue.Size(), 4u) << "one get per element and one set";
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"set 1 9999", "get 0", "get 1", "get 2"}));
}

TEST(BridgeCommandQueue, AnElementMayAskAgainOnceItsCommandWasTaken)
{
    CommandQueue queue(2);
    queue.AddSet(0, "1");
    queue.AddGet(0);
    CommandQueue::Command command;
    ASSERT_TRUE(queue.Take(command));
    EXPECT_EQ(Describe(command), "set 0 1");
    queue.AddSet(0, "2");
    queue.AddGet(0);
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{"set 0 2", "get 0"}));
}

TEST(BridgeCommandQueue, ElementsBeyondTheConfigurationAreIgnored)
{
    CommandQueue queue(1);
    queue.AddSet(1, "x");
    queue.AddGet(7);
    EXPECT_TRUE(queue.Empty());
    CommandQueue::Command command;
    EXPECT_FALSE(queue.Take(command));
}

TEST(BridgeCommandQueue, AHeldSetWaitsForItsTimeAndTheLastOneHeldWins)
{
    using Clock = CommandQueue::Clock;
    const Clock::time_point start = Clock::now();
    CommandQueue queue(3);
    queue.Hold(2, "early", start + std::chrono::seconds(10));
    queue.Hold(1, "first", start + std::chrono::seconds(30));
    queue.Hold(1, "second", start + std::chrono::seconds(20));
    queue.Hold(0, "dropped", start + std::chrono::seconds(5));
    queue.DropHeld(0);
    // Held sets wait for a time, not for the worker.
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_TRUE(queue.Empty());
    CommandQueue::Command command;
    EXPECT_FALSE(queue.Take(command));

    struct Step {
        int at;             // seconds after start
        const char* taken;  // nullptr: none due
        int nextDue;        // -1: none held after the step
    };
    const Step steps[] = {
        {9, nullptr, 10}, {10, "set 2 early", 20}, {19, nullptr, 20}, {25, "set 1 second", -1}, {100, nullptr, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        const bool took = queue.TakeHeld(command, start + std::chrono::seconds(step.at));
        EXPECT_EQ(took, step.taken != nullptr);
        if (took && step.taken) {
            EXPECT_EQ(Describe(command), step.taken);
        }
        Clock::time_point due{};
        EXPECT_EQ(queue.NextHeld(due), step.nextDue >= 0);
        if (step.nextDue >= 0) {
            EXPECT_EQ(due, start + std::chrono::seconds(step.nextDue));
        }
    }
}
