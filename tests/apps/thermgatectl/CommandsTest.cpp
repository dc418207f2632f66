// thermgatectl's commands against a thermgate simulation on the built-in
// scan table, and its offline commands.
#include <nlohmann/json.hpp>

#include <ostream>

#include "CtlFixture.h"
#include "support/LoopbackSocket.h"

namespace {

using Json = nlohmann::json;

// From the built-in scan table at 0x180.
TEST_F(CtlTest, ReadsElementsByNameAndByIndex)
{
    StartServer({"simulation"});
    CtlRun run = Ctl({"read", "0x180", "AUSSENTEMP", "kesselsolltemp", "0x0009", "11", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "0x180 AUSSENTEMP 0.2\n"
              "0x180 KESSELSOLLTEMP 24.1\n"
              "0x180 UHRZEIT 21:12\n"
              "0x180 GERAETE_ID 13-59\n"
              "0x180 KESSELSOLLTEMP 24.1\n");

    run = Ctl({"read", "--raw", "0x180", "AUSSENTEMP", "0x0007"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Lines(run.output).at(0), "0x180 AUSSENTEMP 0.2 0x0002");
    // 0x0007 is in the element table but not held by 0x180: "not available".
    EXPECT_NE(Lines(run.output).at(1).find(" not available 0x8000"), std::string::npos) << run.output;
}

TEST_F(CtlTest, ReadsInTheBinaryFraming)
{
    StartServer({"simulation", "binary_protocol"});
    const CtlRun run = Ctl({"--binary", "read", "0x180", "AUSSENTEMP"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0x180 AUSSENTEMP 0.2\n");
}

TEST_F(CtlTest, WritesAValueAndReadsItBack)
{
    StartServer({"simulation"});
    CtlRun run = Ctl({"write", "0x180", "KESSELSOLLTEMP", "50"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0x180 KESSELSOLLTEMP 50.0\n");
    run = Ctl({"write", "0x180", "UHRZEIT", "6:45"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0x180 UHRZEIT 06:45\n");

    run = Ctl({"read", "--raw", "0x180", "KESSELSOLLTEMP", "UHRZEIT"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0x180 KESSELSOLLTEMP 50.0 0x01f4\n0x180 UHRZEIT 06:45 0x2d06\n");
}

TEST_F(CtlTest, DryRunPrintsTheTelegramAndSendsNothing)
{
    // Nothing listens on the port: a dry run does not connect.
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const CtlRun run = Ctl({"-s", "127.0.0.1:" + std::to_string(port), "write", "--dry-run", "0x300", "0x000c", "30"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0d 00 06 00 00 fa 00 0c 01 2c 01 46\n");
}

// The negative reply: a controller that does not answer, a write the
// controller refuses. Exit status 1, the other results still printed.
TEST_F(CtlTest, UnansweredRequestsExitWithOne)
{
    StartServer({"simulation"});
    CtlRun run = Ctl({"read", "0x700", "AUSSENTEMP", "UHRZEIT"});
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "0x700 AUSSENTEMP no answer\n0x700 UHRZEIT no answer\n");

    run = Ctl({"read", "0x180", "AUSSENTEMP", "0x0007"});  // "not available" is an answer
    EXPECT_EQ(run.status, 0) << run.output;

    // 0x0007 has no row at 0x180: the write is refused.
    run = Ctl({"write", "0x180", "0x0007", "20"});
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("the server refused the write"), std::string::npos) << run.output;
}

TEST_F(CtlTest, AServerThatCannotBeReachedExitsWithThree)
{
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read", "0x180", "AUSSENTEMP"}, std::vector<std::string>{"info"},
          std::vector<std::string>{"write", "0x180", "AUSSENTEMP", "1.0"},
          std::vector<std::string>{"scan", "0x180", "--elements", "1-2"}}) {
        std::vector<std::string> args = {"-s", "127.0.0.1:" + std::to_string(port), "--timeout", "300"};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(command[0]);
        const CtlRun run = Ctl(args);
        ASSERT_EQ(run.status, 3) << run.output;
        EXPECT_NE(run.output.find("cannot reach 127.0.0.1:" + std::to_string(port)), std::string::npos) << run.output;
    }
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // part of what is printed
};

void PrintTo(const UsageCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args)
        *out << arg << " ";
}

class CtlUsage : public CtlTest, public ::testing::WithParamInterface<UsageCase> {};

// Usage errors are found before anything is sent: no server runs.
TEST_P(CtlUsage, ExitsWithTwoAndSaysWhy)
{
    const CtlRun run = Ctl(GetParam().args);
    ASSERT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CtlUsage,
    ::testing::Values(UsageCase{{}, "A subcommand is required"}, UsageCase{{"frobnicate"}, "subcommand"},
                      UsageCase{{"read", "0x180"}, "ELEMENT is required"}, UsageCase{{"--bogus", "info"}, "--bogus"},
                      UsageCase{{"read", "0x123", "AUSSENTEMP"}, "0x123: a telegram carries only bits 10-7 and 3-0"},
                      UsageCase{{"read", "0x800", "AUSSENTEMP"}, "\"0x800\" is not a CAN id"},
                      UsageCase{{"read", "0x180", "AUSSENTEMP", "NO_SUCH_ELEMENT"},
                                "unknown element \"NO_SUCH_ELEMENT\""},
                      UsageCase{{"read", "0x180", "0xfffe"}, "unknown element \"0xfffe\""},
                      UsageCase{{"write", "0x180", "AUSSENTEMP", "21.55"}, "with at most one decimal"},
                      UsageCase{{"write", "0x180", "AUSSENTEMP", "not available"}, "only describes a state"},
                      UsageCase{{"write", "0x180", "UHRZEIT", "24:00"}, "hh:mm from 00:00 to 23:59"},
                      UsageCase{{"write", "0x180", "FEHLERFELD_6", "2"}, "error numbers are only read"},
                      UsageCase{{"-s", "localhost:0", "info"}, "HOST[:PORT]"},
                      UsageCase{{"--timeout", "0", "info"}, "--timeout"}, UsageCase{{"decode", "0d", "00"}, "12 bytes"},
                      UsageCase{{"encode", "read", "0x180", "AUSSENTEMP", "1"}, "a read takes no value"},
                      UsageCase{{"encode", "erase", "0x180", "AUSSENTEMP"}, "read or a write"},
                      UsageCase{{"scan", "0x180", "0x180"}, "given twice"},
                      UsageCase{{"scan", "0x180", "--resume"}, "-o FILE"},
                      UsageCase{{"scan", "0x180", "--elements", "no/such/file"}, "neither a range"}));

TEST_F(CtlTest, JsonOutputHasOneObjectPerResult)
{
    StartServer({"simulation"});
    CtlRun run = Ctl({"--json", "read", "0x180", "AUSSENTEMP", "UHRZEIT"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    const Json first = Json::parse(lines[0]);
    EXPECT_EQ(first["controller"], "0x180");
    EXPECT_EQ(first["element"], "AUSSENTEMP");
    EXPECT_EQ(first["index"], 12);
    EXPECT_EQ(first["raw"], 2);
    EXPECT_EQ(first["value"], "0.2");
    EXPECT_EQ(first["ok"], true);
    const Json second = Json::parse(lines[1]);
    EXPECT_EQ(second["element"], "UHRZEIT");
    EXPECT_EQ(second["raw"], 0x0c15);
    EXPECT_EQ(second["value"], "21:12");

    run = Ctl({"--json", "read", "0x700", "AUSSENTEMP"});
    ASSERT_EQ(run.status, 1) << run.output;
    const Json refused = Json::parse(run.output);
    EXPECT_EQ(refused["controller"], "0x700");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["raw"].is_null());
    EXPECT_TRUE(refused["value"].is_null());

    run = Ctl({"--json", "write", "0x180", "KESSELSOLLTEMP", "-2.5"});
    ASSERT_EQ(run.status, 0) << run.output;
    const Json written = Json::parse(run.output);
    EXPECT_EQ(written["raw"], 0xFFE7);
    EXPECT_EQ(written["value"], "-2.5");
    EXPECT_EQ(written["ok"], true);
}

TEST_F(CtlTest, InfoShowsIdentificationAndSoftware)
{
    StartServer({"simulation"});
    const CtlRun run = Ctl({"info"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_EQ(lines[0].rfind("identification 0x", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find(" SOFTWARE_NUMMER "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" SOFTWARE_VERSION "), std::string::npos) << lines[2];
}

// Controllers without the software number: the identification still answers
// the question, and the missing number is a remark, not a failure.
TEST_F(CtlTest, InfoWithoutSoftwareNumberStillSucceeds)
{
    const std::string table = Folder() + "/no_software.inc";
    std::ofstream(table) << "static const scan_data scan_data_table[] = {\n"
                            "  { 0x601, 0x000b, 0x2a0f},\n"
                            "  { 0x180, 0x000c, 0x0045},\n"
                            "};\n";
    StartServer({"simulation", table});
    // The identification the server gives is the one it printed at start.
    const std::string output = program->Output();
    const size_t at = output.find("Kennwort: 0x");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string identification = output.substr(at + 10, 6);
    CtlRun run = Ctl({"info"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "identification " + identification + "\nsoftware number: no controller answered\n");

    run = Ctl({"--json", "info"});
    EXPECT_EQ(run.status, 0) << run.output;
    const Json line = Json::parse(run.output);
    EXPECT_EQ(line["identification"], std::stoi(identification, nullptr, 16));
    EXPECT_EQ(line["ok"], true);
}

// The examples of the README's section on talking to the server by hand.
TEST_F(CtlTest, DecodesTheReadmeExamples)
{
    CtlRun run = Ctl({"decode", "0d 00 03 01 00 fa 00 0c 00 00 01 17"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "telegram  0d 00 03 01 00 fa 00 0c 00 00 01 17\n"
              "sender    0x680\n"
              "receiver  0x180\n"
              "type      1 read\n"
              "element   0x000c AUSSENTEMP (extended form)\n"
              "value     0x0000 0.0\n"
              "checksum  0x0117 right\n");

    run = Ctl({"decode", "0d000d01000b000000000026"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "telegram  0d 00 0d 01 00 0b 00 00 00 00 00 26\n"
              "sender    0x680\n"
              "receiver  0x680\n"
              "type      1 read\n"
              "element   0x000b GERAETE_ID (short form)\n"
              "value     0x0000 0-00\n"
              "request   identification query\n"
              "checksum  0x0026 right\n");

    // A wrong checksum is named, and the status says so too.
    run = Ctl({"decode", "03", "00", "0d", "02", "00", "fa", "00", "0c", "00", "32", "01", "4b"});
    ASSERT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("sender    0x180\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("type      2 answer\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("value     0x0032 5.0\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("checksum  0x014b wrong, the sum is 0x014a\n"), std::string::npos) << run.output;

    run = Ctl({"decode", "aa aa aa aa aa aa aa aa aa aa 06 a4"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "telegram  aa aa aa aa aa aa aa aa aa aa 06 a4\n"
              "reply     negative reply: refused or no answer\n"
              "checksum  0x06a4 right\n");
}

TEST_F(CtlTest, EncodesReadsAndWritesOffline)
{
    CtlRun run = Ctl({"encode", "read", "0x180", "aussentemp"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0d 00 03 01 00 fa 00 0c 00 00 01 17\n");
    run = Ctl({"encode", "write", "0x300", "12", "30.0"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "0d 00 06 00 00 fa 00 0c 01 2c 01 46\n");
    // What encode builds, decode takes apart.
    run = Ctl({"decode", "0d 00 06 00 00 fa 00 0c 01 2c 01 46"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("value     0x012c 30.0\n"), std::string::npos) << run.output;
}

TEST_F(CtlTest, FindsAndListsTheElementTable)
{
    CtlRun run = Ctl({"find", "aussentemp"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "0x000c AUSSENTEMP                                   dec_val");
    for (const std::string& line : lines)
        EXPECT_NE(line.find("AUSSENTEMP"), std::string::npos) << line;

    run = Ctl({"find", "no such element"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "thermgatectl: no element matches \"no such element\" (thermgatectl list shows them all)\n");

    run = Ctl({"--json", "list"});
    ASSERT_EQ(run.status, 0);
    const std::vector<std::string> rows = Lines(run.output);
    ASSERT_EQ(rows.size(), 3611u);
    const Json first = Json::parse(rows[0]);
    EXPECT_EQ(first["index"], 1);
    EXPECT_EQ(first["element"], "FEHLERMELDUNG");
    EXPECT_EQ(first["type"], "default");
}

struct FindCase {
    const char* pattern;
    std::vector<std::string> lines;  // what find prints, in order
};

void PrintTo(const FindCase& c, std::ostream* out)
{
    *out << c.pattern;
}

class CtlFind : public CtlTest, public ::testing::WithParamInterface<FindCase> {};

// The English names that thermgate-mqtt --init gives the well-known
// elements are found too, in any case; an energy counter's name finds both
// halves of its pair. A row found by its English name shows it.
TEST_P(CtlFind, FindsEnglishNames)
{
    const CtlRun run = Ctl({"find", GetParam().pattern});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Lines(run.output), GetParam().lines) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Names, CtlFind,
    ::testing::Values(
        FindCase{"outside", {"0x000c AUSSENTEMP                                   dec_val      Outside temperature"}},
        FindCase{"OUTSIDE TEMP",
                 {"0x000c AUSSENTEMP                                   dec_val      Outside temperature"}},
        FindCase{"heat produced, heating",
                 {"0x0930 WAERMEERTRAG_HEIZ_SUM_KWH                    default      Heat produced, heating",
                  "0x0931 WAERMEERTRAG_HEIZ_SUM_MWH                    double_val   Heat produced, heating"}},
        FindCase{"room set point night",
                 {"0x0008 RAUMSOLLTEMP_NACHT                           dec_val      Room set point night"}}));

TEST_F(CtlTest, FindInJsonNamesTheEnglishNameWhereThereIsOne)
{
    const CtlRun run = Ctl({"--json", "find", "aussentemp"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_FALSE(lines.empty());
    const Json outside = Json::parse(lines[0]);
    EXPECT_EQ(outside["element"], "AUSSENTEMP");
    EXPECT_EQ(outside["english"], "Outside temperature");
    // Rows without an English name keep the keys they had.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_FALSE(Json::parse(lines[i]).contains("english")) << lines[i];
}

// Where the options every command shares stand. SERVER is the server the
// test started, CLOSED a port where nothing listens: that a run exits with
// 3 shows that the -s given after the subcommand was the one used.
struct PositionCase {
    std::vector<std::string> args;
    int status;
    const char* output;  // part of what is printed
};

void PrintTo(const PositionCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args)
        *out << arg << " ";
}

class CtlPositions : public CtlTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(CtlPositions, SharedOptionsStandBeforeOrAfterTheSubcommand)
{
    StartServer({"simulation"});
    const uint16_t closed = FreeLoopbackPort();
    ASSERT_NE(closed, 0);
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        for (const auto& [placeholder, text] : {std::pair<std::string, std::string>{"SERVER", ServerText()},
                                                {"CLOSED", "127.0.0.1:" + std::to_string(closed)}}) {
            const size_t at = arg.find(placeholder);
            if (at != std::string::npos)
                arg.replace(at, placeholder.size(), text);
        }
    }
    const CtlRun run = Ctl(args);
    ASSERT_EQ(run.status, GetParam().status) << run.output;
    EXPECT_NE(run.output.find(GetParam().output), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CtlPositions,
    ::testing::Values(
        PositionCase{{"--json", "read", "0x180", "AUSSENTEMP"}, 0, R"("value":"0.2","ok":true})"},
        PositionCase{{"read", "--json", "0x180", "AUSSENTEMP"}, 0, R"("value":"0.2","ok":true})"},
        PositionCase{{"read", "0x180", "--json", "AUSSENTEMP"}, 0, R"("value":"0.2","ok":true})"},
        PositionCase{{"read", "0x180", "AUSSENTEMP", "--json"}, 0, R"("value":"0.2","ok":true})"},
        PositionCase{{"read", "0x180", "AUSSENTEMP", "--json", "--raw"}, 0, R"("raw":2)"},
        PositionCase{{"info", "-s", "SERVER"}, 0, "identification 0x"},
        PositionCase{{"info", "--server=SERVER", "--json"}, 0, R"("ok":true})"},
        PositionCase{{"read", "0x180", "AUSSENTEMP", "-s", "CLOSED", "--timeout", "300"}, 3, "cannot reach"},
        PositionCase{
            {"write", "0x180", "KESSELSOLLTEMP", "40", "--server", "CLOSED", "--timeout=300"}, 3, "cannot reach"},
        PositionCase{{"-s", "CLOSED", "write", "--dry-run", "--json", "0x180", "KESSELSOLLTEMP", "40"},
                     0,
                     R"("telegram":"0d 00 03 00 00 fa 00 02 01 90 01 9d")"},
        PositionCase{{"-s", "SERVER", "decode", "0d 00 03 01 00 fa 00 0c 00 00 01 17", "--json"},
                     0,
                     R"("element":"AUSSENTEMP")"},
        PositionCase{{"find", "outside", "--json"}, 0, R"("english":"Outside temperature")"}));

// The help texts show defaults and value names, not the parser's type and
// range texts.
TEST_F(CtlTest, HelpShowsDefaultsInsteadOfTypeTexts)
{
    const CtlRun main = Ctl({"--help"});
    ASSERT_EQ(main.status, 0) << main.output;
    EXPECT_NE(main.output.find("-s,--server HOST[:PORT]=localhost:5524"), std::string::npos) << main.output;
    EXPECT_NE(main.output.find("--timeout MS=5000"), std::string::npos) << main.output;
    for (const char* command : {"", "info", "read", "write", "find", "list", "decode", "encode", "scan", "monitor"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"--help"};
        if (*command != '\0')
            args.insert(args.begin(), command);
        const CtlRun run = Ctl(args);
        ASSERT_EQ(run.status, 0) << run.output;
        for (const char* parserText : {"INT", "TEXT", " in [", "UINT"})
            EXPECT_EQ(run.output.find(parserText), std::string::npos) << parserText << "\n" << run.output;
        if (*command != '\0') {
            EXPECT_NE(run.output.find("stand before or after the subcommand"), std::string::npos) << run.output;
        }
    }
}

}  // namespace
