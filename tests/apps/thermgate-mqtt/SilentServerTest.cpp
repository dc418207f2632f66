// The bridge against a telegram server that takes connections and requests
// and never answers: a listening socket of the test's own.
#include "BridgeFixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/WaitUntil.h"

namespace {

const std::string base = "thermgate/t/";

// Listens on a free loopback port; every connection it takes stays open
// and unanswered until the end of the test.
class SilentServer {
public:
    SilentServer()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && listen(fd, 8) == 0)
            port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        for (int connection : connections)
            close(connection);
        if (fd >= 0)
            close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // Takes the next connection and reads its request (a line of the text
    // framing) within timeoutMs. The bridge sends each request after a
    // timed-out one on a new connection.
    bool TakeRequest(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, MsLeft(end)) != 1)
            return false;
        const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        connections.push_back(connection);
        std::string received;
        while (received.find('\n') == std::string::npos) {
            pollfd reading{connection, POLLIN, 0};
            char buffer[64];
            ssize_t got = 0;
            if (poll(&reading, 1, MsLeft(end)) != 1 || (got = read(connection, buffer, sizeof buffer)) <= 0)
                return false;
            received.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    // A connection waits to be taken (does not wait).
    bool ConnectionWaiting() const
    {
        pollfd waiting{fd, POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
    }

    uint16_t port = 0;

private:
    int fd = -1;
    std::vector<int> connections;
};

}  // namespace

// SIGTERM while a request waits for its reply (5 s in the bridge): the
// program ends at once, before that wait would have ended, so that the
// request is followed by nothing: no line of its failure, no request after
// it (the identification query is followed by the controllers' software
// reads), no value. "stopping after N requests" counts the requests the
// server took.
TEST_F(BridgeTest, SigtermWhileARequestWaitsForASilentServerEndsWithoutWaitingForIt)
{
    struct Case {
        const char* what;
        int request;  // the one that waits when SIGTERM comes
    };
    ASSERT_TRUE(StartBroker());
    probe = std::make_unique<MqttProbe>();
    ASSERT_TRUE(probe->Connect(brokerPort));
    for (const Case& stop : {Case{"the identification query", 1}, Case{"the first read of an element", 3}}) {
        SCOPED_TRACE(stop.what);
        SilentServer silent;
        ASSERT_NE(silent.port, 0);
        serverPort = silent.port;
        const size_t from = probe->Count();
        ASSERT_TRUE(StartBridge(WriteConfig(R"([[element]]
controller = 0x180
element = "AUSSENTEMP"
interval = 3600
)")));
        // The ones before time out, 5 s each.
        for (int request = 1; request <= stop.request; ++request)
            ASSERT_TRUE(silent.TakeRequest(30000)) << "request " << request << "\n" << bridge->Output();
        ASSERT_TRUE(bridge->SendSignal(SIGTERM));
        ASSERT_EQ(bridge->WaitForExit(30000), 0) << bridge->Output();
        const std::string output = bridge->Output();
        EXPECT_NE(output.find("stopping after " + std::to_string(stop.request) + " requests"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("timed out"), std::string::npos) << output;
        EXPECT_EQ(output.find("cancelled"), std::string::npos) << output;
        EXPECT_FALSE(silent.ConnectionWaiting());
        EXPECT_TRUE(probe->WaitFor(base + "status", "offline", from));
        for (const MqttMessage& message : probe->Messages()) {
            EXPECT_NE(message.topic, base + "180/AUSSENTEMP");
            EXPECT_FALSE(message.topic == base + "180/status" && message.payload == "offline");
        }
    }
}
