#include "platform/TcpConnection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "LoopbackPeer.h"

// A connect's status against a real loopback port: Ok where something
// listens, refused with the system's words where nothing does.
TEST(TcpConnection, ConnectTellsWhatTheAddressAnswered)
{
    const struct {
        const char* what;
        bool listening;
        StatusCode code;
        int systemError;
        std::string text;
    } cases[] = {
        {"listening", true, StatusCode::ok, 0, ""},
        {"nothing listens", false, StatusCode::refused, ECONNREFUSED, "Connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t port = 0;
        const PeerSocket peer = BoundLoopbackSocket(c.listening, &port);
        ASSERT_NE(peer.Get(), -1);
        TcpConnection connection;
        const Status status = connection.Connect("127.0.0.1", port, 5000);
        EXPECT_EQ(status.IsOk(), c.code == StatusCode::ok);
        EXPECT_EQ(status.Code(), c.code);
        EXPECT_EQ(status.SystemError(), c.systemError);
        EXPECT_EQ(status.Text(), c.text);
        EXPECT_EQ(connection.IsOpen(), c.code == StatusCode::ok);
    }
}
