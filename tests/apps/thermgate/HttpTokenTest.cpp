// thermgate's token over HTTP as clients meet it (--http-token-file,
// --http-token-all): writes refused without it and nothing sent on the bus,
// every request but the page's under --http-token-all, the stream and the
// metrics included; the 401 with its header and JSON body, the connection
// kept for the request that brings the token; the limited refusal lines,
// which never show a token; what /api/v1/info tells the page; and the token
// files refused at the start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "AdapterFixture.h"
#include "support/HttpFixture.h"
#include "support/HttpPeer.h"
#include "support/VirtualTcpAdapter.h"

namespace {

const std::string token = "q83vEjRWeJq8-Token_~+/A==";
const std::string writePath = "/api/v1/controllers/0x180/elements/RAUMSOLLTEMP_I";
const std::string writeBody = "{\"value\": \"21.5\"}";

std::string Bearer(const std::string& text)
{
    return "Authorization: Bearer " + text + "\r\n";
}

class HttpTokenTest : public WithHttpServer<ThermgateAdapterTest<VirtualTcpAdapter>> {
protected:
    // thermgate on the virtual adapter with the token's file; every
    // request with all.
    [[nodiscard]] testing::AssertionResult StartWithToken(bool all, std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--http-token-file", WriteFile("token", token + "\n# not the token\n")});
        if (all)
            options.push_back("--http-token-all");
        return StartWithHttp(options);
    }

