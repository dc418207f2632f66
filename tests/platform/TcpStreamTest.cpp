#include "platform/TcpStream.h"

#include "LoopbackPeer.h"
#include "support/ConsoleCapture.h"
#include "support/WaitUntil.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

bool NoDelayOn(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

bool IsNonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A TcpStream connected to a plain socket on the other end.
class TcpStreamLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        uint16_t port = 0;
        listener = BoundLoopbackSocket(true, &port);
        ASSERT_NE(listener.Get(), -1);
        client.SetRemoteHost("127.0.0.1");
        client.SetRemotePort(port);
        ASSERT_TRUE(client.Connect(2000));
        peer = AcceptPeer(listener);
        ASSERT_NE(peer.Get(), -1);
    }

    PeerSocket listener;
    TcpStream client;
    PeerSocket peer;
};

TEST_F(TcpStreamLoopback, ConnectedSocketSendsWithoutDelayAndDisconnectEndsTheStream)
{
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(NoDelayOn(client.Handle()));
    EXPECT_TRUE(IsNonBlocking(client.Handle()));
    EXPECT_TRUE(client.Connect(2000));  // already connected: nothing changes

    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsOpenSocket());
    ASSERT_TRUE(peer.Readable(5000));
    char byte;
    EXPECT_EQ(recv(peer.Get(), &byte, 1, 0), 0);  // orderly end of stream
}

TEST_F(TcpStreamLoopback, ReadBufferCollectsPiecesAndEndsWithZeroByte)
{
    std::thread sender([this] {
        peer.SendAll("ABCDE");
        // The second piece follows once the client has taken the first (it
        // left the peer's send queue and the client's receive queue is empty),
        // so the read must gather two pieces.
        WaitUntil([this] {
            int unsent = -1;
            int unread = -1;
            return ioctl(peer.Get(), SIOCOUTQ, &unsent) == 0 && unsent == 0 &&
                   ioctl(client.Handle(), FIONREAD, &unread) == 0 && unread == 0;
        });
        peer.SendAll("FGHIJKL");
    });
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(client.ReadBuffer(buffer, 12));
    sender.join();
    EXPECT_EQ(std::string(buffer, 12), "ABCDEFGHIJKL");
    EXPECT_EQ(buffer[12], '\0');
    EXPECT_EQ(buffer[13], 'x');
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(TcpStreamLoopback, ReadTimeOutIsReportedWithErrorZero)
{
    ASSERT_TRUE(peer.SendAll("ABCDE"));
    client.SetReadTimeout(200);
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    ConsoleCapture console;
    EXPECT_FALSE(client.ReadBuffer(buffer, 12));
    EXPECT_EQ(console.Stop(), "ReadBuffer error 0x0 (bytes to read 7 of 12; timeout: 200)\n");
    EXPECT_STREQ(buffer, "ABCDE");
    EXPECT_TRUE(client.IsConnected());  // a quiet peer is no broken connection
    EXPECT_TRUE(client.IsOpenSocket());
}

TEST_F(TcpStreamLoopback, ReceiveWithoutTimeOutDoesNotWait)
{
    char buffer[4];
    ConsoleCapture console;
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, 0, 0), -1);
    EXPECT_EQ(console.Stop(), "socket error (recv) 10035: EWOULDBLOCK\n");
    EXPECT_EQ(client.LastError(), EAGAIN);
    EXPECT_TRUE(client.IsOpenSocket());
}

TEST_F(TcpStreamLoopback, SendBufferDeliversALargeBlockWhole)
{
    std::string block(25000, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] { received = peer.ReadUpTo(block.size()); });
    EXPECT_TRUE(client.SendBuffer(block.data(), static_cast<int>(block.size()), 2000));
    reader.join();
    EXPECT_TRUE(received == block) << "received " << received.size() << " of " << block.size() << " bytes";
}

TEST_F(TcpStreamLoopback, SendBufferWithNothingToSendSucceeds)
{
    ConsoleCapture console;
    EXPECT_TRUE(client.SendBuffer("ignored", 0, 100));
    EXPECT_TRUE(client.SendBuffer(nullptr, 5, 100));
    EXPECT_EQ(console.Stop(), "");
    EXPECT_FALSE(peer.Readable(50));
}

TEST_F(TcpStreamLoopback, SendToAPeerThatHasGoneClosesTheSocketAndKeepsTheProcess)
{
    peer.Reset();
    ConsoleCapture console;
    bool sent = true;
    WaitUntil(
        [&] {
            sent = client.SendBuffer("ping", 4, 100);
            return !sent;
        },
        5000, 10);
    std::string output = console.Stop();
    EXPECT_FALSE(sent);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsOpenSocket());
    EXPECT_NE(output.find("socket error (send) 10054: ECONNRESET\n"), std::string::npos) << output;
    EXPECT_NE(output.find("SendBuffer error 0x2746 (bytes to send 4 of 4; timeout: 100)\n"), std::string::npos)
        << output;
}

TEST(TcpStream, ConnectToARefusedPortFails)
{
    uint16_t port = 0;
    PeerSocket reserved = BoundLoopbackSocket(false, &port);  // bound, not listening
    ASSERT_NE(reserved.Get(), -1);
    TcpStream client;
    client.SetRemoteHost("127.0.0.1");
    client.SetRemotePort(port);
    ConsoleCapture console;
    EXPECT_FALSE(client.Connect(2000));
    EXPECT_EQ(console.Stop(), "socket error (connect) 10061: ECONNREFUSED\nconnect error 0x274d\n");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsOpenSocket());
}

// The path a TCP server takes: listen, accept and hand the socket to a client object.
TEST(TcpStream, AdoptedAcceptedSocketServesTheConnection)
{
    NetSocket server;
    ASSERT_TRUE(server.Create());
    ASSERT_TRUE(server.Bind());  // all interfaces, any free port
    ASSERT_TRUE(server.ListenSocket(5));
    uint16_t port = PortOf(server.Handle());

    sockaddr_in peerAddress{};
    ConsoleCapture console;
    EXPECT_EQ(server.AcceptSocket(&peerAddress), -1);  // nothing pending: silent
    EXPECT_EQ(console.Stop(), "");
    EXPECT_EQ(server.LastError(), 0);

    PeerSocket remote(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = LoopbackAddress(port);
    ASSERT_EQ(connect(remote.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);

    bool readable = false;
    ASSERT_TRUE(server.Wait(&readable, nullptr, nullptr, 5000));
    ASSERT_TRUE(readable);
    int accepted = server.AcceptSocket(&peerAddress);
    ASSERT_NE(accepted, -1);

    TcpStream session;
    session.AdoptSocket(accepted, AF_INET, 0, 0);
    session.SetConnected(true);
    EXPECT_TRUE(session.SetRemoteAddress(peerAddress));
    EXPECT_STREQ(session.RemoteHost(), "127.0.0.1");
    EXPECT_EQ(session.RemotePort(), PortOf(remote.Get()));
    EXPECT_TRUE(session.IsOpenSocket());
    EXPECT_TRUE(NoDelayOn(accepted));
    EXPECT_TRUE(IsNonBlocking(accepted));

    EXPECT_TRUE(session.SendBuffer("hello\n", 6, 100));
    EXPECT_EQ(remote.ReadUpTo(6), "hello\n");
    ASSERT_TRUE(remote.SendAll("0d0003"));
    char buffer[7];
    EXPECT_TRUE(session.ReadBuffer(buffer, 6));
    EXPECT_STREQ(buffer, "0d0003");
}

}  // namespace
