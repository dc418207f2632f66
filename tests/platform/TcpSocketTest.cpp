#include "platform/TcpSocket.h"

#include "LoopbackPeer.h"
#include "platform/SocketErrors.h"
#include "platform/WakeEvent.h"
#include "support/ConsoleCapture.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Closes the peer's end with a reset instead of an orderly end.
void ResetPeer(PeerSocket& peer)
{
    const linger abort{1, 0};
    setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    peer.Reset();
}

Status Failure(StatusCode code, int err)
{
    return code == StatusCode::ok ? Status::Ok() : Status::Failure(code, "", err);
}

// The lines that report a failed socket call, in the classic numbering.
TEST(SocketFailureReport, ReportsFailuresInOneForm)
{
    const struct {
        StatusCode code;
        int err;
        const char* operation;
        const char* output;
    } cases[] = {
        {StatusCode::ok, 0, "send", ""},  // no failure, no line
        {StatusCode::ioError, EINVAL, "bind", "socket error (bind) 10022: EINVAL\n"},
        {StatusCode::ioError, ENOENT, "bind", "socket error (bind) 2\n"},  // code without a name
        {StatusCode::ioError, EINVAL, nullptr, "socket error (?) 10022: EINVAL\n"},
        {StatusCode::wouldBlock, EAGAIN, "recv", "socket error (recv) 10035: EWOULDBLOCK\n"},
        {StatusCode::ioError, EAGAIN, "select", "socket error (select) 10035: EWOULDBLOCK\n"},
        {StatusCode::ended, ECONNRESET, "recv", "socket error (recv) 10054: ECONNRESET\n"},
        {StatusCode::ended, EPIPE, "send", "socket error (send) 10054: ECONNRESET\n"},  // a send to a peer gone
        {StatusCode::ioError, ENOTCONN, "shutdown", "socket error (shutdown) 10057: ENOTCONN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation ? c.operation : "(null)") + " errno " + std::to_string(c.err));
        ConsoleCapture console;
        ReportSocketFailure(Failure(c.code, c.err), c.operation);
        EXPECT_EQ(console.Stop(), c.output);
    }
}

// A client can make these lines come at will: per client address the first
// one prints, a repeat within the window does not.
TEST(SocketFailureReport, LinesAboutAClientAreLimitedPerAddress)
{
    const Status reset = Failure(StatusCode::ended, ECONNRESET);
    ConsoleCapture console;
    ReportSocketFailure(reset, "recv", "192.0.2.71");
    ReportSocketFailure(reset, "recv", "192.0.2.71");
    ReportSocketFailure(reset, "recv", "192.0.2.72");
    ReportSocketFailure(reset, "send", "192.0.2.71");
    ReportSocketFailure(reset, "recv");  // not about a client: never limited
    ReportSocketFailure(reset, "recv");
    EXPECT_EQ(console.Stop(),
              "socket error (recv) 10054: ECONNRESET\n"
              "socket error (recv) 10054: ECONNRESET\n"
              "socket error (send) 10054: ECONNRESET\n"
              "socket error (recv) 10054: ECONNRESET\n"
              "socket error (recv) 10054: ECONNRESET\n");
}

TEST(SocketFailureReport, ConnectAndTransferLines)
{
    const struct {
        const char* what;
        std::function<void()> report;
        const char* output;
    } cases[] = {
        {"refused", [] { ReportConnectFailure(Failure(StatusCode::refused, ECONNREFUSED)); },
         "socket error (connect) 10061: ECONNREFUSED\nconnect error 0x274d\n"},
        {"unreachable", [] { ReportConnectFailure(Failure(StatusCode::unreachable, ENETUNREACH)); },
         "socket error (connect) 10051: ENETUNREACH\nconnect error 0x2743\n"},
        // No call failed: the time ran out.
        {"timed out", [] { ReportConnectFailure(Failure(StatusCode::timedOut, ETIMEDOUT)); }, "connect error 0x0\n"},
        // Not even a socket: no connect was tried.
        {"no socket", [] { ReportConnectFailure(Failure(StatusCode::ioError, EMFILE)); },
         "socket error (socket) 10024: EMFILE\n"},
        {"send reset", [] { ReportSendFailure(Failure(StatusCode::ended, EPIPE), 4, 4, 100); },
         "SendBuffer error 0x2746 (bytes to send 4 of 4; timeout: 100)\n"},
        {"send timed out", [] { ReportSendFailure(Failure(StatusCode::timedOut, 0), 3, 10, 1000); },
         "SendBuffer error 0x0 (bytes to send 3 of 10; timeout: 1000)\n"},
        {"read timed out", [] { ReportReadFailure(Failure(StatusCode::timedOut, 0), 7, 12, 200); },
         "ReadBuffer error 0x0 (bytes to read 7 of 12; timeout: 200)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture console;
        c.report();
        EXPECT_EQ(console.Stop(), c.output);
    }
}

// A connect's status against a real loopback port: Ok where something
// listens, refused with the system's words where nothing does.
TEST(TcpSocket, ConnectTellsWhatTheAddressAnswered)
{
    const struct {
        const char* what;
        bool listening;
        StatusCode code;
        int systemError;
        std::string text;
        std::string report;
    } cases[] = {
        {"listening", true, StatusCode::ok, 0, "", ""},
        {"nothing listens", false, StatusCode::refused, ECONNREFUSED, "Connection refused",
         "socket error (connect) 10061: ECONNREFUSED\nconnect error 0x274d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t port = 0;
        const PeerSocket peer = BoundLoopbackSocket(c.listening, &port);  // bound, maybe not listening
        ASSERT_NE(peer.Get(), -1);
        TcpSocket connection;
        ConsoleCapture console;
        const Status status = connection.Connect("127.0.0.1", port, 5000);
        EXPECT_EQ(console.Text(), "") << "the socket prints nothing";
        ReportConnectFailure(status);
        EXPECT_EQ(console.Stop(), c.report);
        EXPECT_EQ(status.IsOk(), c.code == StatusCode::ok);
        EXPECT_EQ(status.Code(), c.code);
        EXPECT_EQ(status.SystemError(), c.systemError);
        EXPECT_EQ(status.Text(), c.text);
        EXPECT_EQ(connection.IsOpen(), c.code == StatusCode::ok);
        EXPECT_EQ(connection.Handle() != -1, c.code == StatusCode::ok);
    }
}

// A TcpSocket connected to a plain socket on the other end.
class TcpSocketLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        listener = BoundLoopbackSocket(true, &port);
        ASSERT_NE(listener.Get(), -1);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000).IsOk());
        peer = AcceptPeer(listener);
        ASSERT_NE(peer.Get(), -1);
    }

    uint16_t port = 0;
    PeerSocket listener;
    TcpSocket client;
    PeerSocket peer;
};

