// scan against a thermgate simulation: the file it writes is loaded by a
// second thermgate, and a stopped scan resumes to the same file.
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <map>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "CtlFixture.h"
#include "support/LoopbackSocket.h"
#include "support/PtyPair.h"
#include "support/WaitUntil.h"

namespace {

// A listener of the test's own on 127.0.0.1 that answers the first request
// line of one client with the given bytes, as a hostile server might.
class HostileServer {
public:
    explicit HostileServer(std::string replyBytes) : reply(std::move(replyBytes))
    {
        if (!listener.Listen(1))
            return;
        port = listener.Port();
        serving = std::thread([this] { Serve(); });
    }
    ~HostileServer()
    {
        if (serving.joinable())
            serving.join();
    }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    uint16_t port = 0;

private:
    // Every wait is bounded, so that a client that never comes cannot hold
    // the test.
    static bool Readable(int fd)
    {
        pollfd wanted{fd, POLLIN, 0};
        return poll(&wanted, 1, 60000) == 1;
    }

    void Serve()
    {
        if (!Readable(listener.Fd()))
            return;
        const int client = accept(listener.Fd(), nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char buffer[64];
        while (request.find('\n') == std::string::npos && Readable(client)) {
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        (void)send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(client);
    }

    std::string reply;
    LoopbackSocket listener;
    std::thread serving;
};

using Row = std::pair<std::pair<unsigned, unsigned>, unsigned>;  // (id, index), value

// The entry rows of a scan file, in file order.
std::vector<Row> Rows(const std::vector<std::string>& lines)
{
    std::vector<Row> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        unsigned id = 0;
        unsigned index = 0;
        unsigned value = 0;
        if (std::sscanf(lines[i].c_str(), "{ 0x%x, 0x%x, 0x%x },", &id, &index, &value) == 3)
            rows.push_back({{id, index}, value});
    }
    return rows;
}

// Elements 0x0001 to 0x0030: some held by both controllers, some by one,
// some by neither (answered "not available"), and 0x001d and 0x001e, which
// the element table does not have.
const char* const scanRange = "0x0001-0x0030";

TEST_F(CtlTest, ScanOfTwoControllersLoadsIntoASecondServer)
{
    StartServer({"simulation"});
    const std::string server = ServerText();
    const std::string file = Folder() + "/scan.txt";
    const CtlRun run = Ctl({"scan", "0x180", "0x301", "--elements", scanRange, "-o", file});
    ASSERT_EQ(run.status, 0) << run.output;
    // Not on a terminal: nothing but errors, and there were none.
    EXPECT_EQ(run.output, "");
    ASSERT_NO_FATAL_FAILURE(StopServer());

    const std::vector<std::string> lines = Lines(ReadFile(file));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("scan of ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("from " + server + ", controllers 0x180 0x301"), std::string::npos) << lines[0];
    const std::vector<Row> rows = Rows(lines);
    // Every element of the range for both controllers (the simulation
    // answers all of them, "not available" included), 0x180 first.
    ASSERT_EQ(rows.size(), 2u * 0x30);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first.first, i < 0x30 ? 0x180u : 0x301u);
        EXPECT_EQ(rows[i].first.second, i % 0x30 + 1);
    }
    EXPECT_EQ(lines[1], "{ 0x180, 0x0001, 0x0045 },  // FEHLERMELDUNG 69");
    EXPECT_EQ(lines[12], "{ 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2");
    EXPECT_EQ(lines[2], "{ 0x180, 0x0002, 0x00f1 },  // KESSELSOLLTEMP 24.1");
    EXPECT_EQ(lines[7], "{ 0x180, 0x0007, 0x8000 },  // RAUMSOLLTEMP_III not available");
    EXPECT_EQ(lines[0x1d], "{ 0x180, 0x001d, 0x8000 },  // ? not available");

