#pragma once
// thermgate on a virtual ASCII CAN adapter (network or serial) with two
// controllers behind it: 0x180 with two elements, and 0x601 whose device id
// identifies the installation. The adapter is started; the test starts
// thermgate on it.
//
//   using ThermgateBusTest = ThermgateAdapterTest<VirtualTcpAdapter>;
//   TEST_F(ThermgateBusTest, ...) { StartServer({adapter.Address()}); ... }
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

    VirtualControllers bus;
    Adapter adapter{bus};
};