TEST_F(TcpSocketLoopback, ConnectedSocketSendsWithoutDelayAndShutdownEndsTheStream)
{
    EXPECT_TRUE(client.IsOpen());
    EXPECT_TRUE(NoDelayOn(client.Handle()));
    EXPECT_TRUE(IsNonBlocking(client.Handle()));
    EXPECT_EQ(client.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(client.PeerPort(), port);
    EXPECT_EQ(client.LocalAddress(), "127.0.0.1");
    EXPECT_EQ(client.LocalPort(), PortOf(client.Handle()));
    EXPECT_FALSE(client.HasEndedOrStray());

    EXPECT_TRUE(client.Shutdown().IsOk());
    EXPECT_TRUE(client.IsOpen()) << "the descriptor stays until Close";
    ASSERT_TRUE(peer.Readable(5000));
    char byte;
    EXPECT_EQ(recv(peer.Get(), &byte, 1, 0), 0);  // orderly end of stream
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.Handle(), -1);
    EXPECT_EQ(client.PeerAddress(), "");
}

TEST_F(TcpSocketLoopback, ConnectAgainEndsTheConnectionHeld)
{
    uint16_t otherPort = 0;
    PeerSocket other = BoundLoopbackSocket(true, &otherPort);
    ASSERT_NE(other.Get(), -1);
    ASSERT_TRUE(client.Connect("127.0.0.1", otherPort, 2000).IsOk());
    EXPECT_EQ(client.PeerPort(), otherPort);
    ASSERT_TRUE(peer.Readable(5000));
    char byte;
    EXPECT_EQ(recv(peer.Get(), &byte, 1, 0), 0) << "the first connection has ended";
    PeerSocket otherPeer = AcceptPeer(other);
    ASSERT_NE(otherPeer.Get(), -1);
    ASSERT_TRUE(client.SendAll("x", 1, 1000).IsOk());
    EXPECT_EQ(otherPeer.ReadUpTo(1), "x");
}

