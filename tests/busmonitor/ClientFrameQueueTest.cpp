// A client's bounded queue of tapped frames: what it tells of each frame
// offered, and when an episode of drops ends with its count.
#include <gtest/gtest.h>

#include <vector>

#include "busmonitor/ClientFrameQueue.h"
#include "support/VirtualControllers.h"

namespace {

TappedFrame Tapped(uint64_t sequence)
{
    return TappedFrame{VirtualControllers::MakeFrame(0x180, {0x62}), WallTime{}, sequence};
}

TEST(ClientFrameQueue, FullDropsAndTheEpisodeEndsWhenTheClientHasTakenEverything)
{
    ClientFrameQueue queue(3);
    using Offered = ClientFrameQueue::Offered;
    const Offered expected[] = {Offered::queuedIntoEmpty, Offered::queued, Offered::queued, Offered::dropped,
                                Offered::dropped};
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(queue.Offer(Tapped(i + 1)), expected[i]) << i;
    EXPECT_EQ(queue.Size(), 3u);

    std::vector<TappedFrame> taken;
    // Frames left: the episode goes on, and a frame offered now is kept.
    EXPECT_EQ(queue.Take(2, taken), 0u);
    EXPECT_EQ(queue.Offer(Tapped(6)), Offered::queued);
    EXPECT_EQ(queue.Take(5, taken), 2u);
    EXPECT_TRUE(queue.Empty());
    std::vector<uint64_t> sequences;
    for (const TappedFrame& frame : taken)
        sequences.push_back(frame.sequence);
    EXPECT_EQ(sequences, (std::vector<uint64_t>{1, 2, 3, 6}));
    // Told once: the next episode starts from nothing.
    EXPECT_EQ(queue.Take(5, taken), 0u);
    EXPECT_EQ(queue.Offer(Tapped(7)), Offered::queuedIntoEmpty);
}

TEST(ClientFrameQueue, AClientThatLeavesEndsTheEpisodeWithTheDropsSoFar)
{
    ClientFrameQueue queue(1);
    queue.Offer(Tapped(1));
    queue.Offer(Tapped(2));
    queue.Offer(Tapped(3));
    EXPECT_EQ(queue.EndEpisode(), 2u);
    EXPECT_EQ(queue.EndEpisode(), 0u);
    EXPECT_EQ(queue.Size(), 1u);
}

}  // namespace
