// The bridge's handling of set and get commands, driven without a broker or
// a telegram server: a stand-in server holds the values, a sink keeps what
// is published, the log lines are kept too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

#include "mqttbridge/Bridge.h"
#include "mqttbridge/Payloads.h"
#include "can/SafeText.h"
#include "platform/Mutex.h"
#include "support/BridgeElements.h"
#include "support/BridgeStandIns.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;

// The topic root of gateway "t", so it has to match the gateway in configText. Tests append the
// controller in hex and the element, as in thermgate/t/180/KESSELSOLLTEMP/set for controller
// 0x180.
const std::string base = "thermgate/t/";

const std::string configText = "gateway = \"t\"\nwrite_interval = 0\n\n" + SampleElements(3600);

// The stand-in server, whose next reads can also fail with an exception.
class ThrowingServer : public StandInServer {
public:
    ThrowingServer() : StandInServer(RequestNames::decimal) {}
    RequestResult Read(uint16_t controller, uint16_t index, uint16_t& value) override
    {
        const RequestResult result = StandInServer::Read(controller, index, value);
        MutexLock guard(throwLock);
        if (throwsOnRead > 0) {
            --throwsOnRead;
            throw std::runtime_error("stand-in failure");
        }
        return result;
    }
    void ThrowOnNextReads(int count)
    {
        MutexLock guard(throwLock);
        throwsOnRead = count;
    }

private:
    Mutex throwLock;
    int throwsOnRead GUARDED_BY(throwLock) = 0;
};

class BridgeCommands : public ::testing::Test {
protected:
    // Builds the bridge without starting it, so a test handles the commands on its own thread, at
    // the moment it chooses, unless it calls Start.
    void SetUp() override
    {
        std::vector<ConfigError> errors;
        ASSERT_TRUE(ParseBridgeConfig(configText, "host", config, errors));
        bridge = std::make_unique<Bridge>(config, sink, &server, [this](Priority, const std::string& line) {
            MutexLock guard(logLock);
            logLines.push_back(line);
        });
    }

    std::vector<std::string> Log() const
    {
        MutexLock guard(logLock);
        return logLines;
    }

    // The result objects published for the element so far.
    std::vector<Json> Results(const std::string& element) const
    {
        std::vector<Json> results;
        // Parsing with exceptions off turns a malformed payload into a discarded value, which then
        // fails the test's comparison instead of throwing here.
        for (const std::string& payload : sink.On(base + element + "/result"))
            results.push_back(Json::parse(payload, nullptr, false));
        return results;
    }

    void HandleAll()
    {
        while (bridge->HandleNextCommand()) {
        }
    }

    BridgeConfig config;
    ThrowingServer server;
    KeepingSink sink;
    mutable Mutex logLock;
    std::vector<std::string> logLines GUARDED_BY(logLock);
    // Declared last and so destroyed first: the bridge was given the sink, a pointer to the server
    // and a callback that uses logLock and logLines, and these have to outlive it.
    std::unique_ptr<Bridge> bridge;
};

}  // namespace

TEST_F(BridgeCommands, PayloadsThatAreNoUtf8AreRefusedWithTheirBytesShown)
{
    struct Hostile {
        std::string element;
        std::string payload;
        std::string shown;  // in the error, as the payload appears there
    };
    // Some rows are valid UTF-8 and must still be refused and shown in hex: the escape character,
    // the NUL and the bytes e2 80 ae. Literals are split after a hex escape because the escape
    // would otherwise take the following digits into itself, as in \xfe45. The NUL row gives its
    // length, 3, or the string would end before the NUL.
    const std::vector<Hostile> hostile = {
        {"180/KESSELSOLLTEMP",
         "\xff\xfe"
         "45",
         "\\xff\\xfe45"},
        {"180/KESSELSOLLTEMP",
         "4\xc0\xaf"
         "5",
         "4\\xc0\\xaf5"},
        {"180/KESSELSOLLTEMP", "\x1b[31m45", "\\x1b[31m45"},
        {"180/KESSELSOLLTEMP", std::string("45\0", 3), "45\\x00"},
        {"500/PROGRAMMSCHALTER", "Automatik\xed\xa0\x80", "Automatik\\xed\\xa0\\x80"},
        {"500/PROGRAMMSCHALTER",
         "\xe2\x80\xae"
         "kitamotuA",
         "\\xe2\\x80\\xaekitamotuA"},
    };
    for (const Hostile& h : hostile) {
        SCOPED_TRACE(h.shown);
        // Rows share elements, so results pile up on one topic; the count before shows that this
        // payload added exactly one.
        const size_t before = Results(h.element).size();
        bridge->MessageArrived(base + h.element + "/set", h.payload);
        HandleAll();
        const std::vector<Json> results = Results(h.element);
        ASSERT_EQ(results.size(), before + 1);
        const Json& result = results.back();
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result["ok"], false);
        // The quotation marks are part of the search, so the escaped payload must stand in the
        // error whole, with nothing before or after it. A missing error reads as "" and fails here
        // without throwing.
        EXPECT_NE(result.value("error", "").find("\"" + h.shown + "\""), std::string::npos) << result.dump();
    }
    for (const std::string& line : Log())
        EXPECT_TRUE(IsSafeText(line)) << line;
    EXPECT_TRUE(server.Requests().empty()) << "nothing is sent for a refused set";

    // The bridge goes on: a valid set is written.
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "45");
    HandleAll();
    const std::vector<Json> results = Results("180/KESSELSOLLTEMP");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back(), Json({{"ok", true}, {"value", "45.0"}}));
}