TEST_F(TcpSocketLoopback, ReceiveTakesWhatHasArrivedThenWaitsForMore)
{
    ASSERT_TRUE(peer.SendAll("ABCDE"));
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    size_t received = 0;
    // The first piece comes as it is: the receive does not wait for more.
    ASSERT_TRUE(WaitUntil([&] {
        int unread = 0;
        return ioctl(client.Handle(), FIONREAD, &unread) == 0 && unread == 5;
    }));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(client.Receive(buffer, 12, received, 60000).IsOk());
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_EQ(std::string(buffer, received), "ABCDE");
    EXPECT_EQ(buffer[5], 'x') << "nothing beyond what came is touched";

    // The second piece comes while the receive may already wait for it.
    std::thread sender([this] { peer.SendAll("FGHIJKL"); });
    const Status second = client.Receive(buffer + 5, 7, received, 60000);
    sender.join();
    ASSERT_TRUE(second.IsOk());
    EXPECT_EQ(std::string(buffer, 5 + received), "ABCDEFGHIJKL");
    EXPECT_TRUE(client.IsOpen());
}

TEST_F(TcpSocketLoopback, ReceiveTimeOutCarriesNoErrorAndKeepsTheConnection)
{
    ASSERT_TRUE(peer.SendAll("ABCDE"));
    char buffer[16];
    size_t received = 0;
    ASSERT_TRUE(client.Receive(buffer, 12, received, 2000).IsOk());
    ASSERT_EQ(received, 5u);
    const Clock::time_point start = Clock::now();
    const Status quiet = client.Receive(buffer, 7, received, 200);
    EXPECT_GE(MsSince(start), 150);
    EXPECT_EQ(quiet.Code(), StatusCode::timedOut);
    EXPECT_EQ(quiet.SystemError(), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(client.IsOpen()) << "a quiet peer is no broken connection";
    ConsoleCapture console;
    ReportReadFailure(quiet, 7, 12, 200);
    EXPECT_EQ(console.Stop(), "ReadBuffer error 0x0 (bytes to read 7 of 12; timeout: 200)\n");
}

TEST_F(TcpSocketLoopback, ReceiveWithoutTimeOutDoesNotWait)
{
    char buffer[4];
    size_t received = 0;
    const Status got = client.Receive(buffer, sizeof buffer, received, 0);
    EXPECT_EQ(got.Code(), StatusCode::wouldBlock);
    EXPECT_EQ(got.SystemError(), EAGAIN);
    EXPECT_TRUE(client.IsOpen());
    ConsoleCapture console;
    ReportSocketFailure(got, "recv");
    EXPECT_EQ(console.Stop(), "socket error (recv) 10035: EWOULDBLOCK\n");
}

TEST_F(TcpSocketLoopback, PeerClosingEndsTheStreamAndStrayBytesShow)
{
    ASSERT_TRUE(peer.SendAll("?"));
    ASSERT_TRUE(WaitUntil([&] { return client.HasEndedOrStray(); })) << "bytes nobody asked for";
    char buffer[4];
    size_t received = 0;
    ASSERT_TRUE(client.Receive(buffer, sizeof buffer, received, 2000).IsOk());
    EXPECT_FALSE(client.HasEndedOrStray());
    peer.Reset();
    const Status ended = client.Receive(buffer, sizeof buffer, received, 5000);
    EXPECT_EQ(ended.Code(), StatusCode::ended);
    EXPECT_EQ(ended.SystemError(), 0) << "an orderly end is no failed call";
    EXPECT_TRUE(client.HasEndedOrStray());
    EXPECT_TRUE(client.IsOpen()) << "the owner closes after an orderly end";
}

TEST_F(TcpSocketLoopback, ResetClosesTheSocketAndStaysTheReason)
{
    ResetPeer(peer);
    char buffer[4];
    size_t received = 0;
    const Status reset = client.Receive(buffer, sizeof buffer, received, 5000);
    EXPECT_EQ(reset.Code(), StatusCode::ended);
    EXPECT_EQ(reset.SystemError(), ECONNRESET);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.Handle(), -1);
    // Later calls find no socket, and the reset is still the reason.
    EXPECT_EQ(client.Receive(buffer, sizeof buffer, received, 5000).SystemError(), ECONNRESET);
    const Status send = client.SendAll("ping", 4, 100);
    EXPECT_EQ(send.Code(), StatusCode::ended);
    EXPECT_EQ(send.SystemError(), ECONNRESET);
    // A new connection replaces the dropped one, and its own reason is none.
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 2000).IsOk());
    client.Close();
    EXPECT_EQ(client.SendAll("ping", 4, 100).SystemError(), 0);
}

