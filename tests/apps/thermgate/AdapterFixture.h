#pragma once
// thermgate on a virtual ASCII CAN adapter (network or serial) with two
// controllers behind it: 0x180 with two elements, and 0x601 whose device id
// identifies the installation. The adapter is started; the test starts
// thermgate on it.
//
//   using ThermgateBusTest = ThermgateAdapterTest<VirtualTcpAdapter>;
//   TEST_F(ThermgateBusTest, ...) { ASSERT_TRUE(StartServer({adapter.Address()})); ... }
#include <string>
#include <vector>

#include "ThermgateFixture.h"
#include "support/VirtualControllers.h"

template <class Adapter>
class ThermgateAdapterTest : public ThermgateTest {
protected:
    void SetUp() override
    {
        bus.Add(0x180, {{0x000C, 0x0045}, {0x0005, 0x00C8}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
        ASSERT_TRUE(adapter.Start());
    }

    // The adapter's set-up came first, in order, before any frame.
    void ExpectSetUpFirst()
    {
        std::vector<std::string> lines = adapter.Lines();
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
                  (std::vector<std::string>{"", "C", "X1", "V", "S1", "O"}));
    }

    // The frames after the first `before`: the write went out once, then the
    // read back. readBack is the whole line, or with wholeReadBack false only
    // its start (the value the controller sends back left open).
    void ExpectWriteThenReadBack(size_t before, const std::string& write, const std::string& readBack,
                                 bool wholeReadBack)
    {
        std::vector<std::string> frames = adapter.FrameLines();
        ASSERT_EQ(frames.size(), before + 2);
        EXPECT_EQ(frames[before], write);
        EXPECT_EQ(wholeReadBack ? frames[before + 1] : frames[before + 1].substr(0, readBack.size()), readBack);
    }

    VirtualControllers bus;
    Adapter adapter{bus};
};
