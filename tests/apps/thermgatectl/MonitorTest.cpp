// thermgatectl monitor: candump logs the test writes, and the live mode
// against a small monitor port of the test's own that speaks the raw mode
// of the socketcand protocol.
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ostream>

#include "CtlFixture.h"
#include "support/LoopbackSocket.h"
#include "support/PtyPair.h"
#include "support/TelegramClient.h"
#include "support/TelegramText.h"
#include "support/WaitUntil.h"

namespace {

using Json = nlohmann::json;

// A monitor port on 127.0.0.1 for one client, driven by the test: every
// wait is bounded, so that a client that never comes cannot hold the test.
class FakeMonitorPort {
public:
    FakeMonitorPort()
    {
        if (listener.Listen(1))
            port = listener.Port();
    }
    ~FakeMonitorPort() { Drop(); }
    FakeMonitorPort(const FakeMonitorPort&) = delete;
    FakeMonitorPort& operator=(const FakeMonitorPort&) = delete;

    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }

    // Takes the client and answers its open and rawmode as a server does.
    bool Handshake()
    {
        if (!Readable(listener.Fd()))
            return false;
        client = accept(listener.Fd(), nullptr, nullptr);
        return Send("< hi >") && ReadUntil("< open can0 >") && Send("< ok >") && ReadUntil("< rawmode >") &&
               Send("< ok >");
    }

    // Takes the client, greets it and refuses its open.
    bool HandshakeRefused()
    {
        if (!Readable(listener.Fd()))
            return false;
        client = accept(listener.Fd(), nullptr, nullptr);
        return Send("< hi >") && ReadUntil("< open can0 >") && Send("< error no such bus >");
    }

    // False without a client, on an error and when fewer bytes were taken than given. MSG_NOSIGNAL
    // turns a write to a closed connection into an error instead of a SIGPIPE that would end the
    // whole test program.
    bool Send(const std::string& bytes)
    {
        return client >= 0 && send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Closes the connection while the listener stays open. Resetting client to -1 makes a second
    // call harmless, which the destructor relies on after a test has dropped the client itself.
    void Drop()
    {
        if (client >= 0)
            close(client);
        client = -1;
    }

    uint16_t port = 0;

private:
    static bool Readable(int fd)
    {
        // Waits at most 60 s. A timeout gives 0 and an error -1, and both count as not readable. A
        // connection the peer closed counts as readable, and recv then reports its end.
        pollfd wanted{fd, POLLIN, 0};
        return poll(&wanted, 1, 60000) == 1;
    }

    // TCP keeps no message borders, so bytes are collected until text appears, however they are
    // cut. What follows text stays for the next call: if "< open can0 >< rawmode >" arrives at
    // once, the first call leaves "< rawmode >", and the second returns without reading from the
    // socket.
    bool ReadUntil(const std::string& text)
    {
        char buffer[256];
        while (received.find(text) == std::string::npos) {
            if (client < 0 || !Readable(client))
                return false;
            // 0 is the end of the connection and -1 an error; in both cases text can no longer
            // come.
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return false;
            received.append(buffer, static_cast<size_t>(got));
        }
        // Removes text together with whatever stood before it, so a later call cannot match the
        // same bytes again.
        received.erase(0, received.find(text) + text.size());
        return true;
    }

    LoopbackSocket listener;
    int client = -1;
    // Bytes read from the client that no ReadUntil has consumed yet.
    std::string received;
};

// Frames of 0x180 and 0x301 about AUSSENTEMP (0x000c) and UHRZEIT (0x0009),
// and a frame of an id that sends no telegram.
const char* const logText =
    "(1700000000.123456) can0 180#6201FA000C0032\n"
    "(1700000000.200000) can0 301#3100FA000C0000\n"
    "\n"
    "(1700000001.000000) can0 180#62010C0033\n"
    "(1700000001.500000) can0 301#30000009\n"
    "(1700000002.000000) can0 180#6201090C15\n"
    "(1700000002.250000) can0 12345678#0102\n"
    "(1700000003.000000) can0 301#3000FA00091E0D\n";

// The lines of logText as monitor shows them (in UTC).
const std::vector<std::string> logLines = {
    "22:13:20.123  0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0",
    "22:13:20.200  0x301 -> 0x180  read  AUSSENTEMP (0x000c)",
    "22:13:21.000  0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.1",
    "22:13:21.500  raw  0x301  [4]  30 00 00 09",
    "22:13:22.000  0x180 -> 0x301  answer  UHRZEIT (0x0009)  21:12",
    "22:13:22.250  raw  0x12345678  [2]  01 02",
    "22:13:23.000  0x301 -> 0x180  write  UHRZEIT (0x0009)  13:30",
};

// Adds to the fixture a way to run thermgatectl without a server address being put in front of the
// arguments, as Ctl does once a server was started. The tests name a log or a port of their own.
class MonitorTest : public CtlTest {
protected:
    // thermgatectl with the arguments; the times it shows are UTC.
    static std::unique_ptr<ProgramUnderTest> Monitor(std::vector<std::string> args)
    {
        // The frames carry seconds since the epoch and the monitor prints a time of day.
        // 1700000000 is 22:13:20 in UTC; in another zone the expected lines would differ.
        return std::make_unique<ProgramUnderTest>(THERMGATECTL_BIN, std::move(args),
                                                  std::vector<std::string>{"TZ=UTC"});
    }

