// thermgate's stream of the bus over HTTP (GET /api/v1/frames) as a client
// meets it, on the virtual adapter: events in bus order with their ids and
// the monitor's JSON form, the keep-alive comments that outlast the idle
// time-out, a client that stalls losing frames that are counted and warned
// of once, and the gap in the ids that a client coming back sees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/HttpFixture.h"
#include "support/HttpPeer.h"
#include "support/TestFolder.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

std::string AdapterLine(const std::string& id, const std::string& data)
{
    return "t" + id + std::to_string(data.size() / 2) + data + "\r";
}

struct StreamEvent {
    uint64_t id = 0;
    nlohmann::json frame;
};

// The events a reader printed, in order.
std::vector<StreamEvent> EventsOf(const std::string& output)
{
    std::vector<StreamEvent> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("event ", 0) != 0)
            continue;
        const size_t space = line.find(' ', 6);
        StreamEvent event;
        event.id = std::strtoull(line.substr(6, space - 6).c_str(), nullptr, 10);
        event.frame = nlohmann::json::parse(line.substr(space + 1), nullptr, false);
        events.push_back(event);
    }
    return events;
}

class ThermgateFrameStreamTest : public WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>> {
protected:
    std::unique_ptr<ProgramUnderTest> Reader(const std::vector<std::string>& options)
    {
        std::vector<std::string> args{std::string(TEST_DATA_DIR) + "/frame_stream_reader.py",
                                      std::to_string(HttpPort())};
        args.insert(args.end(), options.begin(), options.end());
        auto reader = std::make_unique<ProgramUnderTest>("/usr/bin/python3", args);
        return reader;
    }

    // The frames thermgate received, as /metrics counts them; -1 when it did not answer.
    double FramesReceived()
    {
        HttpReply reply;
        if (!HttpPeer::Fetch(HttpPort(), "/metrics", reply) || reply.status != 200)
            return -1;
        const std::string name = "\nthermgate_frames_received_total ";
        const size_t at = reply.body.find(name);
        return at == std::string::npos ? -1 : std::strtod(reply.body.c_str() + at + name.size(), nullptr);
    }
};