    // The 401 as a client sees it: the header, the JSON body (none for a
    // HEAD), the safety headers.
    static void ExpectRefusal(const ApiReply& reply, const std::string& challenge, bool head = false)
    {
        EXPECT_EQ(reply.status, 401) << reply.text;
        EXPECT_EQ(reply.Header("www-authenticate"), challenge);
        EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(reply.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
        if (head)
            return;
        ASSERT_TRUE(reply.body.is_object()) << reply.text;
        EXPECT_EQ(reply.body.size(), 2u) << reply.text;
        EXPECT_EQ(reply.body.value("code", 0), 401);
        EXPECT_FALSE(reply.body.value("error", std::string()).empty());
        EXPECT_EQ(reply.text.find(token), std::string::npos);
    }
};

// Without --http-token-all the token guards the writes alone: a write without
// it, or with a wrong one, never reaches the bus.
TEST_F(HttpTokenTest, WritesNeedTheTokenAndReadsDoNot)
{
    ASSERT_TRUE(StartWithToken(false));
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string extra;  // header lines
        int status;
        std::string challenge;  // of a 401
        size_t framesSent;      // on the bus
    };
    const std::vector<Case> cases{
        {"a write without it", "PUT", writePath, "", 401, "Bearer", 0},
        {"a write with a wrong one", "PUT", writePath, Bearer("guess"), 401, "Bearer error=\"invalid_token\"", 0},
        {"a write with the token cut short", "PUT", writePath, Bearer(token.substr(0, token.size() - 1)), 401,
         "Bearer error=\"invalid_token\"", 0},
        {"a write with the token and more", "PUT", writePath, Bearer(token + "x"), 401,
         "Bearer error=\"invalid_token\"", 0},
        {"a write with the next line of the file", "PUT", writePath, Bearer("#"), 401, "Bearer error=\"invalid_token\"",
         0},
        {"a write with it as Basic", "PUT", writePath, "Authorization: Basic " + token + "\r\n", 401, "Bearer", 0},
        {"a write with it", "PUT", writePath, Bearer(token), 200, "", 2},
        {"the scheme in small letters", "PUT", writePath, "Authorization: bearer " + token + "\r\n", 200, "", 2},
        {"another method without it", "DELETE", writePath, "", 401, "Bearer", 0},
        {"another method with it", "DELETE", writePath, Bearer(token), 405, "", 0},
        {"a read", "GET", "/api/v1/controllers/0x180/elements/AUSSENTEMP", "", 200, "", 1},
        {"a read with a wrong one", "GET", "/api/v1/values", Bearer("guess"), 200, "", 0},
        {"the metrics", "GET", "/metrics", "", 200, "", 0},
        {"the info", "GET", "/api/v1/info", "", 200, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = adapter.FrameLines().size();
        const ApiReply reply = Call(c.method, c.path, c.method == "PUT" ? writeBody : "", "application/json", c.extra);
        EXPECT_EQ(reply.status, c.status) << reply.text;
        if (c.status == 401)
            ExpectRefusal(reply, c.challenge);
        else
            EXPECT_TRUE(reply.Header("www-authenticate").empty());
        EXPECT_EQ(adapter.FrameLines().size(), before + c.framesSent);
    }
    EXPECT_EQ(bus.WriteCount(0x180, 0x0005), 2);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 215);
}

// Under --http-token-all nothing but the page is served without the token:
// not the API, the metrics, the stream, nor a path that does not exist.
TEST_F(HttpTokenTest, UnderTokenAllEveryRequestButThePageNeedsIt)
{
    ASSERT_TRUE(StartWithToken(true));
    struct Case {
        std::string method;
        std::string path;
        int statusWithToken;
    };
    const std::vector<Case> cases{
        {"GET", "/api/v1/info", 200},
        {"GET", "/api/v1/values", 200},
        {"GET", "/api/v1/controllers", 200},
        {"GET", "/api/v1/controllers/0x180/elements/AUSSENTEMP?max_age=60", 200},
        {"GET", "/metrics", 200},
        {"HEAD", "/metrics", 200},
        {"GET", "/nothing", 404},
        {"PUT", writePath, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const std::string body = c.method == "PUT" ? writeBody : "";
        const size_t before = adapter.FrameLines().size();
        const ApiReply refused = Call(c.method, c.path, body);
        ExpectRefusal(refused, "Bearer", c.method == "HEAD");
        const ApiReply wrong = Call(c.method, c.path, body, "application/json", Bearer("guess"));
        ExpectRefusal(wrong, "Bearer error=\"invalid_token\"", c.method == "HEAD");
        EXPECT_EQ(adapter.FrameLines().size(), before) << "a refused request reached the bus";
        EXPECT_EQ(Call(c.method, c.path, body, "application/json", Bearer(token)).status, c.statusWithToken);
    }
    // The page holds no secret and must load to ask for the token.
    for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const ApiReply reply = Call(method, "/");
        EXPECT_NE(reply.status, 0);
        EXPECT_NE(reply.status, 401);
        EXPECT_TRUE(reply.Header("www-authenticate").empty());
    }

    // The stream, as the page reads it with fetch().
    ProgramUnderTest refusedStream(
        "/usr/bin/python3", {std::string(TEST_DATA_DIR) + "/frame_stream_reader.py", std::to_string(HttpPort())});
    ASSERT_TRUE(refusedStream.Start());
    EXPECT_EQ(refusedStream.WaitForExit(60000), 2) << refusedStream.Output();
    EXPECT_NE(refusedStream.Output().find("status 401 application/json"), std::string::npos) << refusedStream.Output();
    ProgramUnderTest stream("/usr/bin/python3", {std::string(TEST_DATA_DIR) + "/frame_stream_reader.py",
                                                 std::to_string(HttpPort()), "--token", token, "--comments", "1"});
    ASSERT_TRUE(stream.Start());
    EXPECT_EQ(stream.WaitForExit(60000), 0) << stream.Output();
    EXPECT_NE(stream.Output().find("status 200 text/event-stream"), std::string::npos) << stream.Output();

    // Prometheus' parser, sent the token as a scrape would.
    EXPECT_FALSE(ReadMetrics().ok);
    const ParsedMetrics metrics = ReadMetrics(token);
    EXPECT_TRUE(metrics.ok) << metrics.output;
    EXPECT_GE(metrics.Value("thermgate_frames_received_total{}"), 0) << metrics.output;
}

// The page asks for the token after a 401 and sends its request again on the
// connection it has: a refused read leaves that connection open.
TEST_F(HttpTokenTest, ARefusedReadKeepsItsConnectionForTheNextRequest)
{
    ASSERT_TRUE(StartWithToken(true));
    HttpPeer peer;
    ASSERT_TRUE(peer.Connect(HttpPort()));
    for (const std::string& extra : {std::string(), Bearer("guess"), Bearer(token)}) {
        SCOPED_TRACE(extra);
        ASSERT_TRUE(peer.Send(HttpPeer::Request("GET", "/api/v1/info", extra)));
        HttpReply reply;
        ASSERT_TRUE(peer.ReadReply(reply));
        EXPECT_EQ(reply.status, extra == Bearer(token) ? 200 : 401);
        EXPECT_TRUE(peer.IsOpen());
    }
}

// One line per address and kind, then at most one per 10 s; neither the
// token nor a guess is ever shown.
TEST_F(HttpTokenTest, RefusalsGetLimitedLinesThatShowNoToken)
{
    ASSERT_TRUE(StartWithToken(false));
    const std::string guess = "guessed-" + token.substr(0, 8);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Call("PUT", writePath, writeBody).status, 401);
        EXPECT_EQ(Call("PUT", writePath, writeBody, "application/json", Bearer(guess)).status, 401);
    }
    EXPECT_EQ(Call("PUT", writePath, writeBody, "application/json", Bearer(token)).status, 200);
    EXPECT_TRUE(server->WaitForOutput("http client 127.0.0.1 refused: no token\n"));
    EXPECT_TRUE(server->WaitForOutput("http client 127.0.0.1 refused: wrong token\n"));
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    const std::string output = server->Output();
    EXPECT_EQ(server->CountOf("refused: no token"), 1u) << output;
    EXPECT_EQ(server->CountOf("refused: wrong token"), 1u) << output;
    EXPECT_EQ(output.find(token), std::string::npos) << output;
    EXPECT_EQ(output.find(guess), std::string::npos) << output;
}