    // For runs that end by themselves. Live tests use Monitor directly, because they must feed and
    // stop the program while it runs. status stays notStarted when the start fails.
    CtlRun RunMonitor(std::vector<std::string> args)
    {
        const std::unique_ptr<ProgramUnderTest> ctl = Monitor(std::move(args));
        CtlRun run;
        if (!ctl->Start())
            return run;
        run.status = ctl->WaitForExit(120000);
        run.output = ctl->Output();
        return run;
    }

    std::string WriteLog(const std::string& name, const std::string& text)
    {
        const std::string log = Folder() + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and closed before a program gets the path.
        std::ofstream(log, std::ios::binary) << text;
        return log;
    }
};

TEST_F(MonitorTest, ACandumpLogIsDecodedLineByLine)
{
    const CtlRun run = RunMonitor({"monitor", "--candump", WriteLog("log.txt", logText)});
    // Status 0 although the log has an empty line: it is neither shown nor counted as unread.
    ASSERT_EQ(run.status, 0) << run.output;
    // Worked through for 62 01 FA 00 0C 00 32 from 0x180: 6 * 0x80 + 0x01 is the receiver 0x301,
    // the low digit 2 is an answer, FA announces the two index bytes 000C, and 0x0032 is 50
    // tenths, shown as 5.0. 62 01 0C 00 33 is the short form with the index in one byte. 30 00 00
    // 09 has no room for a value and stays raw.
    EXPECT_EQ(Lines(run.output), logLines);
}

// The same frames in candump's screen forms, with and without the time,
// from a file and from standard input; lines of no form are counted.
TEST_F(MonitorTest, ScreenFormsStandardInputAndUnreadableLines)
{
    // Six lines: three frames, two that cannot be read (the plain text, and nine data bytes where
    // a classic CAN frame holds at most eight) and one of blanks alone, which is not counted. The
    // last frame shows that another interface name and a trailing character column do not matter.
    const std::string screen =
        " (1700000000.123456)  can0  180   [7]  62 01 FA 00 0C 00 32\n"
        "  can0  301   [7]  31 00 FA 00 0C 00 00\n"
        "this is no frame\n"
        "  can0  180   [9]  62 01 FA 00 0C 00 32 00 00\n"
        "\t\r\n"
        "  vcan1  12345678   [2]  01 02   '..'\n";
    // A line without a time gets dashes of the same width, so the columns stay aligned.
    const std::vector<std::string> expected = {
        "22:13:20.123  0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0",
        "--:--:--.---  0x301 -> 0x180  read  AUSSENTEMP (0x000c)",
        "--:--:--.---  raw  0x12345678  [2]  01 02",
    };
    const std::string log = WriteLog("screen.txt", screen);
    CtlRun run = RunMonitor({"monitor", "--candump", log});
    // Unread lines make the status 1, yet the readable frames are still shown.
    EXPECT_EQ(run.status, 1) << run.output;
    std::vector<std::string> lines = Lines(run.output);
    // Three frames and the closing message, which comes in the same captured output. This must
    // hold before lines[3] is used.
    ASSERT_EQ(lines.size(), 4u) << run.output;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
    EXPECT_EQ(lines[3], "thermgatectl: 2 lines of " + log + " not read");

    // The shell only puts the file on standard input and becomes thermgatectl.
    const std::unique_ptr<ProgramUnderTest> piped = std::make_unique<ProgramUnderTest>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" monitor --candump - < \"$1\"", THERMGATECTL_BIN, log},
        std::vector<std::string>{"TZ=UTC"});
    // After -c, sh takes the next argument as $0 and the one after it as $1, so the program and
    // the log reach the script as arguments and need no quoting inside its text.
    ASSERT_TRUE(piped->Start());
    EXPECT_EQ(piped->WaitForExit(), 1) << piped->Output();
    lines = Lines(piped->Output());
    ASSERT_EQ(lines.size(), 4u) << piped->Output();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
    EXPECT_EQ(lines[3], "thermgatectl: 2 lines of standard input not read");
}

