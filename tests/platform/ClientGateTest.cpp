#include "platform/ClientGate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "LoopbackPeer.h"
#include "support/ConsoleCapture.h"

namespace {

// The console line limiter is the process's: every case refuses addresses
// of its own, so no case meets another's count.
AddressRange Range(const char* text)
{
    AddressRange range;
    EXPECT_TRUE(ParseAddressRange(text, range)) << text;
    return range;
}

struct AdmitCase {
    const char* name;
    const char* kind;
    std::vector<const char*> allowed;
    int maxClients;
    const char* address;
    int served;
    ClientGate::Verdict verdict;
    const char* line;  // printed for it, "" for none
};

class ClientGateAdmitTest : public testing::TestWithParam<AdmitCase> {};

void PrintTo(const AdmitCase& c, std::ostream* os)
{
    *os << c.name;
}

// The decision for an address alone, as a server with its own accept asks it.
TEST_P(ClientGateAdmitTest, DecidesForTheAddressAndTellsTheRefusal)
{
    const AdmitCase& c = GetParam();
    std::vector<AddressRange> ranges;
    for (const char* text : c.allowed)
        ranges.push_back(Range(text));
    ClientGate gate(ClientGateSettings{c.kind, ranges, c.maxClients});
    ConsoleCapture console;
    EXPECT_EQ(gate.Admit(c.address, c.served), c.verdict);
    EXPECT_EQ(console.Stop(), c.line);
}

using Verdict = ClientGate::Verdict;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientGateAdmitTest,
    testing::Values(AdmitCase{"InTheRangeWithRoom", "", {"10.1.0.0/16"}, 2, "10.1.2.3", 1, Verdict::admitted, ""},
                    AdmitCase{"OutsideTheRanges",
                              "",
                              {"10.1.0.0/16", "10.9.0.0/16"},
                              2,
                              "10.2.0.1",
                              0,
                              Verdict::notAllowed,
                              "client 10.2.0.1 refused: address not allowed\n"},
                    AdmitCase{"InTheRangeButFull",
                              "",
                              {"10.1.0.0/16"},
                              2,
                              "10.1.0.7",
                              2,
                              Verdict::full,
                              "client 10.1.0.7 refused: 2 clients are served already\n"},
                    AdmitCase{"NoRangesAdmitEveryone", "monitor ", {}, 1, "10.3.0.1", 0, Verdict::admitted, ""},
                    AdmitCase{"MonitorFull",
                              "monitor ",
                              {},
                              1,
                              "10.3.0.2",
                              1,
                              Verdict::full,
                              "monitor client 10.3.0.2 refused: 1 clients are served already\n"},
                    AdmitCase{"MonitorOutsideTheRange",
                              "monitor ",
                              {"10.4.0.0/24"},
                              8,
                              "10.4.1.1",
                              0,
                              Verdict::notAllowed,
                              "monitor client 10.4.1.1 refused: address not allowed\n"},
                    // Outside the range takes precedence: the count is not its reason.
                    AdmitCase{"OutsideAndFull",
                              "",
                              {"10.6.0.0/16"},
                              1,
                              "10.7.0.1",
                              5,
                              Verdict::notAllowed,
                              "client 10.7.0.1 refused: address not allowed\n"},
                    AdmitCase{"NoAddressIsInNoRange",
                              "",
                              {"0.0.0.0/0"},
                              1,
                              "peer",
                              0,
                              Verdict::notAllowed,
                              "client peer refused: address not allowed\n"}),
    [](const testing::TestParamInfo<AdmitCase>& test) { return std::string(test.param.name); });

// A peer that reconnects in a loop gets one line per window; the telegram
// server's and the monitor's lines are counted apart.
TEST(ClientGate, RepeatedRefusalsOfOneAddressPrintOnce)
{
    ClientGate telegram(ClientGateSettings{"", {Range("10.8.0.0/16")}, 1});
    ClientGate monitor(ClientGateSettings{"monitor ", {Range("10.8.0.0/16")}, 1});
    ConsoleCapture console;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(telegram.Admit("192.0.2.80", 0), Verdict::notAllowed);
        EXPECT_EQ(monitor.Admit("192.0.2.80", 0), Verdict::notAllowed);
        EXPECT_EQ(telegram.Admit("10.8.0.80", 1), Verdict::full);
    }
    EXPECT_EQ(console.Stop(),
              "client 192.0.2.80 refused: address not allowed\n"
              "monitor client 192.0.2.80 refused: address not allowed\n"
              "client 10.8.0.80 refused: 1 clients are served already\n");
}

