#include "platform/NetHelpers.h"
#include "platform/SocketErrors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct HostCase {
    const char* text;
    bool isHost;
};

TEST(IsIpHost, RecognisesTextsThatNameAnIpv4Host)
{
    // 201 characters whose part before ':' would resolve: the length alone rejects it.
    std::string tooLong = "127.0.0.1:" + std::string(191, '5');
    std::string longest = "127.0.0.1:" + std::string(190, '5');
    const HostCase cases[] = {
        {"10.0.0.7:23", true},    {"1.2.3.4", true}, {"localhost", true}, {"localhost:5524", true},
        {longest.c_str(), true},  {"com3", false},   {"0.0.0.0", false},  {"0.0.0.0:23", false},
        {"1.2.3.999", false},     {"", false},       {":23", false},      {nullptr, false},
        {tooLong.c_str(), false},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(IsIpHost(c.text), c.isHost);
    }
}

TEST(ResolveAddress, OutputBelow32CharactersStaysEmpty)
{
    char output[64];
    memset(output, 'x', sizeof output);
    ResolveAddress("127.0.0.1", output, 31);
    EXPECT_STREQ(output, "");
    ResolveAddress("127.0.0.1", output, 32);
    EXPECT_STREQ(output, "127.0.0.1");
}

TEST(ResolveAddress, GivesDottedTextOrAnyAddress)
{
    const struct {
        const char* name;
        const char* dotted;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"10.1", "10.1"},          // accepted short form, copied unchanged
        {"1.2.3.999", "0.0.0.0"},  // digit first but no address
        {"3com", "0.0.0.0"},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", "0.0.0.0"},
        {"", "0.0.0.0"},
        {nullptr, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char output[64];
        ResolveAddress(c.name, output, sizeof output);
        EXPECT_STREQ(output, c.dotted);
    }
}

TEST(MakeAddress, FillsIpv4AddressInNetworkOrder)
{
    sockaddr_in address;
    memset(&address, 0xAB, sizeof address);
    MakeAddress(&address, "127.0.0.1", 5524);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(address.sin_port, htons(5524));
    for (unsigned char byte : address.sin_zero)
        EXPECT_EQ(byte, 0);

    MakeAddress(&address, "", 0);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST(ErrorName, NamesExactlyTheClassicCodes)
{
    EXPECT_STREQ(ErrorName(10004), "EINTR");
    EXPECT_STREQ(ErrorName(10035), "EWOULDBLOCK");
    EXPECT_STREQ(ErrorName(10054), "ECONNRESET");
    EXPECT_STREQ(ErrorName(10061), "ECONNREFUSED");
    EXPECT_STREQ(ErrorName(10093), "WSANOTINITIALISED");
    EXPECT_STREQ(ErrorName(10101), "EDISCON");
    int named = 0;
    for (int code = -1; code < 10200; ++code)
        if (ErrorName(code) != nullptr)
            ++named;
    EXPECT_EQ(named, 47);
    EXPECT_EQ(ErrorName(0), nullptr);
    EXPECT_EQ(ErrorName(10072), nullptr);
}

TEST(TranslateErrno, MapsErrnoToClassicCodes)
{
    const struct {
        int err;
        int code;
    } cases[] = {
        {0, 0},
        {ECONNRESET, 10054},
        {EPIPE, 10054},  // peer gone: handled like a reset
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {ECONNREFUSED, 10061},
        {EINVAL, 10022},
        {ENOTCONN, 10057},
        {EHOSTUNREACH, 10065},
        {ENOENT, ENOENT},  // no classic counterpart: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(TranslateErrno(c.err), c.code);
    }
}

TEST(GetHostName, GivesTheMachineName)
{
    char name[256];
    ASSERT_EQ(GetHostName(name, sizeof name), 0);
    EXPECT_GT(strlen(name), 0u);
    EXPECT_EQ(GetHostName(name, 0), -1);
}

}  // namespace