TEST_F(BridgeCommands, APayloadBeyondTheLimitIsRefusedAtOnceForSetAndGet)
{
    for (const char* command : {"set", "get"}) {
        SCOPED_TRACE(command);
        const std::string element = "180/KESSELSOLLTEMP";
        const size_t before = Results(element).size();
        // One byte over the limit; the 257 bytes expected in the error below are this length,
        // which puts maxPayloadBytes at 256.
        bridge->MessageArrived(base + element + "/" + command, std::string(maxPayloadBytes + 1, '4'));
        // Before any command is handled: the refusal needs no queue.
        EXPECT_EQ(bridge->PendingCommands(), 0u);
        const std::vector<Json> results = Results(element);
        ASSERT_EQ(results.size(), before + 1);
        EXPECT_EQ(results.back()["ok"], false);
        EXPECT_NE(results.back().value("error", "").find("257 bytes"), std::string::npos) << results.back().dump();
    }
    // A payload of the limit itself is taken.
    bridge->MessageArrived(base + "180/AUSSENTEMP/get", std::string(maxPayloadBytes, 'x'));
    // The get waits in the queue and is not handled in this test, which is why the server has
    // still seen no request.
    EXPECT_EQ(bridge->PendingCommands(), 1u);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(BridgeCommands, ABurstOfGetsMergesAndASetAfterItGoesFirst)
{
    // 6000 gets for two elements leave two pending commands, one for each element.
    for (int i = 0; i < 3000; ++i) {
        bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
        bridge->MessageArrived(base + "500/PROGRAMMSCHALTER/get", "");
    }
    EXPECT_EQ(bridge->PendingCommands(), 2u);
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "50");
    // Handles a single command, so the first request shows which one the bridge picked. The raw
    // value is in tenths: 50 is written as 500.
    ASSERT_TRUE(bridge->HandleNextCommand());
    const std::vector<std::string> first = server.Requests();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "write 384/2 500") << "the set comes before the gets that arrived earlier";
    EXPECT_EQ(Results("180/KESSELSOLLTEMP"), (std::vector<Json>{Json({{"ok", true}, {"value", "50.0"}})}));
    HandleAll();
    // After the set, the merged gets run in the order in which they first arrived: 384/12 is
    // AUSSENTEMP, 1280/274 is PROGRAMMSCHALTER.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"write 384/2 500", "read 384/12", "read 1280/274"}));
}

TEST_F(BridgeCommands, OfSetsWaitingForTheSameElementTheLastWins)
{
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "40");
    bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", "45.5");
    EXPECT_EQ(bridge->PendingCommands(), 1u);
    HandleAll();
    // The server's positive reply confirms the write: nothing is read back.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"write 384/2 455"}));
    // The replaced set of 40 gets no result of its own; 45.5, written as 455, gets the only one.
    EXPECT_EQ(Results("180/KESSELSOLLTEMP"), (std::vector<Json>{Json({{"ok", true}, {"value", "45.5"}})}));
}

TEST_F(BridgeCommands, AFailureInTheWorkerIsLoggedAndTheBridgeGoesOn)
{
    // Set before Start, because the worker begins to read on its own. One failure is enough,
    // whichever read it hits.
    server.ThrowOnNextReads(1);
    bridge->Start();
    bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& line : Log()) {
                // The first read at start (the controllers' software, or the
                // element), or the get, whichever the worker takes first.
                if (line.find(" failed: stand-in failure; the bridge goes on") != std::string::npos)
                    return true;
            }
            return false;
        },
        30000))
        << "no log line of the failure";
    // The failure may have used up the first get, so a second one asks for a read that can
    // succeed.
    bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
    EXPECT_TRUE(WaitUntil([&] { return !sink.On(base + "180/AUSSENTEMP").empty(); }, 30000))
        << "the get after the failure published no value";
    bridge->Stop();
}
