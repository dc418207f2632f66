#include "platform/PollSet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LoopbackPeer.h"
#include "platform/WakeEvent.h"

namespace {

// A connected pair of local stream sockets.
struct SocketPair {
    SocketPair()
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            near = PeerSocket(fds[0]);
            far = PeerSocket(fds[1]);
        }
    }
    PeerSocket near;
    PeerSocket far;
};

TEST(PollSet, TellsEachPlaceWhatItReported)
{
    WakeEvent wake;
    SocketPair pair;
    ASSERT_TRUE(wake.IsValid());
    ASSERT_NE(pair.near.Get(), -1);
    PollSet set;
    const size_t wakePlace = set.Add(wake.Descriptor(), waitReadable);
    const size_t unused = set.Add(-1, waitReadable);
    const size_t socketPlace = set.Add(pair.near.Get(), waitReadable);

    // Nothing yet: the time runs out.
    EXPECT_EQ(set.Wait(0), 0);
    EXPECT_FALSE(set.Reported(wakePlace) || set.Reported(unused) || set.Reported(socketPlace));

    wake.Signal();
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_TRUE(set.Readable(wakePlace));
    EXPECT_FALSE(set.Reported(unused));
    EXPECT_FALSE(set.Reported(socketPlace));
    wake.Clear();

    ASSERT_EQ(write(pair.far.Get(), "x", 1), 1);
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_FALSE(set.Reported(wakePlace));
    EXPECT_TRUE(set.Readable(socketPlace));
    EXPECT_FALSE(set.Writable(socketPlace));
    EXPECT_FALSE(set.Failed(socketPlace));

    // The peer gone: readable (the read tells the end) and failed.
    pair.far.Reset();
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_TRUE(set.Readable(socketPlace));
    EXPECT_TRUE(set.Failed(socketPlace));
}

TEST(PollSet, WritableOnlyWhenAskedAndClearStartsAnew)
{
    SocketPair pair;
    ASSERT_NE(pair.near.Get(), -1);
    PollSet set;
    set.Add(pair.near.Get(), waitReadable);
    EXPECT_EQ(set.Wait(0), 0);
    EXPECT_FALSE(set.Writable(0));

    set.Clear();
    EXPECT_EQ(set.Size(), 0u);
    const size_t place = set.Add(pair.near.Get(), waitReadable | waitWritable);
    EXPECT_EQ(place, 0u);
    EXPECT_EQ(set.Wait(30000), 1);
    EXPECT_TRUE(set.Writable(place));
    EXPECT_FALSE(set.Readable(place));
    // A place that was never added reports nothing.
    EXPECT_FALSE(set.Reported(7));
}

}  // namespace
