// The bridge against a telegram server that takes connections and requests
// and never answers: a listening socket of the test's own.
#include "BridgeFixture.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/SilentServer.h"
#include "support/WaitUntil.h"

namespace {

const std::string base = "thermgate/t/";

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
        ASSERT_TRUE(silent.Listen(8));
        ASSERT_NE(silent.Port(), 0);
        serverPort = silent.Port();
        const size_t from = probe->Count();
        ASSERT_TRUE(StartBridge(WriteConfig(OutsideTemperatureElement(3600))));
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