// What the page needs to know before it shows a write box or asks.
TEST_F(HttpTokenTest, InfoTellsWhetherWritesAreTakenAndWhatNeedsTheToken)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool readOnly;
        std::string scope;
    };
    const std::vector<Case> cases{
        {"neither", {}, false, "none"},
        {"read-only", {"--read-only"}, true, "none"},
        {"a token", {"--http-token-file", "FILE"}, false, "writes"},
        {"a token for all, read-only", {"--http-token-file", "FILE", "--http-token-all", "--read-only"}, true, "all"},
    };
    const std::string file = WriteFile("info-token", token);
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        for (std::string& option : c.options)
            if (option == "FILE")
                option = file;
        ASSERT_TRUE(StartWithHttp(c.options));
        const ApiReply info = Call("GET", "/api/v1/info", "", "", Bearer(token));
        ASSERT_EQ(info.status, 200) << info.text;
        EXPECT_EQ(info.body.value("read_only", !c.readOnly), c.readOnly) << info.text;
        EXPECT_EQ(info.body.value("token", std::string()), c.scope) << info.text;
        ASSERT_TRUE(server->SendSignal(SIGTERM));
        EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    }
}

// A token file that cannot serve ends the start as a bad option does: the
// line that says why, the usage, nothing opened.
TEST_F(HttpTokenTest, TokenFilesThatCannotServeAreRefusedAtTheStart)
{
    WriteFile("made", "");
    const std::string fifo = (directory / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;  // empty: the content, in a file of its own
        std::string content;
        std::string says;
    };
    const std::vector<Case> cases{
        {"an empty file", "", "", "its first line is empty: no token"},
        {"an empty first line", "", "\n" + token + "\n", "its first line is empty: no token"},
        {"a line too long", "", std::string(257, 'k') + "\n", "its first line is longer than 256 bytes"},
        {"a blank in the token", "", "my token\n", "the token may hold only letters, digits"},
        {"a folder", directory.string(), "", "not a regular file"},
        {"a FIFO", fifo, "", "not a regular file"},
        {"nothing there", (directory / "missing").string(), "", ""},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.path.empty() ? WriteFile("token" + std::to_string(made++), c.content) : c.path;
        EXPECT_EQ(RunToEnd({"--http-token-file", file, "--http-port", "0", "simulation"}), 255);
        const std::string output = server->Output();
        EXPECT_NE(output.find("\nthermgate: --http-token-file \"" + file + "\": " + c.says), std::string::npos)
            << output;
        EXPECT_NE(output.find(usageText), std::string::npos) << output;
        EXPECT_EQ(output.find("\ndevice: "), std::string::npos) << output;
        EXPECT_EQ(output.find(token), std::string::npos) << output;
    }
    // --http-token-all alone would guard nothing.
    EXPECT_EQ(RunToEnd({"--http-token-all", "--http-port", "0", "simulation"}), 255);
    EXPECT_NE(server->Output().find("\nthermgate: --http-token-all requires --http-token-file"), std::string::npos)
        << server->Output();
    EXPECT_NE(server->Output().find(usageText), std::string::npos);
}

}  // namespace
