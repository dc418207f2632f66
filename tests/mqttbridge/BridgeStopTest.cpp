// Stopping the bridge while a request waits for a server that does not
// answer: the stop wakes the request, which ends as cancelled, and a
// cancelled request is nobody's failure: not logged, not published, not
// counted against its controller.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mqttbridge/Bridge.h"
#include "platform/Mutex.h"
#include "support/BridgeElements.h"
#include "support/BridgeStandIns.h"
#include "support/WaitUntil.h"

namespace {

const std::string base = "thermgate/t/";

// Answers every request at once with answer, but the one named hangOn
// ("read 180/000c", "write 180/0002"), which waits until Wake. A minute
// without it ends that request as timed out, so that a bridge that never
// wakes its server fails the test instead of holding it. Once woken, every
// request is cancelled at once, as GatewayClient's are.
class WakeableServer : public StandInServer {
public:
    WakeableServer()
    {
        UnsetValue(200);
        Identification(0x1203);
        NoteIdentify();
    }
    bool Connect() override { return !Woken(); }
    std::string LastError() const override { return Woken() ? "the request was cancelled" : "no answer"; }
    void Wake() override
    {
        MutexLock guard(lock);
        woken = true;
        changed.notify_all();
    }

    void Reset()
    {
        MutexLock guard(lock);
        woken = false;
    }
    void Answer(RequestResult result)
    {
        MutexLock guard(lock);
        answer = result;
    }
    void HangOn(const std::string& request)
    {
        MutexLock guard(lock);
        hangOn = request;
    }
    // True once the request named by HangOn waits.
    bool Hanging() const
    {
        MutexLock guard(lock);
        return hanging;
    }
    bool Woken() const
    {
        MutexLock guard(lock);
        return woken;
    }

private:
    std::optional<RequestResult> Hold(const std::string& request, MutexLock& guard) override REQUIRES(lock)
    {
        if (!woken && request == hangOn) {
            hanging = true;
            if (!guard.WaitFor(changed, std::chrono::minutes(1), [this]() REQUIRES(lock) { return woken; }))
                return RequestResult::timedOut;
        }
        if (woken)
            return RequestResult::cancelled;
        if (answer != RequestResult::answered)
            return answer;
        return std::nullopt;
    }

    std::condition_variable changed;
    bool woken GUARDED_BY(lock) = false;
    bool hanging GUARDED_BY(lock) = false;
    RequestResult answer GUARDED_BY(lock) = RequestResult::answered;
    std::string hangOn GUARDED_BY(lock);
};

const std::string elements =
    "gateway = \"t\"\n" + OutsideTemperatureElement(3600) + "\n" + BoilerSetTemperatureElement(3600);

// A bridge on the stand-in server, keeping what it publishes and logs.
struct Rig {
    Rig()
    {
        std::vector<ConfigError> errors;
        EXPECT_TRUE(ParseBridgeConfig(elements, "host", config, errors))
            << (errors.empty() ? std::string() : errors.front().message);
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

    BridgeConfig config;
    WakeableServer server;
    KeepingSink sink;
    mutable Mutex logLock;
    std::vector<std::string> logLines GUARDED_BY(logLock);
    std::unique_ptr<Bridge> bridge;
};

}  // namespace

// Stop while the worker waits for a read (of the first sweep) or for a
// write (of a set): the request is woken, and after it nothing is logged or
// published, neither the value, nor a failure, nor the set's result, and no
// request follows.
TEST(BridgeStop, ARequestUnderWayIsCancelledAndNothingIsToldOfIt)
{
    struct Case {
        const char* hangOn;
        const char* set;  // the set that makes the write, or none
    };
    for (const Case& stop : {Case{"read 180/000c", nullptr}, Case{"write 180/0002 300", "30"}}) {
        SCOPED_TRACE(stop.hangOn);
        Rig rig;
        WakeableServer& server = rig.server;
        KeepingSink& sink = rig.sink;
        Bridge* const bridge = rig.bridge.get();
        server.HangOn(stop.hangOn);
        bridge->Start();
        if (stop.set != nullptr) {
            // The first sweep is through when both values are out.
            ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "180/KESSELSOLLTEMP").empty(); }, 30000));
            ASSERT_TRUE(WaitUntil([&] { return !sink.On(base + "180/AUSSENTEMP").empty(); }, 30000));
            bridge->MessageArrived(base + "180/KESSELSOLLTEMP/set", stop.set);
        }
        ASSERT_TRUE(WaitUntil([&] { return server.Hanging(); }, 30000));
        const size_t published = sink.Messages().size();
        const size_t logged = rig.Log().size();
        const long requests = bridge->RequestCount();
        bridge->Stop();
        EXPECT_TRUE(server.Woken());
        EXPECT_EQ(sink.Messages().size(), published);
        EXPECT_EQ(rig.Log().size(), logged);
        EXPECT_EQ(bridge->RequestCount(), requests);
        EXPECT_EQ(server.Requests().back(), stop.hangOn);
    }
}

// Two reads without an answer, a cancelled one, then one more without an
// answer: only the fourth makes the third miss that turns the controller
// offline. The cancelled read leaves no line, no message and no error.
TEST(BridgeStop, ACancelledReadIsNoMissOfTheController)
{
    Rig rig;
    WakeableServer& server = rig.server;
    KeepingSink& sink = rig.sink;
    Bridge* const bridge = rig.bridge.get();
    const std::string status = base + "180/status";
    bridge->BrokerConnected();
    ASSERT_EQ(sink.On(status), std::vector<std::string>{"online"});
    const auto get = [&] {
        bridge->MessageArrived(base + "180/AUSSENTEMP/get", "");
        while (bridge->HandleNextCommand()) {
        }
    };
    server.Answer(RequestResult::refused);
    get();
    get();
    const size_t published = sink.Messages().size();
    const size_t logged = rig.Log().size();
    server.Wake();
    get();
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(sink.Messages().size(), published);
    EXPECT_EQ(rig.Log().size(), logged);
    EXPECT_TRUE(bridge->ServerReachable());
    server.Reset();
    get();
    EXPECT_EQ(sink.On(status), (std::vector<std::string>{"online", "offline"}));
}
