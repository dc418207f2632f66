// SIGTERM and SIGINT end thermgate in order: "bye-bye" and exit status 0.
#include <signal.h>

#include "ThermgateFixture.h"
#include "can/ComfortTelegram.h"

class ThermgateSignalTest : public ThermgateTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThermgateSignalTest, EndsWithByeBye)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    ASSERT_TRUE(server->SendSignal(GetParam()));
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_TRUE(server->WaitForOutput("\n\n\nbye-bye\n")) << server->Output();
}

TEST_P(ThermgateSignalTest, EndsWhileAClientIsConnected)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    ASSERT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    // The session is waiting for the next request when the signal comes.
    ASSERT_TRUE(server->SendSignal(GetParam()));
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_TRUE(server->WaitForOutput("\nbye-bye\n")) << server->Output();
    EXPECT_TRUE(client->WaitForClose());
}

INSTANTIATE_TEST_SUITE_P(Signals, ThermgateSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::string(param.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST_F(ThermgateTest, RestartsOnThePortAtOnce)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    {
        auto client = Connect();
        ASSERT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
    }
    ASSERT_TRUE(server->SendSignal(SIGTERM));
    ASSERT_EQ(server->WaitForExit(), 0);
    // The port still has connections in TIME_WAIT: a new server gets it anyway.
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    EXPECT_EQ(client->Request(IdentificationQueryHex()), ValueReplyHex(BuiltInIdentification()));
}
