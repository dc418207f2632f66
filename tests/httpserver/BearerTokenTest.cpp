#include "httpserver/BearerToken.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string token = "3f9c1e0a7b-Token_~+/x==";

struct JudgeCase {
    const char* what;
    const char* method;
    const char* path;
    const char* authorization;  // null: none sent
    bool everyRequest;
    TokenVerdict verdict;
};

const JudgeCase judgeCases[] = {
    // Writes need it always.
    {"a write without it", "PUT", "/api/v1/controllers/0x180/elements/AUSSENTEMP", nullptr, false,
     TokenVerdict::missing},
    {"a write with it", "PUT", "/api/v1/x", "Bearer 3f9c1e0a7b-Token_~+/x==", false, TokenVerdict::served},
    {"the scheme in any case", "PUT", "/api/v1/x", "bEARER 3f9c1e0a7b-Token_~+/x==", false, TokenVerdict::served},
    {"more than one blank", "PUT", "/api/v1/x", "Bearer   3f9c1e0a7b-Token_~+/x==", false, TokenVerdict::served},
    {"the token in another case", "PUT", "/api/v1/x", "Bearer 3F9C1E0A7B-TOKEN_~+/X==", false, TokenVerdict::wrong},
    {"the token cut short", "PUT", "/api/v1/x", "Bearer 3f9c1e0a7b-Token_~+/x=", false, TokenVerdict::wrong},
    {"the token and more", "PUT", "/api/v1/x", "Bearer 3f9c1e0a7b-Token_~+/x==x", false, TokenVerdict::wrong},
    {"the token twice", "PUT", "/api/v1/x", "Bearer 3f9c1e0a7b-Token_~+/x== 3f9c1e0a7b-Token_~+/x==", false,
     TokenVerdict::wrong},
    {"another token", "PUT", "/api/v1/x", "Bearer guess", false, TokenVerdict::wrong},
    {"the scheme alone", "PUT", "/api/v1/x", "Bearer", false, TokenVerdict::missing},
    {"the scheme and a blank", "PUT", "/api/v1/x", "Bearer ", false, TokenVerdict::wrong},
    {"the scheme run into the token", "PUT", "/api/v1/x", "Bearer3f9c1e0a7b-Token_~+/x==", false,
     TokenVerdict::missing},
    {"another scheme", "PUT", "/api/v1/x", "Basic 3f9c1e0a7b-Token_~+/x==", false, TokenVerdict::missing},
    {"an empty header", "PUT", "/api/v1/x", "", false, TokenVerdict::missing},
    {"another method", "DELETE", "/api/v1/x", nullptr, false, TokenVerdict::missing},
    {"a POST", "POST", "/metrics", nullptr, false, TokenVerdict::missing},
    // Reads only with --http-token-all, and the page never.
    {"a read", "GET", "/api/v1/values", nullptr, false, TokenVerdict::served},
    {"a read with a wrong token", "GET", "/api/v1/values", "Bearer guess", false, TokenVerdict::served},
    {"a read under all", "GET", "/api/v1/values", nullptr, true, TokenVerdict::missing},
    {"a HEAD under all", "HEAD", "/metrics", nullptr, true, TokenVerdict::missing},
    {"a read under all with it", "GET", "/metrics", "Bearer 3f9c1e0a7b-Token_~+/x==", true, TokenVerdict::served},
    {"a read under all, wrong", "GET", "/metrics", "Bearer guess", true, TokenVerdict::wrong},
    {"the page under all", "GET", "/", nullptr, true, TokenVerdict::served},
    {"the page's HEAD under all", "HEAD", "/", nullptr, true, TokenVerdict::served},
    {"a path below the page under all", "GET", "/index.html", nullptr, true, TokenVerdict::missing},
    {"a write to the page's path under all", "PUT", "/", nullptr, true, TokenVerdict::missing},
    {"an unknown path under all", "GET", "/nothing", nullptr, true, TokenVerdict::missing},
};

TEST(BearerToken, JudgesEachRequestByItsMethodPathAndHeader)
{
    for (const JudgeCase& c : judgeCases) {
        SCOPED_TRACE(c.what);
        const TokenRule rule{token, c.everyRequest};
        EXPECT_EQ(JudgeToken(rule, c.method, c.path, c.authorization), c.verdict);
    }
}