TEST_F(MonitorTest, FiltersRawAndJson)
{
    const std::string log = WriteLog("log.txt", logText);
    // The options are added to the same log each time. Repeated --controller options widen the
    // choice, while --controller and --element together must both match: the fifth case keeps
    // AUSSENTEMP frames that have 0x301 at either end, though nothing matches 0x601. "$301" is
    // read as hexadecimal like 0x301. An undecoded frame has no element, so --element drops it,
    // even logLines[3] with 00 09 among its bytes.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } cases[] = {
        // Sender or receiver; a frame that is no telegram by its identifier.
        {{"--controller", "0x180"}, {logLines[0], logLines[1], logLines[2], logLines[4], logLines[6]}},
        {{"--controller", "0x601"}, {}},
        {{"--controller", "0x301"}, {logLines[0], logLines[1], logLines[2], logLines[3], logLines[4], logLines[6]}},
        {{"--element", "uhrzeit"}, {logLines[4], logLines[6]}},
        {{"--element", "0x000c", "--controller", "0x601", "--controller", "$301"},
         {logLines[0], logLines[1], logLines[2]}},
        {{"--raw", "--element", "UHRZEIT"},
         {"22:13:22.000  raw  0x180  [5]  62 01 09 0c 15", "22:13:23.000  raw  0x301  [7]  30 00 fa 00 09 1e 0d"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"monitor", "--candump", log};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The last argument names the case in a failure message.
        SCOPED_TRACE(args.back());
        const CtlRun run = RunMonitor(args);
        ASSERT_EQ(run.status, 0) << run.output;
        // A filter that lets nothing through gives empty output and still status 0, as the 0x601
        // case expects.
        EXPECT_EQ(Lines(run.output), c.lines);
    }

    const CtlRun run = RunMonitor({"--json", "monitor", "--candump", log});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    // JSON keeps one object per line in the order of the plain output, so index 5 below is the
    // same frame as logLines[5].
    ASSERT_EQ(lines.size(), logLines.size()) << run.output;
    const Json answer = Json::parse(lines[0]);
    EXPECT_EQ(answer["time"], "22:13:20.123");
    // The timestamp is a string with all six decimals, while time is cut to milliseconds: .123456
    // becomes .123.
    EXPECT_EQ(answer["timestamp"], "1700000000.123456");
    EXPECT_EQ(answer["id"], "0x180");
    EXPECT_EQ(answer["data"], "62 01 fa 00 0c 00 32");
    EXPECT_EQ(answer["decoded"], true);
    EXPECT_EQ(answer["sender"], "0x180");
    EXPECT_EQ(answer["receiver"], "0x301");
    EXPECT_EQ(answer["type"], "answer");
    EXPECT_EQ(answer["type_number"], 2);
    EXPECT_EQ(answer["form"], "extended");
    EXPECT_EQ(answer["element"], "AUSSENTEMP");
    EXPECT_EQ(answer["index"], 12);
    // raw is the number as sent, 0x32 or 50; value is the same number as text in the element's
    // unit, "5.0".
    EXPECT_EQ(answer["raw"], 0x32);
    EXPECT_EQ(answer["value"], "5.0");
    const Json read = Json::parse(lines[1]);
    EXPECT_EQ(read["type"], "read");
    // The read frame ends in 00 00, but these bytes are no value: null keeps them apart from a
    // real 0.0.
    EXPECT_TRUE(read["value"].is_null());
    const Json raw = Json::parse(lines[5]);
    EXPECT_EQ(raw["decoded"], false);
    EXPECT_EQ(raw["id"], "0x12345678");
    EXPECT_EQ(raw["length"], 2);
    EXPECT_EQ(raw["data"], "01 02");
    // An undecoded frame leaves the telegram fields out instead of setting them to null.
    EXPECT_FALSE(raw.contains("sender"));
}

