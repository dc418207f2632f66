// thermgate's HTTP server as clients meet it: the start-up line and
// --http-bind, the routes and their JSON errors, /metrics through
// Prometheus' own parser against a known sequence on the virtual adapter,
// /api/v1/info against the monitor port's statistics line, --allow, the
// connection limit, requests beyond the limits, the idle time-out and the
// stop with a connection open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "platform/NetHelpers.h"
#include "support/HttpFixture.h"
#include "support/HttpPeer.h"
#include "support/MonitorClient.h"
#include "support/VirtualTcpAdapter.h"

namespace {

// The ASCII adapter's line of an 11-bit frame: "t", id, length, data.
std::string AdapterLine(const std::string& id, const std::string& data)
{
    return "t" + id + std::to_string(data.size() / 2) + data + "\r";
}

using ThermgateHttpTest = WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>>;

TEST_F(ThermgateHttpTest, HttpBindListensApartFromTheTelegramServer)
{
    ASSERT_TRUE(StartWithHttp({"--http-bind", "127.0.0.1", "--monitor-port", "0"}));
    const std::string output = server->Output();
    EXPECT_NE(output.find("server established: 0.0.0.0:"), std::string::npos) << output;
    const size_t monitorAt = output.find("monitor established: 0.0.0.0:");
    const size_t httpAt = output.find("http established: 127.0.0.1:" + std::to_string(HttpPort()) + "\n\n");
    ASSERT_NE(httpAt, std::string::npos) << output;
    EXPECT_GT(httpAt, monitorAt) << output;
    HttpReply reply;
    EXPECT_TRUE(HttpPeer::Fetch(HttpPort(), "/metrics", reply));
    // Not on the host's other addresses.
    for (const std::string& address : InterfaceAddresses()) {
        HttpPeer peer;
        EXPECT_FALSE(peer.Connect(HttpPort(), address)) << address;
    }
}

TEST_F(ThermgateHttpTest, RoutesAnswerAndErrorsAreJson)
{
    ASSERT_TRUE(StartWithHttp());
    struct Case {
        std::string request;
        int status;
        std::string contentType;
        std::string body;  // empty: not compared
        std::string allow;
        bool head = false;
    };
    const std::string json = "application/json; charset=utf-8";
    const std::vector<Case> cases{
        {HttpPeer::Get("/metrics"), 200, "text/plain; version=0.0.4; charset=utf-8", "", ""},
        {HttpPeer::Get("/api/v1/info"), 200, json, "", ""},
        {HttpPeer::Get("/api/v1/info?verbose=1"), 200, json, "", ""},
        {HttpPeer::Request("HEAD", "/metrics"), 200, "text/plain; version=0.0.4; charset=utf-8", "", "", true},
        // The page; any other path is unknown.
        {HttpPeer::Get("/"), 200, "text/html; charset=utf-8", "", ""},
        {HttpPeer::Get("/nothing-here"), 404, json, "{\"error\": \"not found\", \"code\": 404}", ""},
        {HttpPeer::Get("/api/v1/infos"), 404, json, "{\"error\": \"not found\", \"code\": 404}", ""},
        {HttpPeer::Get("/METRICS"), 404, json, "{\"error\": \"not found\", \"code\": 404}", ""},
        {HttpPeer::Request("POST", "/metrics", "", "x=1"), 405, json,
         "{\"error\": \"method not allowed\", \"code\": 405}", "GET, HEAD"},
        {HttpPeer::Request("DELETE", "/api/v1/info"), 405, json, "", "GET, HEAD"},
        {HttpPeer::Request("PUT", "/api/v1/info", "Content-Type: application/json\r\n", "{}"), 405, json, "",
         "GET, HEAD"},
    };
    // All on one keep-alive connection: none of them ends it.
    HttpPeer peer;
    ASSERT_TRUE(peer.Connect(HttpPort()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(peer.Send(c.request));
        HttpReply reply;
        ASSERT_TRUE(peer.ReadReply(reply, c.head));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("content-type"), c.contentType);
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (c.status >= 400) {
            const nlohmann::json error = nlohmann::json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(error.is_object()) << reply.body;
            EXPECT_EQ(error.value("code", 0), c.status);
            EXPECT_FALSE(error.value("error", std::string()).empty());
        }
        EXPECT_EQ(reply.Header("allow"), c.allow);
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_TRUE(reply.Header("access-control-allow-origin").empty());
    }
}

// Another site, through a visitor's browser, or a name some DNS pointed at
// the gateway: refused before any route, with the connection closed. The
// gateway's own addresses, localhost and the names it was given: served.
TEST_F(ThermgateHttpTest, RequestsOfOtherSitesAndForeignHostsAreRefused)
{
    ASSERT_TRUE(StartWithHttp({"--http-host", "heatpump.lan"}));
    const std::string port = std::to_string(HttpPort());
    struct Case {
        const char* what;
        std::string headers;  // the request's header lines after the request line
        int status;
    };
    const std::vector<Case> cases{
        {"the address", "Host: 127.0.0.1:" + port + "\r\n", 200},
        {"localhost", "Host: localhost:" + port + "\r\n", 200},
        {"the given name", "Host: HeatPump.lan:" + port + "\r\n", 200},
        {"the page itself",
         "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-origin\r\n",
         200},
        {"a rebound name", "Host: evil.example:" + port + "\r\n", 403},
        {"cross-site", "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"same-site: a page on another port", "Host: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: same-site\r\n", 403},
        {"another origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", 403},
        {"an opaque origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer;
        ASSERT_TRUE(peer.Connect(HttpPort()));
        ASSERT_TRUE(peer.Send("GET /api/v1/info HTTP/1.1\r\n" + c.headers + "\r\n"));
        HttpReply reply;
        ASSERT_TRUE(peer.ReadReply(reply));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(reply.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_TRUE(reply.Header("access-control-allow-origin").empty());
        if (c.status == 403) {
            const nlohmann::json error = nlohmann::json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(error.is_object()) << reply.body;
            EXPECT_EQ(error.value("code", 0), 403);
            EXPECT_FALSE(error.value("error", std::string()).empty());
            EXPECT_TRUE(peer.WaitForClose());
        } else {
            EXPECT_TRUE(nlohmann::json::parse(reply.body, nullptr, false).contains("version")) << reply.body;
        }
    }
    // The server serves on after every refusal.
    HttpReply reply;
    ASSERT_TRUE(HttpPeer::Fetch(HttpPort(), "/metrics", reply));
    EXPECT_EQ(reply.status, 200);
}

// A known sequence on the bus, read back through Prometheus' parser.
TEST_F(ThermgateHttpTest, MetricsCountTheBusThroughPrometheusParser)
{
    ASSERT_TRUE(StartWithHttp());
    const ParsedMetrics before = ReadMetrics();
    ASSERT_TRUE(before.ok) << before.output;
    EXPECT_EQ(before.contentType, "text/plain; version=0.0.4; charset=utf-8");
    // The families and their types; the parser names counters without _total.
    const std::map<std::string, std::string> families{
        {"thermgate_frames_received", "counter"}, {"thermgate_frames_sent", "counter"},
        {"thermgate_error_frames", "counter"},    {"thermgate_bus_state_changes", "counter"},
        {"thermgate_requests", "counter"},        {"thermgate_answer_seconds", "histogram"},
        {"thermgate_bus_load_ratio", "gauge"},    {"thermgate_clients", "gauge"},
        {"thermgate_frames_dropped", "counter"},  {"thermgate_build_info", "gauge"},
    };
    EXPECT_EQ(before.types, families);

    auto client = Connect();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    // No controller 0x301: unanswered.
    EXPECT_EQ(client->Request(RequestHex(0x301, 1, 0x000C)), NegativeReplyHex());
    adapter.Inject(AdapterLine("301", "6100FA000C0032") + AdapterLine("7FE", "00"));
    const double received = before.Value("thermgate_frames_received_total{}");
    ParsedMetrics after;
    EXPECT_TRUE(WaitUntil(
        [&] {
            after = ReadMetrics();
            return after.ok && after.Value("thermgate_frames_received_total{}") >= received + 5;
        },
        60000, 50))
        << after.output;
    ASSERT_TRUE(after.ok) << after.output;

    struct Moved {
        std::string sample;
        double by;
    };
    const std::vector<Moved> moved{
        {"thermgate_frames_received_total{}", 5},         {"thermgate_frames_sent_total{}", 4},
        {"thermgate_requests_total{result=answered}", 3}, {"thermgate_requests_total{result=unanswered}", 1},
        {"thermgate_answer_seconds_count{}", 3},          {"thermgate_error_frames_total{}", 0},
        {"thermgate_bus_state_changes_total{}", 0},       {"thermgate_frames_dropped_total{}", 0},
    };
    for (const Moved& m : moved) {
        SCOPED_TRACE(m.sample);
        ASSERT_GE(before.Value(m.sample), 0) << before.output;
        EXPECT_EQ(after.Value(m.sample) - before.Value(m.sample), m.by);
    }
    // The histogram: cumulative buckets up to +Inf, which holds every answer.
    const double count = after.Value("thermgate_answer_seconds_count{}");
    double previous = 0;
    for (const char* bound : {"0.005", "0.01", "0.02", "0.03", "0.05", "0.1", "0.25", "1", "+Inf"}) {
        SCOPED_TRACE(bound);
        const double bucket = after.Value(std::string("thermgate_answer_seconds_bucket{le=") + bound + "}");
        EXPECT_GE(bucket, previous);
        EXPECT_LE(bucket, count);
        previous = bucket;
    }
    EXPECT_EQ(previous, count);
    EXPECT_GT(after.Value("thermgate_answer_seconds_sum{}"), 0);
    EXPECT_LT(after.Value("thermgate_answer_seconds_sum{}"), count * 1.0);

    const double load = after.Value("thermgate_bus_load_ratio{}");
    EXPECT_GT(load, 0);
    EXPECT_LT(load, 1);
    EXPECT_EQ(after.Value("thermgate_clients{kind=telegram}"), 1);
    EXPECT_EQ(after.Value("thermgate_clients{kind=monitor}"), 0);
    EXPECT_GE(after.Value("thermgate_clients{kind=http}"), 1);
    const nlohmann::json info = Info();
    ASSERT_TRUE(info.is_object());
    EXPECT_EQ(after.Value("thermgate_build_info{version=" + info.value("version", std::string("?")) + "}"), 1)
        << after.output;
}

// The info's statistics are the statistics line's figures; device and
// identification those of the start-up lines.
TEST_F(ThermgateHttpTest, InfoTellsTheStatisticsLineAndTheStartUpLines)
{
    ASSERT_TRUE(StartWithHttp({"--monitor-port", "0"}));
    auto client = Connect();
    EXPECT_EQ(client->Request(RequestHex(0x180, 1, 0x000C)), AnswerHex(0x180, 0x000C, 0x0045));
    EXPECT_EQ(client->Request(RequestHex(0x301, 1, 0x000C)), NegativeReplyHex());

    MonitorClient monitor;
    ASSERT_TRUE(monitor.Connect(EstablishedPort(server->Output(), "monitor established: ")));
    ASSERT_TRUE(monitor.Send("< statistics >"));
    ASSERT_TRUE(monitor.ReadUntil(" >", 30000, 2)) << monitor.Received();
    const nlohmann::json info = Info();
    ASSERT_TRUE(info.is_object());
    const std::string line = monitor.Received();
    for (const char* field : {"rx", "tx", "errors", "requests", "answered", "unanswered", "dropped"}) {
        SCOPED_TRACE(field);
        const std::string text = std::string(" ") + field + "=";
        const size_t at = line.find(text);
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_TRUE(info["statistics"].contains(field)) << info.dump();
        EXPECT_EQ(std::to_string(info["statistics"][field].get<long>()),
                  line.substr(at + text.size(), line.find(' ', at + text.size()) - at - text.size()));
    }
    // Besides the start-up probe's.
    EXPECT_GE(info["statistics"]["answered"].get<long>(), 1);
    EXPECT_GE(info["statistics"]["unanswered"].get<long>(), 1);
    for (const char* field : {"busload", "answer_ms_median", "answer_ms_p95", "uptime"})
        EXPECT_TRUE(info["statistics"][field].is_number()) << field;

    const std::string output = server->Output();
    const size_t device = output.find("\ndevice: ");
    ASSERT_NE(device, std::string::npos);
    EXPECT_EQ(info.value("device", std::string()),
              output.substr(device + 9, output.find('\n', device + 1) - device - 9));
    EXPECT_NE(output.find("Kennwort: " + info.value("identification", std::string("?")) +
                          "  Version: " + info.value("identification_version", std::string("?")) + "\n"),
              std::string::npos)
        << info.dump() << "\n"
        << output;
    EXPECT_FALSE(info.value("version", std::string()).empty());
    EXPECT_EQ(info["clients"]["telegram"], 1);
    EXPECT_EQ(info["clients"]["monitor"], 1);
    EXPECT_GE(info["clients"]["http"].get<int>(), 1);
}

TEST_F(ThermgateHttpTest, AllowRefusesOtherAddressesWithALimitedLine)
{
    ASSERT_TRUE(StartWithHttp({"--allow", "10.0.0.0/8"}));
    for (int i = 0; i < 3; ++i) {
        HttpPeer peer;
        ASSERT_TRUE(peer.Connect(HttpPort()));
        peer.Send(HttpPeer::Get("/metrics"));
        HttpReply reply;
        EXPECT_FALSE(peer.ReadReply(reply)) << reply.status;
        EXPECT_TRUE(peer.WaitForClose());
    }
    EXPECT_TRUE(server->WaitForOutput("http client 127.0.0.1 refused: address not allowed\n"));
    EXPECT_EQ(server->CountOf("http client 127.0.0.1 refused"), 1u) << server->Output();
}

TEST_F(ThermgateHttpTest, TheSeventeenthConnectionIsClosedAtOnce)
{
    ASSERT_TRUE(StartWithHttp());
    std::vector<std::unique_ptr<HttpPeer>> peers;
    // Each served once, so that each is known to be held.
    for (int i = 0; i < 16; ++i) {
        peers.push_back(std::make_unique<HttpPeer>());
        ASSERT_TRUE(peers.back()->Connect(HttpPort()));
        ASSERT_TRUE(peers.back()->Send(HttpPeer::Get("/api/v1/info")));
        HttpReply reply;
        ASSERT_TRUE(peers.back()->ReadReply(reply)) << i;
        EXPECT_EQ(reply.status, 200);
    }
    HttpPeer extra;
    ASSERT_TRUE(extra.Connect(HttpPort()));
    EXPECT_TRUE(extra.WaitForClose());
    EXPECT_TRUE(server->WaitForOutput("http client 127.0.0.1 refused: 16 clients are served already\n"));
    // Those held still answer; once one leaves, a new one is served.
    ASSERT_TRUE(peers.front()->Send(HttpPeer::Get("/metrics")));
    HttpReply reply;
    ASSERT_TRUE(peers.front()->ReadReply(reply));
    EXPECT_EQ(reply.status, 200);
    peers.back()->Close();
    EXPECT_TRUE(
        WaitUntil([&] { return HttpPeer::Fetch(HttpPort(), "/metrics", reply) && reply.status == 200; }, 30000, 50));
}

TEST_F(ThermgateHttpTest, RequestsBeyondTheLimitsAreRefusedAndTheConnectionClosed)
{
    ASSERT_TRUE(StartWithHttp());
    struct Case {
        const char* name;
        std::string request;
        int status;  // 0: closed without a reply
    };
    const std::string longQuery(9 * 1024, 'q');
    const std::string hugeQuery(40 * 1024, 'q');
    std::string manyHeaders;
    for (int i = 0; i < 10; ++i)
        manyHeaders += "X-Filler-" + std::to_string(i) + ": " + std::string(4000, 'h') + "\r\n";
    const std::vector<Case> cases{
        {"request line just within", HttpPeer::Get("/metrics?" + std::string(8 * 1024 - 40, 'q')), 200},
        {"request line over 8 KB", HttpPeer::Get("/metrics?" + longQuery), 414},
        {"request line beyond the connection's memory", HttpPeer::Get("/metrics?" + hugeQuery), 414},
        {"header section just within",
         HttpPeer::Request("GET", "/metrics", "X-Filler: " + std::string(7900, 'h') + "\r\n"), 200},
        {"header over 8 KB", HttpPeer::Request("GET", "/metrics", "X-Filler: " + std::string(9000, 'h') + "\r\n"), 431},
        {"headers beyond the connection's memory", HttpPeer::Request("GET", "/metrics", manyHeaders), 431},
        {"body just within", HttpPeer::Request("POST", "/metrics", "", std::string(4096, 'b')), 405},
        {"body over 4 KB", HttpPeer::Request("POST", "/metrics", "", std::string(4097, 'b')), 413},
        {"body said to be huge", HttpPeer::Request("POST", "/metrics", "Content-Length: 1000000000\r\n"), 413},
        {"chunked body over 4 KB",
         HttpPeer::Request("POST", "/metrics", "Transfer-Encoding: chunked\r\n") + "1000\r\n" + std::string(4096, 'b') +
             "\r\n10\r\n" + std::string(16, 'b') + "\r\n0\r\n\r\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        ASSERT_TRUE(peer.Connect(HttpPort()));
        peer.Send(c.request);
        HttpReply reply;
        if (c.status == 0) {
            EXPECT_FALSE(peer.ReadReply(reply)) << reply.status;
        } else {
            ASSERT_TRUE(peer.ReadReply(reply));
            EXPECT_EQ(reply.status, c.status);
        }
        if (c.status == 200 || c.status == 405)
            continue;
        EXPECT_TRUE(peer.WaitForClose());
        // The server is unharmed.
        HttpReply after;
        ASSERT_TRUE(HttpPeer::Fetch(HttpPort(), "/metrics", after));
        EXPECT_EQ(after.status, 200);
    }
}

TEST_F(ThermgateHttpTest, AnIdleConnectionIsClosedAfterThirtySeconds)
{
    ASSERT_TRUE(StartWithHttp());
    HttpPeer peer;
    ASSERT_TRUE(peer.Connect(HttpPort()));
    ASSERT_TRUE(peer.Send(HttpPeer::Get("/metrics")));
    HttpReply reply;
    ASSERT_TRUE(peer.ReadReply(reply));
    const auto served = std::chrono::steady_clock::now();
    EXPECT_TRUE(peer.WaitForClose(120000));
    // Never before its time, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - served, std::chrono::seconds(29));
}

TEST_F(ThermgateHttpTest, AStopEndsTheServerWithAConnectionOpen)
{
    ASSERT_TRUE(StartWithHttp());
    HttpPeer peer;
    ASSERT_TRUE(peer.Connect(HttpPort()));
    ASSERT_TRUE(peer.Send(HttpPeer::Get("/metrics")));
    HttpReply reply;
    ASSERT_TRUE(peer.ReadReply(reply));
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    EXPECT_TRUE(peer.WaitForClose());
    EXPECT_NE(server->Output().find("bye-bye"), std::string::npos);
}

}  // namespace
