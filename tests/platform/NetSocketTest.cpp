#include "platform/NetSocket.h"

#include "support/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <string>

namespace {

bool IsNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

struct CheckCase {
    int result;
    int err;
    const char* operation;
    const char* output;
    int lastError;
};

TEST(NetSocketCheckResult, ReportsFailuresInOneForm)
{
    const CheckCase cases[] = {
        {5, EINVAL, "send", "", 0},  // no failure: errno is not even looked at
        {-1, EINVAL, "bind", "socket error (bind) 10022: EINVAL\n", EINVAL},
        {-1, ENOENT, "bind", "socket error (bind) 2\n", ENOENT},  // code without a name
        {-1, EINVAL, nullptr, "socket error (?) 10022: EINVAL\n", EINVAL},
        {-1, EAGAIN, "recv", "socket error (recv) 10035: EWOULDBLOCK\n", EAGAIN},
        {-1, EAGAIN, "select", "socket error (select) 10035: EWOULDBLOCK\n", EAGAIN},
        {-1, EINPROGRESS, "connect", "", 0},  // a non-blocking connect under way
        {-1, EAGAIN, "connect", "", 0},
        {-1, EAGAIN, "accept", "", 0},  // nothing pending on a non-blocking listener
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation ? c.operation : "(null)") + " errno " + std::to_string(c.err));
        NetSocket endpoint;
        ConsoleCapture console;
        errno = c.err;
        EXPECT_EQ(endpoint.CheckResult(c.result, c.operation), c.result);
        EXPECT_EQ(console.Stop(), c.output);
        EXPECT_EQ(endpoint.LastError(), c.lastError);
        if (c.result == -1) {
            EXPECT_EQ(errno, 0);  // the system value is reset after it was read
        }
    }
}

TEST(NetSocketCheckResult, ConnectionResetClosesTheSocket)
{
    for (int err : {ECONNRESET, EPIPE}) {
        SCOPED_TRACE(err);
        NetSocket endpoint;
        ASSERT_TRUE(endpoint.Create());
        ConsoleCapture console;
        errno = err;
        EXPECT_EQ(endpoint.CheckResult(-1, "recv"), -1);
        EXPECT_EQ(console.Stop(), "socket error (recv) 10054: ECONNRESET\n");
        EXPECT_FALSE(endpoint.IsOpenSocket());
        EXPECT_EQ(endpoint.Handle(), -1);
        EXPECT_EQ(endpoint.LastError(), err);
        EXPECT_TRUE(endpoint.Create());  // a new socket replaces the dropped one
    }
}

TEST(NetSocket, CreateAppliesNonBlockingMode)
{
    NetSocket endpoint;
    EXPECT_EQ(endpoint.Mode(), SocketMode::nonBlocking);
    ASSERT_TRUE(endpoint.Create());
    EXPECT_TRUE(IsNonBlocking(endpoint.Handle()));
    EXPECT_TRUE(endpoint.Create());  // already open: keeps its socket
}

TEST(NetSocket, BlockingModeTakesEffectWithTheNextSocket)
{
    NetSocket endpoint;
    ASSERT_TRUE(endpoint.Create());
    endpoint.SetMode(SocketMode::blocking);
    EXPECT_EQ(endpoint.Mode(), SocketMode::blocking);
    EXPECT_TRUE(IsNonBlocking(endpoint.Handle()));
    endpoint.Close();
    ASSERT_TRUE(endpoint.Create());
    EXPECT_FALSE(IsNonBlocking(endpoint.Handle()));
    endpoint.SetMode(SocketMode::nonBlocking);  // switching to non-blocking acts at once
    EXPECT_TRUE(IsNonBlocking(endpoint.Handle()));
}

TEST(NetSocket, ChangingTheRemoteEndClosesTheSocket)
{
    NetSocket endpoint;
    ASSERT_TRUE(endpoint.Create());
    endpoint.SetRemotePort(0);  // unchanged
    endpoint.SetRemoteHost("");
    endpoint.SetRemoteHost(nullptr);
    EXPECT_TRUE(endpoint.IsOpenSocket());

    endpoint.SetRemotePort(5524);
    EXPECT_FALSE(endpoint.IsOpenSocket());
    EXPECT_EQ(endpoint.RemotePort(), 5524);

    ASSERT_TRUE(endpoint.Create());
    endpoint.SetRemoteHost(std::string(255, 'h').c_str());  // too long: ignored
    EXPECT_TRUE(endpoint.IsOpenSocket());
    EXPECT_STREQ(endpoint.RemoteHost(), "");
    std::string longest(254, 'h');
    endpoint.SetRemoteHost(longest.c_str());
    EXPECT_FALSE(endpoint.IsOpenSocket());
    EXPECT_EQ(endpoint.RemoteHost(), longest);

    ASSERT_TRUE(endpoint.Create());
    endpoint.SetLocalPort(8071);
    EXPECT_FALSE(endpoint.IsOpenSocket());
    EXPECT_EQ(endpoint.GetLocalPort(), 8071);
}

TEST(NetSocket, RemoteAddressOfAnAcceptedPeer)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(4711);
    inet_pton(AF_INET, "192.168.1.20", &peer.sin_addr);
    NetSocket endpoint;
    EXPECT_TRUE(endpoint.SetRemoteAddress(peer));
    EXPECT_STREQ(endpoint.RemoteHost(), "192.168.1.20");
    EXPECT_EQ(endpoint.RemotePort(), 4711);
}

TEST(NetSocket, ClosedSocketNeitherWaitsNorTransfers)
{
    NetSocket endpoint;
    bool readable = true;
    bool writable = true;
    EXPECT_FALSE(endpoint.Wait(&readable, &writable, nullptr, 10));
    EXPECT_TRUE(readable);  // left untouched
    EXPECT_TRUE(writable);
    char byte = 0;
    EXPECT_EQ(endpoint.Receive(&byte, 1, 0, 10), 0);
    EXPECT_EQ(endpoint.Send(&byte, 1, 0, 10), 0);
    EXPECT_FALSE(endpoint.Bind());
}

}  // namespace