// The inventory of a log, and its last values as a scan table that a
// thermgate simulation serves.
// Answers cut before their value (the extended form after the index and
// inside the value, the short form after the index) are shown as they came,
// with no value, and leave the inventory's last value alone.
TEST_F(MonitorTest, AnswersCutBeforeTheirValueAreRawAndNoValue)
{
    const std::string log = WriteLog("cut.txt",
                                     "(1700000000.000000) can0 180#6201FA000C0032\n"
                                     "(1700000001.000000) can0 180#6201FA000C\n"
                                     "(1700000002.000000) can0 180#6201FA000C80\n"
                                     "(1700000003.000000) can0 180#62010C\n");
    CtlRun run = RunMonitor({"monitor", "--candump", log});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Lines(run.output), (std::vector<std::string>{
                                     "22:13:20.000  0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0",
                                     "22:13:21.000  raw  0x180  [5]  62 01 fa 00 0c",
                                     "22:13:22.000  raw  0x180  [6]  62 01 fa 00 0c 80",
                                     "22:13:23.000  raw  0x180  [3]  62 01 0c",
                                 }));
    run = RunMonitor({"--json", "monitor", "--candump", log});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 4u) << run.output;
    for (size_t i = 1; i < lines.size(); ++i) {
        const Json line = Json::parse(lines[i]);
        EXPECT_EQ(line["decoded"], false) << lines[i];
        EXPECT_FALSE(line.contains("value")) << lines[i];
    }
    run = RunMonitor({"monitor", "--candump", log, "--inventory"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0x180  AUSSENTEMP (0x000c)  count 1  last 5.0\n");
}

// The inventory of a log, and its last values as a scan table that a
// thermgate simulation serves.
TEST_F(MonitorTest, InventoryOfALogBecomesAScanTable)
{
    const std::string log = WriteLog("log.txt", logText);
    const std::string table = Folder() + "/table.txt";
    CtlRun run = RunMonitor({"monitor", "--candump", log, "--inventory", "--scan-table", table});
    ASSERT_EQ(run.status, 0) << run.output;
    // Sorted by controller and then by index, so 0x0009 comes before 0x000c although AUSSENTEMP
    // was first in the log. Frames that carry a value are counted under their sender: the write of
    // 13:30 belongs to 0x301, not to its receiver 0x180, and the read adds nothing. 5.1 replaces
    // 5.0 as the last value.
    EXPECT_EQ(run.output,
              "0x180  UHRZEIT (0x0009)  count 1  last 21:12\n"
              "0x180  AUSSENTEMP (0x000c)  count 2  last 5.1\n"
              "0x301  UHRZEIT (0x0009)  count 1  last 13:30\n");
    const std::vector<std::string> lines = Lines(ReadFile(table));
    // A heading and one row for each of the three elements of the inventory.
    ASSERT_EQ(lines.size(), 4u) << ReadFile(table);
    EXPECT_NE(lines[0].find("from candump log " + log + ", controllers 0x180 0x301"), std::string::npos) << lines[0];
    // The time is packed with the hour in the low byte: 0x0c15 is 0x15 = 21 hours and 0x0c = 12
    // minutes. Likewise 0x1e0d below is 13:30.
    EXPECT_EQ(lines[1], "{ 0x180, 0x0009, 0x0c15 },  // UHRZEIT 21:12");
    EXPECT_EQ(lines[2], "{ 0x180, 0x000c, 0x0033 },  // AUSSENTEMP 5.1");
    EXPECT_EQ(lines[3], "{ 0x301, 0x0009, 0x1e0d },  // UHRZEIT 13:30");

    // --inventory takes any value with a log; JSON has one object per element.
    run = RunMonitor({"--json", "monitor", "--inventory", "5", "--candump", log});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(Lines(run.output).size(), 3u) << run.output;
    // The second object, since the order is that of the plain inventory.
    const Json first = Json::parse(Lines(run.output)[1]);
    EXPECT_EQ(first["controller"], "0x180");
    EXPECT_EQ(first["element"], "AUSSENTEMP");
    EXPECT_EQ(first["index"], 12);
    EXPECT_EQ(first["count"], 2);
    EXPECT_EQ(first["raw"], 0x33);
    EXPECT_EQ(first["value"], "5.1");

    // Feeds the table just written to a real thermgate, which shows that the simulation can read
    // the format. From here Ctl adds the address of this server to its arguments.
    StartServer({"simulation", table});
    run = Ctl({"--json", "read", "0x180", "UHRZEIT", "AUSSENTEMP"});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(Lines(run.output).size(), 2u) << run.output;
    EXPECT_EQ(Json::parse(Lines(run.output)[0])["raw"], 0x0c15);
    EXPECT_EQ(Json::parse(Lines(run.output)[1])["raw"], 0x33);
    run = Ctl({"read", "0x301", "UHRZEIT"});
    ASSERT_EQ(run.status, 0) << run.output;
    // 0x180 has 21:12 for the same element, so this also shows that the table keeps the
    // controllers apart.
    EXPECT_EQ(run.output, "0x301 UHRZEIT 13:30\n");
}

// One wrong command line and the text that must explain it.
struct MonitorUsageCase {
    std::vector<std::string> args;
    const char* message;  // part of what is printed
};

// GoogleTest finds this function by its name and parameter type and uses it to show the parameter,
// so a failure names the command line instead of raw bytes.
void PrintTo(const MonitorUsageCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args)
        *out << arg << " ";
}