// A session's descriptor is looked at by the accept thread under the
// session list's lock; the session lets go of it under the same lock. A
// reset seen meanwhile must not free the number behind both their backs.
TEST_F(TcpSocketLoopback, ResetKeepsTheDescriptorTakenUntilTheOwnerCloses)
{
    const int handle = client.Handle();
    ASSERT_NE(handle, -1);
    ResetPeer(peer);
    char buffer[4];
    size_t received = 0;
    ASSERT_EQ(client.Receive(buffer, sizeof buffer, received, 5000).SystemError(), ECONNRESET);
    EXPECT_EQ(client.Handle(), -1);
    EXPECT_NE(fcntl(handle, F_GETFD), -1) << "the reset freed the descriptor before its owner closed the socket";
    client.Close();
    errno = 0;
    EXPECT_EQ(fcntl(handle, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(TcpSocketLoopback, SendAllDeliversALargeBlockWhole)
{
    std::string block(25000, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] { received = peer.ReadUpTo(block.size()); });
    size_t sent = 0;
    EXPECT_TRUE(client.SendAll(block.data(), block.size(), 2000, &sent).IsOk());
    reader.join();
    EXPECT_EQ(sent, block.size());
    EXPECT_TRUE(received == block) << "received " << received.size() << " of " << block.size() << " bytes";
}

TEST_F(TcpSocketLoopback, SendAllWithNothingToSendSucceeds)
{
    EXPECT_TRUE(client.SendAll("ignored", 0, 100).IsOk());
    EXPECT_TRUE(client.SendAll(nullptr, 5, 100).IsOk());
    EXPECT_FALSE(peer.Readable(50));
}

TEST_F(TcpSocketLoopback, SendToAFullPeerTimesOutAndKeepsTheConnection)
{
    // The peer reads nothing: the block fills both ends' buffers.
    const std::string block(64 * 1024 * 1024, 'z');
    size_t sent = 0;
    const Status full = client.SendAll(block.data(), block.size(), 300, &sent);
    EXPECT_EQ(full.Code(), StatusCode::timedOut);
    EXPECT_EQ(full.SystemError(), 0);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, block.size());
    EXPECT_TRUE(client.IsOpen());
    ConsoleCapture console;
    ReportSendFailure(full, block.size() - sent, block.size(), 300);
    EXPECT_EQ(console.Stop(), "SendBuffer error 0x0 (bytes to send " + std::to_string(block.size() - sent) + " of " +
                                  std::to_string(block.size()) + "; timeout: 300)\n");
}

TEST_F(TcpSocketLoopback, SendToAPeerThatHasGoneClosesTheSocketAndKeepsTheProcess)
{
    peer.Reset();
    Status sent = Status::Ok();
    size_t count = 0;
    WaitUntil(
        [&] {
            sent = client.SendAll("ping", 4, 100, &count);
            return !sent.IsOk();
        },
        5000, 10);
    EXPECT_EQ(sent.Code(), StatusCode::ended);
    EXPECT_TRUE(sent.SystemError() == EPIPE || sent.SystemError() == ECONNRESET) << sent.SystemError();
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(client.IsOpen());
    ConsoleCapture console;
    ReportSocketFailure(sent, "send");
    ReportSendFailure(sent, 4 - count, 4, 100);
    EXPECT_EQ(console.Stop(),
              "socket error (send) 10054: ECONNRESET\n"
              "SendBuffer error 0x2746 (bytes to send 4 of 4; timeout: 100)\n");
}

TEST_F(TcpSocketLoopback, WakeEventEndsTheWait)
{
    WakeEvent wake;
    ASSERT_TRUE(wake.IsValid());
    TcpSocket woken(&wake);
    ASSERT_TRUE(woken.Connect("127.0.0.1", port, 2000).IsOk());
    PeerSocket other = AcceptPeer(listener);
    ASSERT_NE(other.Get(), -1);
    wake.Signal();
    char buffer[4];
    size_t received = 0;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(woken.Receive(buffer, sizeof buffer, received, 60000).Code(), StatusCode::woken);
    EXPECT_EQ(TcpSocket::WaitReadable(woken.Handle(), &wake, 60000), WaitResult::woken);
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_TRUE(woken.IsOpen()) << "a wake is no failure of the connection";
    wake.Clear();
    ASSERT_TRUE(other.SendAll("!"));
    ASSERT_TRUE(woken.Receive(buffer, sizeof buffer, received, 5000).IsOk());
    EXPECT_EQ(std::string(buffer, received), "!");
}

// The path a TCP server takes: listen, accept and hand the socket to a
// connection object.
TEST(TcpSocket, ListensAcceptsAndAdoptsTheConnection)
{
    TcpSocket server;
    const char* call = "?";
    ASSERT_TRUE(server.Listen("", 0, 5, call).IsOk());  // all interfaces, any free port
    const uint16_t port = server.LocalPort();
    EXPECT_NE(port, 0);
    EXPECT_EQ(port, PortOf(server.Handle()));
    EXPECT_EQ(server.LocalAddress(), "0.0.0.0");
    EXPECT_TRUE(IsNonBlocking(server.Handle()));

    int accepted = 0;
    sockaddr_in peerAddress{};
    const Status none = server.Accept(accepted, &peerAddress);
    EXPECT_EQ(none.Code(), StatusCode::wouldBlock) << "nothing pending is no failure to report";
    EXPECT_EQ(accepted, -1);

    PeerSocket remote(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = LoopbackAddress(port);
    ASSERT_EQ(connect(remote.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    ASSERT_EQ(TcpSocket::WaitReadable(server.Handle(), nullptr, 5000), WaitResult::ready);
    ASSERT_TRUE(server.Accept(accepted, &peerAddress).IsOk());
    ASSERT_NE(accepted, -1);

    TcpSocket session;
    session.Adopt(accepted, &peerAddress);
    EXPECT_EQ(session.PeerAddress(), "127.0.0.1");
    EXPECT_EQ(session.PeerPort(), PortOf(remote.Get()));
    EXPECT_EQ(session.LocalPort(), port);
    EXPECT_TRUE(session.IsOpen());
    EXPECT_TRUE(NoDelayOn(accepted));
    EXPECT_TRUE(IsNonBlocking(accepted));

    EXPECT_TRUE(session.SendAll("hello\n", 6, 100).IsOk());
    EXPECT_EQ(remote.ReadUpTo(6), "hello\n");
    ASSERT_TRUE(remote.SendAll("0d0003"));
    std::string got;
    char buffer[8];
    size_t received = 0;
    while (got.size() < 6 && session.Receive(buffer, sizeof buffer, received, 5000).IsOk())
        got.append(buffer, received);
    EXPECT_EQ(got, "0d0003");
}

TEST(TcpSocket, AdoptTellsThePeerAsAcceptToldIt)
{
    uint16_t port = 0;
    PeerSocket listener = BoundLoopbackSocket(true, &port);
    ASSERT_NE(listener.Get(), -1);
    PeerSocket remote(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = LoopbackAddress(port);
    ASSERT_EQ(connect(remote.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    PeerSocket accepted = AcceptPeer(listener);
    ASSERT_NE(accepted.Get(), -1);
    {
        // Without the address accept told, the system is asked.
        PeerSocket again(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(again.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
        PeerSocket asked = AcceptPeer(listener);
        ASSERT_NE(asked.Get(), -1);
        TcpSocket session;
        session.Adopt(dup(asked.Get()));
        EXPECT_EQ(session.PeerAddress(), "127.0.0.1");
        EXPECT_EQ(session.PeerPort(), PortOf(again.Get()));
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(4711);
    inet_pton(AF_INET, "192.168.1.20", &peer.sin_addr);
    TcpSocket session;
    session.Adopt(dup(accepted.Get()), &peer);
    EXPECT_EQ(session.PeerAddress(), "192.168.1.20");
    EXPECT_EQ(session.PeerPort(), 4711);
}

TEST(TcpSocket, ListenFailuresNameTheCall)
{
    uint16_t busyPort = 0;
    const PeerSocket busy = BoundLoopbackSocket(true, &busyPort);
    ASSERT_NE(busy.Get(), -1);
    const struct {
        const char* what;
        std::string address;
        uint16_t port;
        StatusCode code;
        const char* report;
    } cases[] = {
        // Taken exactly: a name is no address, and nothing widens it.
        {"a name", "localhost", 0, StatusCode::invalid, "socket error (bind) 10022: EINVAL\n"},
        {"a port in use", "127.0.0.1", busyPort, StatusCode::ioError, "socket error (bind) 10048: EADDRINUSE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TcpSocket server;
        const char* call = "";
        ConsoleCapture console;
        const Status status = server.Listen(c.address, c.port, 5, call);
        EXPECT_EQ(status.Code(), c.code);
        EXPECT_FALSE(server.IsOpen());
        EXPECT_STREQ(call, "bind");
        ReportSocketFailure(status, call);
        EXPECT_EQ(console.Stop(), c.report);
    }
    TcpSocket server;
    const char* call = "";
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, 5, call).IsOk());
    EXPECT_EQ(server.LocalAddress(), "127.0.0.1");
}

// Out of descriptors, a pending connection stays in the backlog and the
// accept says why, so that the caller can report it once and wait.
TEST(TcpSocket, AcceptWithoutDescriptorsLeavesTheConnectionWaiting)
{
    TcpSocket server;
    const char* call = "";
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, 5, call).IsOk());
    PeerSocket remote(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in target = LoopbackAddress(server.LocalPort());
    ASSERT_EQ(connect(remote.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    ASSERT_EQ(TcpSocket::WaitReadable(server.Handle(), nullptr, 5000), WaitResult::ready);

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The lowest free descriptor becomes the limit: no new one can be had.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(lowestFree, -1);
    close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int accepted = 0;
    const Status exhausted = server.Accept(accepted, nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(exhausted.Code(), StatusCode::noBuffers);
    EXPECT_EQ(exhausted.SystemError(), EMFILE);
    EXPECT_EQ(accepted, -1);

    ASSERT_TRUE(server.Accept(accepted, nullptr).IsOk()) << "the connection waited";
    TcpSocket session;
    session.Adopt(accepted);
    EXPECT_EQ(session.PeerPort(), PortOf(remote.Get()));
}

TEST(TcpSocket, ClosedSocketNeitherWaitsNorTransfers)
{
    TcpSocket closed;
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_EQ(closed.Handle(), -1);
    char byte = 0;
    size_t received = 1;
    const Clock::time_point start = Clock::now();
    const Status got = closed.Receive(&byte, 1, received, 30000);
    EXPECT_EQ(got.Code(), StatusCode::ended);
    EXPECT_EQ(got.SystemError(), 0);
    EXPECT_EQ(received, 0u);
    const Status sent = closed.SendAll(&byte, 1, 30000);
    EXPECT_EQ(sent.Code(), StatusCode::ended);
    EXPECT_EQ(sent.SystemError(), 0);
    EXPECT_LT(MsSince(start), 10000);
    EXPECT_FALSE(closed.Shutdown().IsOk());
    int accepted = 0;
    EXPECT_FALSE(closed.Accept(accepted, nullptr).IsOk());
    EXPECT_EQ(accepted, -1);
    EXPECT_TRUE(closed.HasEndedOrStray());
    EXPECT_EQ(closed.PeerAddress(), "");
    EXPECT_EQ(closed.LocalPort(), 0);
}

}  // namespace
