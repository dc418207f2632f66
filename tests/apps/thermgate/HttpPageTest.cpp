// The files of thermgate's web page and what the page asks besides the
// values API, as a client meets them: every path the page names is served
// from the program with its type and the security headers, the element
// table's search, and --read-only told in /api/v1/info.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include "ThermgateFixture.h"
#include "support/HttpPeer.h"

namespace {

class HttpPageTest : public ThermgateTest {
protected:
    [[nodiscard]] testing::AssertionResult StartWithHttp(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), {"--http-port", "0"});
        options.push_back("simulation");
        testing::AssertionResult started = StartServer(options);
        if (!started)
            return started;
        if (!server->WaitForOutput("http established: "))
            return testing::AssertionFailure() << "no HTTP server:\n" << server->Output();
        httpPort = EstablishedPort(server->Output(), "http established: ");
        return testing::AssertionSuccess();
    }

    HttpReply Call(const std::string& method, const std::string& target)
    {
        HttpReply reply;
        HttpPeer peer;
        EXPECT_TRUE(peer.Connect(httpPort));
        EXPECT_TRUE(peer.Send(HttpPeer::Request(method, target)));
        EXPECT_TRUE(peer.ReadReply(reply, method == "HEAD")) << method << " " << target;
        return reply;
    }

    void Stop()
    {
        ASSERT_TRUE(server->SendSignal(SIGTERM));
        EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
    }

    uint16_t httpPort = 0;
};

TEST_F(HttpPageTest, ServesEveryFileThePageNamesWithItsTypeAndTheSecurityHeaders)
{
    ASSERT_TRUE(StartWithHttp());
    const HttpReply page = Call("GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<canvas id=\"chart\""), std::string::npos);

    // The files the page loads, and nothing from elsewhere or inline: the
    // policy would refuse both.
    std::set<std::string> named;
    // Every src="..." and href="..." of the page (a plain scan: GCC's
    // sanitizer build warns falsely inside std::regex).
    for (const std::string attribute : {" src=\"", " href=\""}) {
        for (size_t at = page.body.find(attribute); at != std::string::npos; at = page.body.find(attribute, at + 1)) {
            const size_t start = at + attribute.size();
            const size_t end = page.body.find('"', start);
            ASSERT_NE(end, std::string::npos) << page.body.substr(at);
            named.insert(page.body.substr(start, end - start));
        }
    }
    EXPECT_EQ(named, (std::set<std::string>{"/app.css", "/app.js", "/favicon.svg"}));
    EXPECT_EQ(page.body.find("<script>"), std::string::npos) << "an inline script";
    EXPECT_EQ(page.body.find("<style"), std::string::npos) << "an inline style";
    EXPECT_EQ(page.body.find(" style=\""), std::string::npos) << "an inline style";

    struct Case {
        std::string path;
        std::string type;
        std::string holds;
    };
    const std::vector<Case> files{
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
        {"/app.js", "text/javascript; charset=utf-8", "/api/v1/frames"},
        {"/app.css", "text/css; charset=utf-8", "@media"},
        {"/favicon.svg", "image/svg+xml", "<svg"},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.path);
        const HttpReply reply = Call("GET", c.path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Header("content-type"), c.type);
        EXPECT_NE(reply.body.find(c.holds), std::string::npos);
        EXPECT_EQ(reply.Header("content-security-policy"), "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.Header("access-control-allow-origin"), "");
        EXPECT_EQ(reply.Header("cache-control"), "no-cache");
        const HttpReply head = Call("HEAD", c.path);
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(Call("POST", c.path).status, 405);
    }
    // The page reads the stream with fetch(), which can send a token.
    const HttpReply script = Call("GET", "/app.js");
    EXPECT_EQ(script.body.find("EventSource("), std::string::npos);
    EXPECT_EQ(script.body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(Call("GET", "/index.html").status, 404);

    // The page is refused to another site like the API.
    HttpPeer peer;
    ASSERT_TRUE(peer.Connect(httpPort));
    ASSERT_TRUE(peer.Send(HttpPeer::Request("GET", "/app.js", "Sec-Fetch-Site: cross-site\r\n")));
    HttpReply refused;
    ASSERT_TRUE(peer.ReadReply(refused));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body.find("/api/v1/frames"), std::string::npos);
    Stop();
}