// Joins the helpers of MonitorTest with a parameter, which TEST_P needs for GetParam.
class MonitorUsage : public MonitorTest, public ::testing::WithParamInterface<MonitorUsageCase> {};

// Found before anything is read or connected: nothing listens anywhere.
TEST_P(MonitorUsage, ExitsWithTwoAndSaysWhy)
{
    const CtlRun run = RunMonitor(GetParam().args);
    // Status 2 stands for wrong arguments, apart from 1 for unread lines and 3 for a connection
    // that fails or is lost.
    ASSERT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

// No case with a bad --inventory names a log, because with a log its value does not matter. 0x800
// is the first number beyond the 11-bit identifiers, which end at 0x7ff. A log that cannot be
// opened counts as a wrong argument too, and port 0 is no port to connect to.
INSTANTIATE_TEST_SUITE_P(
    Errors, MonitorUsage,
    ::testing::Values(MonitorUsageCase{{"monitor", "--inventory"}, "--inventory takes the SECONDS"},
                      MonitorUsageCase{{"monitor", "--inventory", "0"}, "--inventory takes the SECONDS"},
                      MonitorUsageCase{{"monitor", "--inventory", "soon"}, "--inventory takes the SECONDS"},
                      MonitorUsageCase{{"monitor", "--scan-table", "t.txt"}, "--scan-table needs"},
                      MonitorUsageCase{{"monitor", "--inventory", "5", "--raw"}, "give one of them"},
                      MonitorUsageCase{{"monitor", "--controller", "0x800"}, "\"0x800\" is not a CAN id"},
                      MonitorUsageCase{{"monitor", "--element", "NO_SUCH_ELEMENT"},
                                       "unknown element \"NO_SUCH_ELEMENT\""},
                      MonitorUsageCase{{"monitor", "--candump", "/no/such/log"}, "cannot read /no/such/log"},
                      MonitorUsageCase{{"monitor", "--bogus"}, "--bogus"},
                      MonitorUsageCase{{"-s", "localhost:0", "monitor"}, "HOST[:PORT]"}));

TEST_F(MonitorTest, APortWhereNothingListensExitsWithThree)
{
    uint16_t port = 0;
    {
        // Lives just long enough to be given a port number. Its destructor closes the listener at
        // the end of the block, so a connection to that port is refused.
        FakeMonitorPort gone;
        port = gone.port;
    }
    ASSERT_NE(port, 0);
    const CtlRun run = RunMonitor({"-s", "127.0.0.1:" + std::to_string(port), "--timeout", "300", "monitor"});
    ASSERT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("cannot reach 127.0.0.1:" + std::to_string(port)), std::string::npos) << run.output;
}

