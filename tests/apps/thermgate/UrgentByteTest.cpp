// A client that sends an urgent (out-of-band) byte keeps its session: urgent
// data is no error of the connection.
#include <sys/socket.h>

#include "ThermgateFixture.h"

namespace {

bool SendUrgent(TelegramClient& client)
{
    const char byte = '!';
    return send(client.Fd(), &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

TEST_F(ThermgateTest, AnUrgentByteKeepsTheSession)
{
    ASSERT_TRUE(StartServer({"simulation"}));
    auto client = Connect();
    ASSERT_TRUE(client->IsConnected());
    const std::string answer = ValueReplyHex(BuiltInIdentification());

    // Before the first request, and between two.
    ASSERT_TRUE(SendUrgent(*client));
    EXPECT_EQ(client->Request(IdentificationQueryHex()), answer);
    ASSERT_TRUE(SendUrgent(*client));
    EXPECT_EQ(client->Request(IdentificationQueryHex()), answer);
    EXPECT_FALSE(client->PeerClosed());
}

}  // namespace