TEST_F(HttpPageTest, SearchesTheElementTable)
{
    ASSERT_TRUE(StartWithHttp());
    struct Case {
        std::string query;
        int status;
        std::string first;  // the first match's table name, or the error's start
    };
    const std::vector<Case> cases{
        {"?match=AUSSENTEMP", 200, "AUSSENTEMP"},
        {"?match=aussentemp", 200, "AUSSENTEMP"},
        {"?match=outside%20temp", 200, "AUSSENTEMP"},
        // An index names its element first, then what holds the text.
        {"?match=0x000c", 200, "AUSSENTEMP"},
        {"?match=SOLLTEMP", 200, "KESSELSOLLTEMP"},
        {"?match=NOTHING_LIKE_THIS", 200, ""},
        {"", 400, "match needs"},
        {"?match=", 400, "match needs"},
        {"?match=" + std::string(101, 'A'), 400, "match needs"},
        {"?match=a&colour=red", 400, "unknown query parameter colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpReply reply = Call("GET", "/api/v1/elements" + c.query);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.Header("content-type"), "application/json; charset=utf-8");
        const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << reply.body;
        if (c.status != 200) {
            EXPECT_EQ(body.value("code", 0), c.status);
            EXPECT_EQ(body.value("error", "").rfind(c.first, 0), 0u) << reply.body;
            continue;
        }
        const nlohmann::json& elements = body["elements"];
        ASSERT_TRUE(elements.is_array());
        if (c.first.empty()) {
            EXPECT_TRUE(elements.empty()) << reply.body;
            EXPECT_EQ(body.value("more", -1), 0);
            continue;
        }
        ASSERT_FALSE(elements.empty()) << reply.body;
        EXPECT_EQ(elements[0].value("element", ""), c.first);
        EXPECT_LE(elements.size(), 50u);
        std::set<int> indices;
        for (const nlohmann::json& element : elements) {
            EXPECT_TRUE(indices.insert(element.value("index", -1)).second) << "an index twice: " << element;
            EXPECT_TRUE(element.contains("english"));
            EXPECT_FALSE(element.value("type", "").empty());
        }
    }
    const nlohmann::json outside =
        nlohmann::json::parse(Call("GET", "/api/v1/elements?match=AUSSENTEMP").body)["elements"][0];
    EXPECT_EQ(outside.value("index", -1), 12);
    EXPECT_EQ(outside.value("english", ""), "Outside temperature");
    EXPECT_EQ(outside.value("type", ""), "dec_val");
    // More matches than are sent: the rest is counted.
    const nlohmann::json many = nlohmann::json::parse(Call("GET", "/api/v1/elements?match=E").body);
    EXPECT_EQ(many["elements"].size(), 50u);
    EXPECT_GT(many.value("more", 0), 100);

    EXPECT_EQ(Call("PUT", "/api/v1/elements?match=a").status, 405);
    EXPECT_EQ(Call("GET", "/api/v1/elementsx?match=a").status, 404);
    EXPECT_EQ(Call("GET", "/api/v1/elements/AUSSENTEMP").status, 404);
    Stop();
}

TEST_F(HttpPageTest, InfoTellsWhetherWritesAreRefused)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "--read-only" : "writes taken");
        ASSERT_TRUE(StartWithHttp(readOnly ? std::vector<std::string>{"--read-only"} : std::vector<std::string>{}));
        const nlohmann::json info = nlohmann::json::parse(Call("GET", "/api/v1/info").body, nullptr, false);
        ASSERT_TRUE(info.contains("read_only")) << info;
        EXPECT_EQ(info["read_only"], readOnly);
        Stop();
    }
}

}  // namespace