// Frames as they come, in pieces and with blanks between them; the server's
// errors on stderr; Ctrl-C and SIGTERM end the monitor with status 0.
TEST_F(MonitorTest, LiveFramesUntilAStopSignal)
{
    // A new port and a new monitor for each signal, since the first signal ends the program.
    for (int stopSignal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(stopSignal);
        FakeMonitorPort port;
        ASSERT_NE(port.port, 0);
        const std::unique_ptr<ProgramUnderTest> monitor = Monitor({"-s", port.Address(), "monitor"});
        ASSERT_TRUE(monitor->Start());
        ASSERT_TRUE(port.Handshake());
        // The frame is cut in the middle of its data. The second piece completes it and brings
        // line breaks, a tab and a whole frame in lower case, so the monitor must join pieces and
        // split messages by itself.
        ASSERT_TRUE(port.Send(" < frame 180 1700000000.123456 6201FA"));
        ASSERT_TRUE(port.Send("000C0032 >\r\n\t < frame 301 1700000000.200000 3100fa000c0000 >"));
        // Waits for the line of the second frame up to its line break; the first frame was sent
        // earlier and has been shown by then.
        ASSERT_TRUE(monitor->WaitForOutput("read  AUSSENTEMP (0x000c)\n")) << monitor->Output();
        // An error report, a frame without data bytes and a message that is neither; none of them
        // may end the monitor.
        ASSERT_TRUE(port.Send(" < error bus gone >  < frame 12345678 1700000001.000000  > < echo >"));
        ASSERT_TRUE(monitor->WaitForOutput("[0]\n")) << monitor->Output();
        // Sent after the awaited lines have appeared, so the stop cannot overtake the frames.
        ASSERT_TRUE(monitor->SendSignal(stopSignal));
        ASSERT_EQ(monitor->WaitForExit(), 0) << monitor->Output();
        // Taken after the exit, when nothing more can be added to the output.
        const std::string output = monitor->Output();
        EXPECT_NE(output.find("22:13:20.123  0x180 -> 0x301  answer  AUSSENTEMP (0x000c)  5.0\n"
                              "22:13:20.200  0x301 -> 0x180  read  AUSSENTEMP (0x000c)\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("22:13:21.000  raw  0x12345678  [0]\n"), std::string::npos) << output;
        EXPECT_NE(output.find("thermgatectl: 127.0.0.1:" + std::to_string(port.port) + " reports: bus gone\n"),
                  std::string::npos)
            << output;
    }
}

// --raw and the filters live; a connection the server ends is lost: status 3.
TEST_F(MonitorTest, LiveRawFilteredAndALostConnection)
{
    FakeMonitorPort port;
    ASSERT_NE(port.port, 0);
    const std::unique_ptr<ProgramUnderTest> monitor =
        Monitor({"-s", port.Address(), "monitor", "--raw", "--controller", "0x180", "--element", "AUSSENTEMP"});
    ASSERT_TRUE(monitor->Start());
    ASSERT_TRUE(port.Handshake());
    ASSERT_TRUE(
        port.Send(" < frame 601 1700000000.000000 6201FA000C0032 >"     // neither end 0x180
                  " < frame 180 1700000000.100000 62010B0000 >"         // another element
                  " < frame 180 1700000000.200000 6201FA000C0032 >"));  // kept
    // The first line break marks a complete line. The connection is dropped after that, so the
    // kept frame is certain to be shown before the loss.
    ASSERT_TRUE(monitor->WaitForOutput("\n")) << monitor->Output();
    port.Drop();
    ASSERT_EQ(monitor->WaitForExit(), 3) << monitor->Output();
    // Compares the whole output, which proves that the two other frames left no trace.
    EXPECT_EQ(monitor->Output(),
              "22:13:20.200  raw  0x180  [7]  62 01 fa 00 0c 00 32\n"
              "thermgatectl: 127.0.0.1:" +
                  std::to_string(port.port) + " closed the connection\n");
}

// A live inventory ends by itself after its seconds; one that loses its
// connection early still shows what came, with status 3.
TEST_F(MonitorTest, LiveInventory)
{
    FakeMonitorPort port;
    ASSERT_NE(port.port, 0);
    const std::string table = Folder() + "/live.txt";
    const std::unique_ptr<ProgramUnderTest> monitor =
        Monitor({"-s", port.Address(), "monitor", "--inventory", "2", "--scan-table", table});
    ASSERT_TRUE(monitor->Start());
    ASSERT_TRUE(port.Handshake());
    ASSERT_TRUE(
        port.Send(" < frame 180 1700000000.000000 6201FA000C0032 >"
                  " < frame 180 1700000000.100000 6201FA000C0031 >"
                  " < frame 301 1700000000.200000 3100FA000C0000 >"));
    // No signal is sent and the connection stays open: the two seconds alone end the program.
    ASSERT_EQ(monitor->WaitForExit(), 0) << monitor->Output();
    // The second value replaces the first: 0x0031 is 49 tenths, or 4.9. The read from 0x301
    // carries no value and gives no row.
    EXPECT_EQ(monitor->Output(), "0x180  AUSSENTEMP (0x000c)  count 2  last 4.9\n");
    const std::vector<std::string> lines = Lines(ReadFile(table));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("from the monitor port 127.0.0.1:" + std::to_string(port.port)), std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "{ 0x180, 0x000c, 0x0031 },  // AUSSENTEMP 4.9");

    FakeMonitorPort second;
    // An hour is far more than this test takes, so the exit below comes from the lost connection
    // and not from the end of the inventory.
    const std::unique_ptr<ProgramUnderTest> lost = Monitor({"-s", second.Address(), "monitor", "--inventory", "3600"});
    ASSERT_TRUE(lost->Start());
    ASSERT_TRUE(second.Handshake());
    ASSERT_TRUE(second.Send(" < frame 180 1700000000.000000 6201FA000C0032 >"));
    // The frame comes before the end of the connection in the stream, so the monitor reads it
    // first and can still count it.
    second.Drop();
    ASSERT_EQ(lost->WaitForExit(), 3) << lost->Output();
    EXPECT_EQ(lost->Output(), "thermgatectl: 127.0.0.1:" + std::to_string(second.port) +
                                  " closed the connection\n"
                                  "0x180  AUSSENTEMP (0x000c)  count 1  last 5.0\n");
}

// With standard error on a terminal a live inventory shows how it goes there.
TEST_F(MonitorTest, ALiveInventoryShowsItsProgressOnATerminal)
{
    FakeMonitorPort port;
    ASSERT_NE(port.port, 0);
    PtyPair terminal;
    ASSERT_TRUE(terminal.Ok());
    // The shell only puts the terminal on standard error and becomes thermgatectl.
    ProgramUnderTest monitor("/bin/sh", {"-c", "exec \"$0\" -s \"$2\" monitor --inventory 2 2>\"$1\"", THERMGATECTL_BIN,
                                         terminal.SlavePath(), port.Address()});
    // In the script $0 is thermgatectl, $1 the path of the terminal and $2 the address of the
    // port. Standard output is not redirected and still reaches the test.
    ASSERT_TRUE(monitor.Start());
    ASSERT_TRUE(port.Handshake());
    ASSERT_TRUE(port.Send(" < frame 180 1700000000.000000 6201FA000C0032 >"));
    ASSERT_EQ(monitor.WaitForExit(), 0) << monitor.Output();
    // The inventory alone: the progress went to the terminal and does not mix with the result.
    EXPECT_EQ(monitor.Output(), "0x180  AUSSENTEMP (0x000c)  count 1  last 5.0\n");
    // Reads up to the first progress text that counts a controller, which is there once the frame
    // has been taken in.
    const std::string shown = terminal.ReadUntil("of 1 controllers", 20000);
    // The carriage return puts the progress at the start of the same terminal line, so a new text
    // overwrites the old one.
    EXPECT_NE(shown.find("\rlistening, 2 s left: 0 frames, 0 elements of 0 controllers"), std::string::npos) << shown;
    // The seconds left are not compared, because the frame may be counted at a different moment in
    // each run.
    EXPECT_NE(shown.find(" s left: 1 frames, 1 elements of 1 controllers"), std::string::npos) << shown;
}

// A server that refuses the open: the monitor cannot start, status 3.
TEST_F(MonitorTest, AnOpenTheServerRefusesExitsWithThree)
{
    FakeMonitorPort port;
    ASSERT_NE(port.port, 0);
    const std::unique_ptr<ProgramUnderTest> monitor = Monitor({"-s", port.Address(), "monitor"});
    ASSERT_TRUE(monitor->Start());
    // Accepted and greeted, then every command is refused.
    ASSERT_TRUE(port.HandshakeRefused());
    ASSERT_EQ(monitor->WaitForExit(), 3) << monitor->Output();
    // The text of the server's error is passed on, so the user sees its reason.
    EXPECT_NE(monitor->Output().find("refused the monitor: no such bus"), std::string::npos) << monitor->Output();
}

}  // namespace