    // The captured file in a second server: every element reads back the same.
    StartServer({"simulation", file});
    for (unsigned controller : {0x180u, 0x301u}) {
        char id[8];
        std::snprintf(id, sizeof id, "0x%03x", controller);
        std::vector<std::string> args = {"--json", "read", id};
        std::map<unsigned, unsigned> expected;
        for (const Row& row : rows) {
            // read takes only elements of the table
            if (row.first.first != controller || row.first.second == 0x1d || row.first.second == 0x1e)
                continue;
            args.push_back(std::to_string(row.first.second));
            expected[row.first.second] = row.second;
        }
        const CtlRun back = Ctl(args);
        ASSERT_EQ(back.status, 0) << back.output;
        const std::vector<std::string> results = Lines(back.output);
        ASSERT_EQ(results.size(), expected.size()) << back.output;
        for (const std::string& line : results) {
            const nlohmann::json result = nlohmann::json::parse(line);
            const unsigned index = result["index"];
            EXPECT_EQ(result["raw"], expected[index]) << line;
        }
    }
}

// Stopped with SIGINT partway, then resumed: the same rows as a scan that
// ran through.
TEST_F(CtlTest, AnInterruptedScanResumesToTheSameFile)
{
    StartServer({"simulation"});
    const std::string whole = Folder() + "/whole.txt";
    CtlRun run = Ctl({"scan", "0x180", "0x301", "--elements", scanRange, "-o", whole});
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string partial = Folder() + "/partial.txt";
    {
        ProgramUnderTest scan(THERMGATECTL_BIN,
                              {"-s", ServerText(), "scan", "0x180", "0x301", "--elements", scanRange, "-o", partial});
        ASSERT_TRUE(scan.Start());
        ASSERT_TRUE(WaitUntil([&] { return Rows(Lines(ReadFile(partial))).size() >= 10; }, 60000, 10));
        ASSERT_TRUE(scan.SendSignal(SIGINT));
        EXPECT_EQ(scan.WaitForExit(), 128 + SIGINT) << scan.Output();
    }
    const size_t stoppedAt = Rows(Lines(ReadFile(partial))).size();
    EXPECT_LT(stoppedAt, 2u * 0x30) << "the scan ran through before it was stopped";
    // Stopped in the middle of a line, the file keeps its whole lines.
    {
        std::FILE* file = std::fopen(partial.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("{ 0x180, 0x00", file);
        std::fclose(file);
    }

    run = Ctl({"scan", "0x180", "0x301", "--elements", scanRange, "-o", partial, "--resume"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> wholeLines = Lines(ReadFile(whole));
    const std::vector<std::string> partialLines = Lines(ReadFile(partial));
    ASSERT_EQ(partialLines.size(), wholeLines.size());
    // The headings name the day of each scan; the rows are the same.
    for (size_t i = 1; i < wholeLines.size(); ++i)
        EXPECT_EQ(partialLines[i], wholeLines[i]) << "line " << i;

    // Resuming a complete file reads nothing more.
    run = Ctl({"scan", "0x180", "0x301", "--elements", scanRange, "-o", partial, "--resume"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Lines(ReadFile(partial)), partialLines);
}

TEST_F(CtlTest, ScanTakesElementsFromAFileAndLeavesUnansweredOnesOut)
{
    StartServer({"simulation"});
    const std::string list = Folder() + "/elements.txt";
    {
        std::FILE* file = std::fopen(list.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("AUSSENTEMP, uhrzeit\n0x0001 2\n", file);
        std::fclose(file);
    }
    // 0x700 holds no rows: the server answers it negatively.
    const CtlRun run = Ctl({"scan", "0x180", "0x700", "--elements", list});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 5u) << run.output;
    EXPECT_EQ(lines[0].rfind("scan of ", 0), 0u);
    EXPECT_EQ(lines[1], "{ 0x180, 0x0001, 0x0045 },  // FEHLERMELDUNG 69");
    EXPECT_EQ(lines[2], "{ 0x180, 0x0002, 0x00f1 },  // KESSELSOLLTEMP 24.1");
    EXPECT_EQ(lines[3], "{ 0x180, 0x0009, 0x0c15 },  // UHRZEIT 21:12");
    EXPECT_EQ(lines[4], "{ 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2");
}

// With standard error on a terminal the scan shows its progress there, and
// at the end what it wrote.
TEST_F(CtlTest, ScanShowsItsProgressOnATerminal)
{
    StartServer({"simulation"});
    PtyPair terminal;
    ASSERT_TRUE(terminal.Ok());
    const std::string file = Folder() + "/scan.txt";
    // The shell only puts the terminal on standard error and becomes thermgatectl.
    ProgramUnderTest scan("/bin/sh", {"-c", "exec \"$0\" -s \"$3\" scan 0x180 --elements 1-20 -o \"$1\" 2>\"$2\"",
                                      THERMGATECTL_BIN, file, terminal.SlavePath(), ServerText()});
    ASSERT_TRUE(scan.Start());
    ASSERT_EQ(scan.WaitForExit(120000), 0) << scan.Output();
    EXPECT_EQ(scan.Output(), "");
    const std::string shown = terminal.ReadUntil("without answer", 20000);
    EXPECT_NE(shown.find("1/20  answered 1  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("20/20  answered 20  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("/s  0:00 left"), std::string::npos) << shown;
    EXPECT_NE(shown.find("20 rows written, 0 elements without answer"), std::string::npos) << shown;
    EXPECT_EQ(Rows(Lines(ReadFile(file))).size(), 20u);
}

// A reply that is no telegram is quoted in the error, its bytes shown
// escaped: a server cannot send the terminal escape sequences.
TEST_F(CtlTest, ScanShowsAHostileServersReplyEscaped)
{
    HostileServer hostile("\x1b]0;owned\x07\x1b[2J\xff\xfe no telegram\r\n");
    ASSERT_NE(hostile.port, 0);
    const CtlRun run = Ctl({"-s", "127.0.0.1:" + std::to_string(hostile.port), "scan", "0x180", "--elements", "12-12"});
    ASSERT_NE(run.status, ProgramUnderTest::notStarted);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0x180 0x000c: the server sent a line that is not a telegram: "
                              "\\x1b]0;owned\\x07\\x1b[2J\\xff\\xfe no telegram\\x0d\n"),
              std::string::npos)
        << run.output;
    for (const char raw : {'\x1b', '\x07', '\xff', '\r'})
        EXPECT_EQ(run.output.find(raw), std::string::npos) << "raw byte " << int(static_cast<unsigned char>(raw));
}

}  // namespace