TEST(BearerToken, WithoutATokenEverythingIsServed)
{
    for (const bool all : {false, true}) {
        const TokenRule rule{"", all};
        EXPECT_EQ(JudgeToken(rule, "PUT", "/api/v1/x", nullptr), TokenVerdict::served);
        EXPECT_EQ(JudgeToken(rule, "GET", "/metrics", "Bearer guess"), TokenVerdict::served);
        EXPECT_STREQ(TokenScope(rule), "none");
    }
    EXPECT_STREQ(TokenScope(TokenRule{token, false}), "writes");
    EXPECT_STREQ(TokenScope(TokenRule{token, true}), "all");
}

TEST(BearerToken, SameTokenOnlyForEveryByteAndTheLength)
{
    const std::string longest(maxTokenBytes, 'a');
    struct Case {
        std::string given;
        std::string token;
        bool same;
    };
    const std::vector<Case> cases{
        {"abc", "abc", true},
        {longest, longest, true},
        {"abd", "abc", false},
        {"xbc", "abc", false},
        {"ab", "abc", false},
        {"abcd", "abc", false},
        {"", "abc", false},
        {std::string("abc\0", 4), "abc", false},
        {longest + "a", longest, false},
        {std::string(8192, 'a'), longest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.substr(0, 20) + " / " + c.token.substr(0, 20));
        EXPECT_EQ(SameToken(c.given, c.token), c.same);
    }
}

class TokenFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder =
            std::filesystem::temp_directory_path() / ("bearer-token-" + std::to_string(getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directories(folder));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::filesystem::path file = folder / name;
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    std::filesystem::path folder;
};

TEST_F(TokenFileTest, TakesTheFirstLineWithoutItsEnd)
{
    const std::string longest(maxTokenBytes, 'k');
    struct Case {
        const char* what;
        std::string content;
        std::string token;
    };
    const std::vector<Case> cases{
        {"a line", "s3cret\n", "s3cret"},
        {"without a line end", "s3cret", "s3cret"},
        {"a CRLF line", "s3cret\r\n", "s3cret"},
        {"lines after it", "s3cret\n# made with openssl rand\n" + std::string(10000, 'x'), "s3cret"},
        {"base64 with its padding", "q83vEjRWeJq8/+A=\n", "q83vEjRWeJq8/+A="},
        {"the longest", longest + "\n", longest},
        {"the longest with CRLF", longest + "\r\n", longest},
        {"the longest without a line end", longest, longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string read = "left over";
        const Status status = ReadTokenFile(Write("token", c.content), read);
        EXPECT_TRUE(status.IsOk()) << status.Text();
        EXPECT_EQ(read, c.token);
    }
}

TEST_F(TokenFileTest, RefusesWhatCannotBeAToken)
{
    struct Case {
        const char* what;
        std::string content;
        const char* says;
    };
    const std::vector<Case> cases{
        {"an empty file", "", "its first line is empty"},
        {"an empty first line", "\ns3cret\n", "its first line is empty"},
        {"a CRLF alone", "\r\n", "its first line is empty"},
        {"a line one byte too long", std::string(maxTokenBytes + 1, 'k') + "\n", "longer than 256 bytes"},
        {"a long file of one line", std::string(100000, 'k'), "longer than 256 bytes"},
        {"a blank inside", "s3c ret\n", "only letters, digits"},
        {"a blank at its end", "s3cret \n", "only letters, digits"},
        {"a tab", "\ts3cret\n", "only letters, digits"},
        {"a quote", "s3c\"ret\n", "only letters, digits"},
        {"a control byte", "s3c\x1bret\n", "only letters, digits"},
        {"a byte beyond ASCII", "s3cr\xc3\xa9t\n", "only letters, digits"},
        {"padding alone", "==\n", "only letters, digits"},
        {"padding inside", "ab=cd\n", "only letters, digits"},
        {"a CR inside", "s3c\rret\n", "only letters, digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string read = "left over";
        const Status status = ReadTokenFile(Write("token", c.content), read);
        EXPECT_EQ(status.Code(), StatusCode::invalid) << status.Text();
        EXPECT_NE(status.Text().find(c.says), std::string::npos) << status.Text();
        EXPECT_TRUE(read.empty());
    }
}

TEST_F(TokenFileTest, RefusesWhatIsNoRegularFile)
{
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        const char* says;
    };
    const std::vector<Case> cases{
        {"a folder", folder.string(), "not a regular file"},
        {"a FIFO, which would hold the program", fifo, "not a regular file"},
        {"nothing", (folder / "missing").string(), ""},
        {"no path", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string read;
        const Status status = ReadTokenFile(c.path, read);
        EXPECT_FALSE(status.IsOk());
        EXPECT_FALSE(status.Text().empty());
        EXPECT_NE(status.Text().find(c.says), std::string::npos) << status.Text();
        EXPECT_TRUE(read.empty());
    }
}

}  // namespace