namespace {

// The real thing: thermgate's simulation with its monitor port, read by
// thermgatectl while a client reads an element over the telegram port.
TEST_F(MonitorTest, ThermgateSimulationNamedFrameByFrame)
{
    // Port 0 lets the system choose the monitor port, as the fixture already does for the telegram
    // port.
    StartServer({"--monitor-port", "0", "simulation"});
    // StartServer waits for the telegram port alone; the line of the monitor port needs its own
    // wait before its number can be read.
    ASSERT_TRUE(program->WaitForOutput("monitor established: ")) << program->Output();
    // The prefix selects the line of the monitor port. The call without one, further down, gives
    // the port for telegrams.
    const uint16_t monitorPort = EstablishedPort(program->Output(), "monitor established: ");
    const std::unique_ptr<ProgramUnderTest> monitor =
        Monitor({"-s", "127.0.0.1:" + std::to_string(monitorPort), "monitor", "--element", "AUSSENTEMP"});
    ASSERT_TRUE(monitor->Start());

    // The monitor's hand-shake may come after a read: read until it shows one.
    TelegramClient client;
    ASSERT_TRUE(client.Connect(EstablishedPort(program->Output())));
    const std::string request = RequestHex(0x180, 1, 0x000C);
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The request is repeated with each try, because frames sent before the monitor is
            // connected are not shown to it; a single request could be missed and the wait would
            // then fail.
            client.Request(request);
            return monitor->CountOf("  answer  AUSSENTEMP (0x000c)  ") > 0;
        },
        60000, 50))
        << monitor->Output();
    ASSERT_TRUE(monitor->SendSignal(SIGINT));
    ASSERT_EQ(monitor->WaitForExit(), 0) << monitor->Output();
    const std::string output = monitor->Output();
    // The simulation puts the client's request on the bus as a read sent by 0x680, and the answer
    // goes back there.
    EXPECT_NE(output.find("  0x680 -> 0x180  read  AUSSENTEMP (0x000c)\n"), std::string::npos) << output;
    // The text ends before the value, since the test does not depend on what temperature the
    // simulation gives.
    EXPECT_NE(output.find("  0x180 -> 0x680  answer  AUSSENTEMP (0x000c)  "), std::string::npos) << output;
}

}  // namespace