// A connection to the loopback port, from the loopback address from.
PeerSocket ConnectTo(uint16_t port, const char* from = "127.0.0.1")
{
    PeerSocket peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in source = LoopbackAddress(0);
    inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(bind(peer.Get(), reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    sockaddr_in target = LoopbackAddress(port);
    EXPECT_EQ(connect(peer.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    return peer;
}

// The peer's end of a refused connection: the stream ends at once.
bool Ended(const PeerSocket& peer)
{
    return peer.Readable(5000) && peer.ReadUpTo(1).empty();
}

TEST(ClientGate, AcceptsAdmitsAndClosesTheRefused)
{
    TcpSocket listener;
    const char* call = "";
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 5, call).IsOk());
    ClientGate gate(ClientGateSettings{"", {Range("127.0.0.0/8")}, 1});
    int served = 0;
    int asked = 0;
    const auto count = [&] {
        ++asked;
        return served;
    };
    ClientGate::Admitted taken;
    EXPECT_EQ(gate.AcceptOne(listener, count, taken), ClientGate::Step::none) << "nothing pending";

    PeerSocket first = ConnectTo(listener.LocalPort());
    ASSERT_EQ(TcpSocket::WaitReadable(listener.Handle(), nullptr, 5000), WaitResult::ready);
    ASSERT_EQ(gate.AcceptOne(listener, count, taken), ClientGate::Step::admitted);
    EXPECT_EQ(taken.address, "127.0.0.1");
    TcpSocket session;
    session.Adopt(taken.handle);
    EXPECT_EQ(session.PeerPort(), PortOf(first.Get()));
    served = 1;

    ConsoleCapture console;
    PeerSocket second = ConnectTo(listener.LocalPort(), "127.0.0.41");
    ASSERT_EQ(TcpSocket::WaitReadable(listener.Handle(), nullptr, 5000), WaitResult::ready);
    EXPECT_EQ(gate.AcceptOne(listener, count, taken), ClientGate::Step::refused);
    EXPECT_EQ(taken.handle, -1);
    EXPECT_TRUE(Ended(second));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(console.Stop(), "client 127.0.0.41 refused: 1 clients are served already\n");

    // A peer outside the ranges costs its server no count.
    ClientGate narrow(ClientGateSettings{"", {Range("10.0.0.0/8")}, 1});
    PeerSocket outside = ConnectTo(listener.LocalPort());
    ASSERT_EQ(TcpSocket::WaitReadable(listener.Handle(), nullptr, 5000), WaitResult::ready);
    EXPECT_EQ(narrow.AcceptOne(listener, count, taken), ClientGate::Step::refused);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(Ended(outside));
}

// Out of descriptors the connection waits in the backlog and the listening
// socket rests; the spell is told once at its start and once at its end.
TEST(ClientGate, OutOfDescriptorsRestsAndTellsTheSpellOnce)
{
    TcpSocket listener;
    const char* call = "";
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 5, call).IsOk());
    PeerSocket peer = ConnectTo(listener.LocalPort());
    ASSERT_EQ(TcpSocket::WaitReadable(listener.Handle(), nullptr, 5000), WaitResult::ready);
    ClientGate gate(ClientGateSettings{"monitor ", {}, 8});
    const auto none = [] { return 0; };
    ClientGate::Admitted taken;

    ConsoleCapture console;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The lowest free descriptor becomes the limit: no new one can be had.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_NE(lowestFree, -1);
    close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const ClientGate::Step first = gate.AcceptOne(listener, none, taken);
    const int rest = gate.RestMs();
    const ClientGate::Step second = gate.AcceptOne(listener, none, taken);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(first, ClientGate::Step::resting);
    EXPECT_EQ(second, ClientGate::Step::resting);
    EXPECT_GT(rest, 0);
    EXPECT_LE(rest, ClientGate::exhaustedRest.count() + 1);
    EXPECT_GT(gate.RestUntil(), ClientGate::Clock::now() - ClientGate::exhaustedRest);

    ASSERT_EQ(gate.AcceptOne(listener, none, taken), ClientGate::Step::admitted) << "the connection waited";
    TcpSocket session;
    session.Adopt(taken.handle);
    EXPECT_EQ(session.PeerPort(), PortOf(peer.Get()));
    EXPECT_EQ(gate.RestMs(), 0);
    EXPECT_EQ(console.Stop(),
              "socket error (accept) 10024: EMFILE: new monitor clients wait until descriptors are free\n"
              "accepting monitor clients again (2 tries failed for want of descriptors)\n");
}

}  // namespace
