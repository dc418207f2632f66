// What thermgatectl says when the server refuses: a write it will not
// confirm, and a connection it ends before any reply.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "CtlFixture.h"
#include "support/TelegramClient.h"

namespace {

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

const std::string refusal =
    "the server refused the write: it runs --read-only, the controller does not hold this element, or the value "
    "read back differs";

struct RefusedWriteCase {
    const char* name;
    std::vector<std::string> server;
    std::vector<std::string> write;  // after "write"
    // What the element holds, as a read shows it; "" when the read after
    // the refusal finds nothing either.
    const char* holds;
};

void PrintTo(const RefusedWriteCase& c, std::ostream* out)
{
    *out << c.name;
}

class CtlRefusedWrite : public CtlTest, public ::testing::WithParamInterface<RefusedWriteCase> {};

// The negative reply carries no reason: the line names what it can mean and
// what one read afterwards finds. The status stays 1.
TEST_P(CtlRefusedWrite, SaysWhatTheRefusalCanMeanAndWhatTheControllerHolds)
{
    const RefusedWriteCase& c = GetParam();
    StartServer(c.server);
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.write.begin(), c.write.end());
    CtlRun run = Ctl(args);
    ASSERT_EQ(run.status, 1) << run.output;
    const std::string line = c.write[0] + " " + (c.write[1] == "0x0007" ? "RAUMSOLLTEMP_III" : c.write[1]) + " ";
    const std::string held = *c.holds != '\0' ? std::string(" (it holds ") + c.holds + ")" : "";
    EXPECT_EQ(run.output, line + refusal + held + "\n");

    args.insert(args.begin(), "--json");
    run = Ctl(args);
    ASSERT_EQ(run.status, 1) << run.output;
    const nlohmann::json reply = nlohmann::json::parse(run.output);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], refusal + held);
    if (*c.holds != '\0')
        EXPECT_EQ(reply["held"], c.holds);
    else
        EXPECT_TRUE(reply["held"].is_null()) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CtlRefusedWrite,
    ::testing::Values(
        RefusedWriteCase{"ReadOnlyServer", {"--read-only", "simulation"}, {"0x180", "AUSSENTEMP", "20"}, "0.2"},
        RefusedWriteCase{"ElementNotHeld", {"simulation"}, {"0x180", "0x0007", "20"}, "not available"},
        RefusedWriteCase{"NoController", {"simulation"}, {"0x700", "AUSSENTEMP", "20"}, ""}),
    [](const ::testing::TestParamInfo<RefusedWriteCase>& test) { return std::string(test.param.name); });

struct EndedCase {
    const char* name;
    std::vector<std::string> server;
    bool holdTheOnlyPlace;  // a client served before takes the server's one place
};

void PrintTo(const EndedCase& c, std::ostream* out)
{
    *out << c.name;
}

class CtlEndedConnection : public CtlTest, public ::testing::WithParamInterface<EndedCase> {};

// A server that ends the connection before any reply: each result says
// "connection ended" as before, and one line on stderr what that can mean.
TEST_P(CtlEndedConnection, SaysWhatAnEndedConnectionCanMean)
{
    const EndedCase& c = GetParam();
    StartServer(c.server);
    TelegramClient first;
    if (c.holdTheOnlyPlace) {
        ASSERT_TRUE(first.Connect(EstablishedPort(program->Output())));
        // A reply shows the server took this client in.
        ASSERT_NE(first.Request("0d00030100fa000c00000117"), "");
    }
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"read", "0x180", "AUSSENTEMP", "UHRZEIT"},
          std::vector<std::string>{"write", "0x180", "KESSELSOLLTEMP", "40"}, std::vector<std::string>{"info"}}) {
        SCOPED_TRACE(command[0]);
        const CtlRun run = Ctl(command);
        ASSERT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(Count(run.output, "connection ended"), command[0] == "read" ? 2u : 1u) << run.output;
        EXPECT_EQ(Count(run.output,
                        "ended the connection before it replied: it serves its maximum of clients "
                        "(--max-clients), does not serve this address (--allow), or expects binary "
                        "telegrams (binary_protocol: thermgatectl --binary)"),
                  1u)
            << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CtlEndedConnection,
                         ::testing::Values(EndedCase{"AllClientsServed", {"--max-clients", "1", "simulation"}, true},
                                           EndedCase{
                                               "AddressNotAllowed", {"--allow", "10.0.0.0/8", "simulation"}, false},
                                           EndedCase{"BinaryServer", {"simulation", "binary_protocol"}, false}),
                         [](const ::testing::TestParamInfo<EndedCase>& test) { return std::string(test.param.name); });

}  // namespace