TEST_F(ThermgateFrameStreamTest, FramesArriveInBusOrderAsEventsWithIdsAndTheMonitorsJson)
{
    ASSERT_TRUE(StartWithHttp());
    auto reader = Reader({"--events", "3"});
    ASSERT_TRUE(reader->Start());
    ASSERT_TRUE(reader->WaitForOutput("open", 60000)) << reader->Output();
    EXPECT_NE(reader->Output().find("status 200 text/event-stream"), std::string::npos) << reader->Output();
    adapter.Inject(AdapterLine("180", "6201FA000C0032") + AdapterLine("7FE", "00") +
                   AdapterLine("301", "3100FA000C0000"));
    ASSERT_EQ(reader->WaitForExit(60000), 0) << reader->Output();
    const std::vector<StreamEvent> events = EventsOf(reader->Output());
    ASSERT_EQ(events.size(), 3u) << reader->Output();
    EXPECT_GT(events[0].id, 0u);
    EXPECT_EQ(events[1].id, events[0].id + 1);
    EXPECT_EQ(events[2].id, events[1].id + 1);

    struct Expected {
        const char* key;
        nlohmann::json value;
    };
    const std::vector<std::vector<Expected>> expected{
        {{"id", "0x180"},
         {"length", 7},
         {"data", "62 01 fa 00 0c 00 32"},
         {"decoded", true},
         {"sender", "0x180"},
         {"receiver", "0x301"},
         {"type", "answer"},
         {"type_number", 2},
         {"form", "extended"},
         {"element", "AUSSENTEMP"},
         {"index", 12},
         {"raw", 50},
         {"value", "5.0"}},
        {{"id", "0x7fe"}, {"length", 1}, {"data", "00"}, {"decoded", false}},
        {{"id", "0x301"},
         {"sender", "0x301"},
         {"receiver", "0x180"},
         {"decoded", true},
         {"type", "read"},
         {"element", "AUSSENTEMP"},
         {"value", nullptr}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const nlohmann::json& frame = events[i].frame;
        ASSERT_TRUE(frame.is_object());
        for (const Expected& e : expected[i])
            EXPECT_EQ(frame.value(e.key, nlohmann::json("absent")), e.value) << e.key << " in " << frame.dump();
        EXPECT_TRUE(frame["timestamp"].is_string()) << frame.dump();
        EXPECT_TRUE(frame["time"].is_string()) << frame.dump();
    }
    // The raw frame ends with "decoded".
    EXPECT_FALSE(events[1].frame.contains("sender"));
}

// No frame for over 30 s: the comments keep the stream open past the idle
// time-out of the server.
TEST_F(ThermgateFrameStreamTest, AQuietStreamGetsAKeepAliveCommentAndOutlastsTheIdleTimeOut)
{
    ASSERT_TRUE(StartWithHttp());
    auto reader = Reader({"--comments", "3"});
    ASSERT_TRUE(reader->Start());
    ASSERT_EQ(reader->WaitForExit(120000), 0) << reader->Output();
    EXPECT_EQ(reader->CountOf("comment keep-alive"), 3u) << reader->Output();
    EXPECT_EQ(reader->CountOf("ended"), 0u) << reader->Output();
    EXPECT_EQ(reader->CountOf("event "), 0u) << reader->Output();
}

TEST_F(ThermgateFrameStreamTest, AStalledClientLosesFramesThatAreCountedAndWarnedOfOnce)
{
    ASSERT_TRUE(StartWithHttp());
    const std::string fifo = (FreshTestFolder("frame-stream") / "go").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto reader = Reader({"--hold", fifo, "--until-id", "0x7fe"});
    ASSERT_TRUE(reader->Start());
    ASSERT_TRUE(reader->WaitForOutput("open", 60000)) << reader->Output();

    // Far more than the queue and the sockets' buffers hold.
    constexpr int sent = 30000;
    const double before = FramesReceived();
    ASSERT_GE(before, 0);
    std::string lines;
    for (int i = 0; i < sent; ++i) {
        char data[16];
        std::snprintf(data, sizeof data, "6200FA000C%04X", i & 0xffff);
        lines += AdapterLine("301", data);
    }
    adapter.Inject(lines);
    ASSERT_TRUE(WaitUntil([&] { return FramesReceived() >= before + sent; }, 120000, 50));
    {
        std::ofstream(fifo) << "go\n";
    }
    // The episode ends once the client has caught up.
    ASSERT_TRUE(server->WaitForOutput("http client 127.0.0.1: ", 120000)) << server->Output();
    adapter.Inject(AdapterLine("7FE", "00"));
    ASSERT_EQ(reader->WaitForExit(120000), 0) << reader->Output();

    const std::string output = server->Output();
    const size_t at = output.find("http client 127.0.0.1: ");
    const uint64_t dropped = std::strtoull(output.c_str() + at + 23, nullptr, 10);
    EXPECT_NE(output.find(std::to_string(dropped) + " frames dropped\n", at), std::string::npos) << output;
    EXPECT_GT(dropped, 0u);

    std::vector<StreamEvent> events = EventsOf(reader->Output());
    ASSERT_GE(events.size(), 2u);
    ASSERT_EQ(events.back().frame.value("id", ""), "0x7fe");
    const uint64_t markerId = events.back().id;
    events.pop_back();
    EXPECT_EQ(events.size() + dropped, static_cast<size_t>(sent));
    // The ids tell what went missing: in bus order, the first frame sent
    // first, the marker right after the last, the gaps the drops.
    for (size_t i = 1; i < events.size(); ++i)
        ASSERT_GT(events[i].id, events[i - 1].id) << i;
    EXPECT_EQ(markerId - events.front().id, static_cast<uint64_t>(sent));
    EXPECT_EQ(markerId - events.front().id - events.size(), dropped);
    EXPECT_EQ(server->CountOf("frames dropped"), 1u) << output;
    EXPECT_EQ(server->CountOf("http client 127.0.0.1: "), 1u) << output;
}

TEST_F(ThermgateFrameStreamTest, AClientComingBackSeesTheFramesItMissedAsAGapInTheIds)
{
    ASSERT_TRUE(StartWithHttp());
    auto first = Reader({"--events", "1"});
    ASSERT_TRUE(first->Start());
    ASSERT_TRUE(first->WaitForOutput("open", 60000)) << first->Output();
    adapter.Inject(AdapterLine("7FE", "01"));
    ASSERT_EQ(first->WaitForExit(60000), 0) << first->Output();
    const std::vector<StreamEvent> before = EventsOf(first->Output());
    ASSERT_EQ(before.size(), 1u);

    const double received = FramesReceived();
    adapter.Inject(AdapterLine("7FE", "02") + AdapterLine("7FE", "03") + AdapterLine("7FE", "04"));
    ASSERT_TRUE(WaitUntil([&] { return FramesReceived() >= received + 3; }, 60000, 50));

    auto second = Reader({"--events", "1"});
    ASSERT_TRUE(second->Start());
    ASSERT_TRUE(second->WaitForOutput("open", 60000)) << second->Output();
    adapter.Inject(AdapterLine("7FE", "05"));
    ASSERT_EQ(second->WaitForExit(60000), 0) << second->Output();
    const std::vector<StreamEvent> after = EventsOf(second->Output());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].frame.value("data", ""), "05");
    EXPECT_EQ(after[0].id, before[0].id + 4);
}

// A stop with a stream open, suspended on a quiet bus, ends like any other.
TEST_F(ThermgateFrameStreamTest, AStopEndsTheProgramWithAStreamOpen)
{
    ASSERT_TRUE(StartWithHttp());
    auto reader = Reader({"--events", "1"});
    ASSERT_TRUE(reader->Start());
    ASSERT_TRUE(reader->WaitForOutput("open", 60000)) << reader->Output();
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    EXPECT_NE(server->Output().find("bye-bye"), std::string::npos);
    EXPECT_EQ(reader->WaitForExit(60000), 0) << reader->Output();
    EXPECT_NE(reader->Output().find("ended"), std::string::npos) << reader->Output();
}

}  // namespace
