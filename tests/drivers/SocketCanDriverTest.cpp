// The kernel CAN interface driver on packet socket pairs: each driver is
// handed socket calls whose records go to a virtual interface whose
// controllers answer them.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "canserver/RequestEngine.h"
#include "drivers/DeviceSelection.h"
#include "drivers/SocketCanDriver.h"
#include "drivers/SocketCanFrame.h"
#include "support/ConsoleCapture.h"
#include "support/ReceiveCollector.h"
#include "support/VirtualControllers.h"
#include "support/VirtualSocketCan.h"
#include "support/WaitUntil.h"

namespace {

// Upper limit in milliseconds for what happens on another thread. It is generous so that a slow
// machine does not fail a test; a wait whose condition comes true is not meant to use it up.
constexpr int waitMs = 20000;

// A record as the kernel lays it out.
std::vector<uint8_t> Record(uint32_t id, uint8_t length, std::vector<uint8_t> data = {})
{
    // Layout: the id in the machine's byte order at 0, the length at 4, data from 8. Bytes 5 to 7
    // stay zero.
    std::vector<uint8_t> record(canRecordSize, 0);
    memcpy(record.data(), &id, sizeof id);
    record[4] = length;
    // The length byte is not compared with the data. That lets a test build records that
    // contradict themselves, such as length 9 with no data at all.
    for (size_t i = 0; i < data.size() && i < 8; ++i)
        record[8 + i] = data[i];
    return record;
}

// The top bits of the record's id become flags of the frame: 0x80000000 gives id_extended,
// 0x40000000 gives id_remote. Without the extended flag 11 bits of the id count, so 0x1FFF becomes
// 0x7FF. A remote frame keeps its length of 4, but the four bytes 9 are not taken over and its
// data reads as zeros.
TEST(SocketCanRecord, DataAndRemoteFramesMapOneToOne)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        uint32_t canId;
        int length;
        std::vector<uint8_t> data;
    } cases[] = {
        {"standard",
         Record(0x180, 7, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x01, 0x23}),
         0x180,
         7,
         {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x01, 0x23, 0}},
        {"standard id beyond 11 bits keeps 11", Record(0x1FFF, 0), 0x7FF, 0, std::vector<uint8_t>(8, 0)},
        {"extended",
         Record(0x80000000u | 0x12345678, 2, {0x1A, 0x1B}),
         0x12345678u | id_extended,
         2,
         {0x1A, 0x1B, 0, 0, 0, 0, 0, 0}},
        {"remote", Record(0x40000000u | 0x301, 4, {9, 9, 9, 9}), 0x301u | id_remote, 4, std::vector<uint8_t>(8, 0)},
        {"extended remote", Record(0xC0000000u | 0x1FFFFFFF, 0), 0x1FFFFFFFu | id_extended | id_remote, 0,
         std::vector<uint8_t>(8, 0)},
        {"eight bytes", Record(0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 0x7FF, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CanFrame frame;
        frame.Clear();
        // A mark that decoding must not touch.
        frame.day = 77;
        CanRecordContent content = DecodeCanRecord(c.record.data(), canRecordSize, frame);
        ASSERT_EQ(content.kind, CanRecordKind::frame);
        EXPECT_EQ(frame.canId, c.canId);
        EXPECT_EQ(frame.length, c.length);
        EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + 8), c.data);
        EXPECT_EQ(frame.day, 77);  // the time stamp is the caller's

        // Back again: the same record, but for the bits the frame does not keep.
        uint8_t again[canRecordSize];
        ASSERT_TRUE(EncodeCanRecord(frame, again));
        CanFrame decoded;
        decoded.Clear();
        // The comparison is made between frames, not between records: the upper id bits of 0x1FFF
        // and the data of the remote record were dropped by the first decoding and cannot come
        // back.
        ASSERT_EQ(DecodeCanRecord(again, canRecordSize, decoded).kind, CanRecordKind::frame);
        EXPECT_EQ(decoded.canId, frame.canId);
        EXPECT_EQ(decoded.length, frame.length);
        EXPECT_EQ(memcmp(decoded.data, frame.data, 8), 0);
    }
}

TEST(SocketCanRecord, RecordsThatAreNoClassicFrameAreRejected)
{
    CanFrame frame;
    frame.Clear();
    std::vector<uint8_t> tooLong = Record(0x180, 9);
    EXPECT_EQ(DecodeCanRecord(tooLong.data(), canRecordSize, frame).kind, CanRecordKind::rejected);
    // A valid record, so the next two checks fail for the size alone: one byte fewer or one more
    // than canRecordSize is refused.
    std::vector<uint8_t> good = Record(0x180, 1, {5});
    EXPECT_EQ(DecodeCanRecord(good.data(), canRecordSize - 1, frame).kind, CanRecordKind::rejected);
    EXPECT_EQ(DecodeCanRecord(good.data(), canRecordSize + 1, frame).kind, CanRecordKind::rejected);
    EXPECT_EQ(DecodeCanRecord(nullptr, canRecordSize, frame).kind, CanRecordKind::rejected);
    // None of the refused records may have written its id into the frame.
    EXPECT_EQ(frame.canId, 0u);

    uint8_t record[canRecordSize];
    // The length in a frame is a signed number, so encoding has to refuse both sides of the range
    // 0 to 8.
    frame.length = 9;
    EXPECT_FALSE(EncodeCanRecord(frame, record));
    frame.length = -1;
    EXPECT_FALSE(EncodeCanRecord(frame, record));
}

// An error record carries its classes in the id and the controller's details in the data. Where
// several apply, the worse state wins: passive over warning, and bus off over what the controller
// says. The last three rows are errors that say nothing about the state; they must still be
// recognized as errors, with reportsState false.
TEST(SocketCanRecord, ErrorFramesReportTheBusState)
{
    struct Case {
        const char* what;
        uint32_t classes;
        uint8_t controller;
        bool reports;
        CanBusState state;
    } cases[] = {
        {"rx warning", can_record::errorController, can_record::controllerRxWarning, true, CanBusState::warning},
        {"tx warning", can_record::errorController, can_record::controllerTxWarning, true, CanBusState::warning},
        {"tx passive", can_record::errorController, can_record::controllerTxPassive, true, CanBusState::passive},
        {"passive over warning", can_record::errorController,
         can_record::controllerRxWarning | can_record::controllerRxPassive, true, CanBusState::passive},
        {"active again", can_record::errorController, can_record::controllerActive, true, CanBusState::active},
        {"bus off", can_record::errorBusOff, 0, true, CanBusState::busOff},
        {"bus off over controller", can_record::errorBusOff | can_record::errorController,
         can_record::controllerTxPassive, true, CanBusState::busOff},
        {"restarted", can_record::errorRestarted, 0, true, CanBusState::restarted},
        {"no acknowledgement", can_record::errorNoAck, 0, false, CanBusState::active},
        {"send time-out", can_record::errorTxTimeout, 0, false, CanBusState::active},
        {"buffer overflow only", can_record::errorController, 0x01, false, CanBusState::active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The controller's details are the second data byte, byte 9 of the record.
        std::vector<uint8_t> record = Record(can_record::errorFlag | c.classes, 8, {0, c.controller});
        CanFrame frame;
        frame.Clear();
        CanRecordContent content = DecodeCanRecord(record.data(), canRecordSize, frame);
        EXPECT_EQ(content.kind, CanRecordKind::error);
        EXPECT_EQ(content.reportsState, c.reports);
        // In rows that report no state, the state in the table is a filler and is not compared.
        if (c.reports) {
            EXPECT_EQ(content.state, c.state);
        }
        // An error record must leave the frame alone, or its class bits could be taken for a CAN
        // id.
        EXPECT_EQ(frame.canId, 0u);
    }
}

// An interface name has at most 15 characters: "123456789012345" fits, one digit more does not.
// After "socketcan:" any name is taken except an empty one, one with a slash, or "..". Without
// that prefix the text must be can, vcan or slcan with a number and nothing after it.
TEST(SocketCanDeviceText, InterfaceNames)
{
    struct Case {
        const char* text;
        bool usable;
        const char* name;
    } cases[] = {
        {"can0", true, "can0"},
        {"vcan17", true, "vcan17"},
        {"slcan0", true, "slcan0"},
        {"socketcan:hat0", true, "hat0"},
        {"socketcan:123456789012345", true, "123456789012345"},
        {"socketcan:1234567890123456", false, ""},
        {"socketcan:", false, ""},
        {"socketcan:a/b", false, ""},
        {"socketcan:..", false, ""},
        {"can", false, ""},
        {"can0a", false, ""},
        {"/dev/can0", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One more than the longest name, for the terminating zero. The row's name is also checked
        // on refusal: the buffer must then hold an empty string.
        char name[canInterfaceNameMax + 1];
        EXPECT_EQ(SocketCanDriver::InterfaceNameOf(c.text, name), c.usable);
        EXPECT_STREQ(name, c.name);
    }
}

class SocketCanDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The values the tests expect back: a read of 0x000C at 0x180 is answered with 0x0123, and
        // element 0x000B at 0x601 holds the 0x2A0F that Identify has to find.
        bus.Add(0x180, {{0x000C, 0x0123}, {0x0005, 0x00C8}});
        bus.Add(0x601, {{0x000B, 0x2A0F}});
    }

    std::function<bool(CanFrame&)> Receive(SocketCanDriver& driver)
    {
        // Holds the driver by reference, so the driver must outlive the collector. The tests
        // declare the driver first, which makes the collector go first at the end of the scope.
        return [&driver](CanFrame& f) {
            f.Clear();
            return driver.ReceiveFrame(f);
        };
    }
    std::function<void()> Cancel(SocketCanDriver& driver)
    {
        return [&driver] { driver.CancelReceive(); };
    }

    static CanFrame ReadRequest(uint16_t receiver, uint16_t index)
    {
        return VirtualControllers::MakeRead(pc_can_id, receiver, index);
    }

    // Waits until the driver has taken everything the peer sent before the
    // marker: records on one socket arrive in order.
    static bool PassMarker(VirtualSocketCan& to, ReceiveCollector<CanFrame>& from)
    {
        // Counts on across the tests, so a marker that arrived earlier is not mistaken for the one
        // just sent. Being one byte it repeats after 256 markers, which matters if a single
        // collector ever sees that many.
        static uint8_t mark = 0;
        CanFrame marker = VirtualControllers::MakeFrame(0x7EE, {++mark});
        if (!to.SendFrame(marker))
            return false;
        return from.WaitFor(
            [&](const std::vector<CanFrame>& all) {
                // Not necessarily the last: a controller's answer to an
                // earlier send may come in after the marker.
                return std::any_of(all.begin(), all.end(), [&](const CanFrame& frame) {
                    return frame.canId == 0x7EE && frame.data[0] == marker.data[0];
                });
            },
            waitMs);
    }

    // The order of these members matters: peer is built on bus and calls on peer, and they are
    // destroyed the other way round.
    VirtualControllers bus;
    VirtualSocketCan peer{bus};
    // Every driver of a test is handed these: its socket is one end of a
    // packet socket pair whose other end the peer serves.
    PairCanSockets calls{peer};
};

TEST_F(SocketCanDriverTest, OpenBindsTheNamedInterfaceAndAsksForErrorFrames)
{
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("can0").IsOk());
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_STREQ(driver.DeviceName(), "can0");
    EXPECT_STREQ(driver.InterfaceName(), "can0");
    EXPECT_EQ(calls.boundIndex.load(), 3);
    // The classes are tested one at a time, so the driver may ask for more than these, but not for
    // fewer.
    uint32_t filter = calls.errorFilter;
    for (uint32_t wanted : {can_record::errorTxTimeout, can_record::errorController, can_record::errorNoAck,
                            can_record::errorBusOff, can_record::errorRestarted})
        EXPECT_NE(filter & wanted, 0u) << std::hex << wanted;
    driver.Close();
    EXPECT_FALSE(driver.IsOpen());
    // Close must give the socket back, and a send after it must fail and not use the old
    // descriptor.
    EXPECT_EQ(calls.openDescriptors.load(), 0);
    EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
}

TEST_F(SocketCanDriverTest, ExplicitNameOpensAnyInterface)
{
    // The simulated system then knows the interface under this name, which has none of the fixed
    // prefixes; the text reaches it through "socketcan:" alone. DeviceName keeps the whole text,
    // InterfaceName the part after the colon.
    calls.interfaceName = "hat-bus";
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("socketcan:hat-bus").IsOk());
    EXPECT_STREQ(driver.DeviceName(), "socketcan:hat-bus");
    EXPECT_STREQ(driver.InterfaceName(), "hat-bus");
}

// One way for Open to fail: arrange spoils the simulated system before the driver is made, and the
// rest is what the returned Status must hold. The field line is searched for as a part of the
// text, so a fragment is enough; one that ends in a line end also fixes how the text ends.
struct OpenFailure {
    const char* what;
    const char* device;
    std::function<void(PairCanSockets&)> arrange;
    const char* line;  // printed by the program, the driver's text and a line end
    StatusCode code;
    int systemError;
};

// The driver prints nothing of a failed open: its answer holds the one line
// the program prints, and the code and error number a caller can act on.
TEST_F(SocketCanDriverTest, FailuresAnswerOneLineNamingTheCause)
{
    // A systemError of 0 stands for failures that come with no error number: the interface that is
    // down and the names refused for their form.
    const OpenFailure failures[] = {
        {"no CAN support", "can0", [](PairCanSockets& c) { c.supported = false; }, "not supported",
         StatusCode::notSupported, EAFNOSUPPORT},
        {"no such interface", "can1", [](PairCanSockets&) {}, "SocketCAN: no interface can1\n", StatusCode::noDevice,
         ENODEV},
        {"interface down", "can0", [](PairCanSockets& c) { c.up = false; },
         "SocketCAN: interface can0 is down; bring it up with: ip link set can0 up type can bitrate 20000\n",
         StatusCode::networkDown, 0},
        {"name too long", "socketcan:abcdefghijklmnopq", [](PairCanSockets&) {}, "is not a usable interface name",
         StatusCode::invalid, 0},
        {"name with a slash", "socketcan:can/0", [](PairCanSockets&) {},
         "SocketCAN: \"socketcan:can/0\" is not a usable interface name\n", StatusCode::invalid, 0},
        {"empty name", "socketcan:", [](PairCanSockets&) {},
         "SocketCAN: \"socketcan:\" is not a usable interface name\n", StatusCode::invalid, 0},
    };
    for (const OpenFailure& f : failures) {
        SCOPED_TRACE(f.what);
        // The socket calls are shared by all rows. Without this reset, the "interface down" row
        // would leave the interface down for the rows after it.
        calls.supported = true;
        calls.up = true;
        f.arrange(calls);
        SocketCanDriver driver{calls};
        ConsoleCapture console;
        const Status opened = driver.Open(f.device);
        // Stops the capture before the checks, so that their own failure messages reach the real
        // console.
        EXPECT_EQ(console.Stop(), "");
        EXPECT_FALSE(opened.IsOk());
        EXPECT_EQ(opened.Code(), f.code);
        EXPECT_EQ(opened.SystemError(), f.systemError);
        const std::string text = opened.Text() + "\n";
        EXPECT_NE(text.find(f.line), std::string::npos) << text;
        EXPECT_NE(text.find("SocketCAN"), std::string::npos) << text;
        // The one line end is the one added above, so the driver's text must contain none itself.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_FALSE(driver.IsOpen());
        // Rows that fail after the socket was opened must have closed it again.
        EXPECT_EQ(calls.openDescriptors.load(), 0);
    }
}

// Runs the whole chain: the engine's requests go through the receiver and the driver to the
// simulated controllers, and the answers come back the same way.
TEST_F(SocketCanDriverTest, EngineIdentifiesReadsAndWritesWithReadBack)
{
    // The kind the device text selects, with a driver on the test's sockets
    // in place of the one the receiver would make for it.
    const DeviceKind kind = SelectDeviceKind("can0", dk_unknown);
    EXPECT_EQ(kind, dk_socketcan);
    BusReceiver receiver;
    receiver.SetDriverKind(kind);
    // The receiver owns the driver from here on. It gets it before Open, because Open is to use
    // this driver and thus the test's sockets.
    receiver.AdoptDriver(std::make_unique<SocketCanDriver>(calls));
    ASSERT_TRUE(receiver.Open("can0").IsOk());
    EXPECT_EQ(receiver.GetDriverKind(), dk_socketcan);
    // Declared after the receiver it works on, so it is destroyed before it.
    RequestEngine engine(receiver, {});
    receiver.Start();
    ASSERT_FALSE(engine.IsStopRequested());

    uint16_t identification = 0;
    ASSERT_TRUE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x2A0F);
    EXPECT_EQ(engine.Read(0x180, 0x000C), std::optional<uint16_t>(0x0123));
    // The element starts at 0x00C8. "Confirmed" must rest on the bus and not on the send alone:
    // the new value is in the controller, one write arrived there, and at least one read followed
    // for the comparison.
    EXPECT_EQ(engine.WriteVerified(0x180, 0x0005, 0x00D0), RequestEngine::WriteOutcome::confirmed);
    EXPECT_EQ(bus.Element(0x180, 0x0005), std::optional<uint16_t>(0x00D0));
    EXPECT_EQ(bus.WriteCount(0x180, 0x0005), 1);
    EXPECT_GE(bus.ReadCount(0x180, 0x0005), 1);
    // The records the driver wrote must have had the right form too, not just led to the right
    // answers.
    EXPECT_EQ(peer.BadRecords(), 0);
    // A controller that does not answer: the read fails, nothing else.
    EXPECT_EQ(engine.Read(0x444, 0x000C), std::nullopt);
}

TEST_F(SocketCanDriverTest, ExtendedAndRemoteFramesPassBothWays)
{
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("can0").IsOk());
    ReceiveCollector<CanFrame> loop(Receive(driver), Cancel(driver));

    CanFrame extended = VirtualControllers::MakeFrame(0x12345678u | id_extended, {1, 2, 3});
    CanFrame remote = VirtualControllers::MakeFrame(0x301u | id_remote, {});
    // A remote frame has a length but no data, so the length cannot follow from the empty list and
    // is set by hand.
    remote.length = 2;
    ASSERT_TRUE(peer.SendFrame(extended));
    ASSERT_TRUE(peer.SendFrame(remote));
    // Both frames are awaited before the list is copied; the order of arrival on one socket is
    // what makes frames[0] the extended one.
    ASSERT_TRUE(loop.WaitForCount(2, waitMs));
    auto frames = loop.Items();
    EXPECT_EQ(frames[0].canId, extended.canId);
    EXPECT_EQ(frames[0].length, 3);
    EXPECT_EQ(frames[0].data[2], 3);
    EXPECT_NE(frames[0].day, 0);  // stamped on arrival
    EXPECT_EQ(frames[1].canId, remote.canId);
    EXPECT_EQ(frames[1].length, 2);

    // Both flags at once, with a 29-bit id: if either bit were lost on the way out, canId would
    // differ at the far end.
    CanFrame out = VirtualControllers::MakeFrame(0x1ABCDEF0u | id_extended | id_remote, {});
    out.length = 8;
    ASSERT_TRUE(driver.SendFrame(out));
    // SendFrame returns once the record is on the socket; the peer takes it later, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return !bus.Requests().empty(); }, waitMs));
    CanFrame seen = bus.Requests().front();
    EXPECT_EQ(seen.canId, out.canId);
    EXPECT_EQ(seen.length, 8);
}

TEST_F(SocketCanDriverTest, BusStateChangesArePrintedOncePerChange)
{
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("can0").IsOk());
    // Must stand before the collector: the bus lines are printed while frames are being received,
    // and the first ones would otherwise escape the capture.
    ConsoleCapture console;
    ReceiveCollector<CanFrame> loop(Receive(driver), Cancel(driver));

    // Warning, then passive reported three times, with errors that change nothing between.
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorController, can_record::controllerTxWarning));
    // Seven error frames in all with the warning above, yet they may print two lines: passive is
    // repeated, and the missing acknowledgement must neither print nor reset the state, or the
    // next passive would be printed again.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.SendErrorFrame(can_record::errorController, can_record::controllerTxPassive));
        ASSERT_TRUE(peer.SendErrorFrame(can_record::errorNoAck));
    }
    // BusState changes when the receiver reads an error frame, not when the peer sends it. Once
    // the marker has come through, the frames before it have been dealt with.
    ASSERT_TRUE(PassMarker(peer, loop));
    EXPECT_EQ(driver.BusState(), CanBusState::passive);
    EXPECT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    // Error passive still sends: the request reaches the controller.
    ASSERT_TRUE(WaitUntil([&] { return bus.Requests().size() == 1; }, waitMs));

    // Off the bus: sends fail at once and reach nothing.
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorBusOff));
    // Still bus off although another class is set too, so this one prints no second line.
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorBusOff | can_record::errorTxTimeout));
    ASSERT_TRUE(PassMarker(peer, loop));
    EXPECT_EQ(driver.BusState(), CanBusState::busOff);
    // Taken before the refused send. The later wait for exactly one more request then also shows
    // that the refused one never reached the bus.
    size_t before = bus.Requests().size();
    EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));

    // The restart and the return to active are two changes and give two lines; sending works again
    // after them.
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorRestarted));
    ASSERT_TRUE(peer.SendErrorFrame(can_record::errorController, can_record::controllerActive));
    ASSERT_TRUE(PassMarker(peer, loop));
    EXPECT_EQ(driver.BusState(), CanBusState::active);
    EXPECT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    ASSERT_TRUE(WaitUntil([&] { return bus.Requests().size() == before + 1; }, waitMs));

    std::string text = console.Stop();
    // The whole output is compared, so a repeated or additional line fails the test as surely as a
    // missing one.
    EXPECT_EQ(text,
              "can0: bus error warning\n"
              "can0: bus error passive\n"
              "can0: bus off\n"
              "can0: bus restarted\n"
              "can0: bus error active\n");
    // Error frames never come out as frames.
    for (const CanFrame& frame : loop.Items())
        EXPECT_TRUE(frame.canId == 0x7EE || frame.canId == 0x180) << std::hex << frame.canId;
}

TEST_F(SocketCanDriverTest, RecordsThatAreNoFrameAreSkipped)
{
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("can0").IsOk());
    ReceiveCollector<CanFrame> loop(Receive(driver), Cancel(driver));
    // Two kinds of unusable record: one of full size that claims 12 data bytes, and a good one of
    // which 10 bytes are sent.
    std::vector<uint8_t> tooLong = Record(0x123, 12);
    std::vector<uint8_t> good = Record(0x124, 1, {7});
    ASSERT_TRUE(peer.SendRecord(tooLong.data(), canRecordSize));
    ASSERT_TRUE(peer.SendRecord(good.data(), 10));  // a short record
    ASSERT_TRUE(PassMarker(peer, loop));
    // The one frame is the marker. The bad records were neither delivered nor taken for the loss
    // of the interface.
    EXPECT_EQ(loop.Count(), 1u);
    EXPECT_FALSE(driver.IsLinkLost());
}

// The interface goes away (the peer closes: end of file) and comes back
// after tries that fail: absent, then down.
TEST_F(SocketCanDriverTest, LostInterfaceIsReopenedAndServedAgain)
{
    for (bool absentNotDown : {true, false}) {
        SCOPED_TRACE(absentNotDown ? "absent for a while" : "down for a while");
        // The counter runs on through both rounds, so each round measures from its own start.
        int opensBefore = calls.opened;
        SocketCanDriver driver{calls};
        ASSERT_TRUE(driver.Open("can0").IsOk());
        ConsoleCapture console;
        ReceiveCollector<CanFrame> loop(Receive(driver), Cancel(driver));

        // The fault is in place before the connection drops. The other way round, the driver could
        // reopen the interface at once and the failing tries would not happen.
        if (absentNotDown)
            calls.present = false;
        else
            calls.up = false;
        peer.Drop();
        ASSERT_TRUE(console.WaitFor("can0: interface lost\n", 1, waitMs)) << console.Text();
        EXPECT_TRUE(driver.IsLinkLost());
        // A lost interface does not close the driver: it stays open for its user and tries again
        // by itself, while sends fail.
        EXPECT_TRUE(driver.IsOpen());
        EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));

        // The first try finds the interface missing or down and gives its socket up again.
        ASSERT_TRUE(WaitUntil([&] { return calls.opened >= opensBefore + 2 && calls.openDescriptors == 0; }, waitMs));
        EXPECT_EQ(console.Count("interface restored"), 0u);
        // Sets both back, whichever of them this round took away.
        calls.present = true;
        calls.up = true;
        ASSERT_TRUE(console.WaitFor("can0: interface restored\n", 1, waitMs)) << console.Text();
        EXPECT_FALSE(driver.IsLinkLost());

        // The request and its answer 0x0123 show that the new socket works in both directions and
        // that the collector's receive went on through the loss.
        ASSERT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
        ASSERT_TRUE(loop.WaitFor(
            [](const std::vector<CanFrame>& all) { return !all.empty() && all.back().Value() == 0x0123; }, waitMs));
        std::string text = console.Stop();
        // The exact text also shows that the tries that failed in between printed nothing.
        EXPECT_EQ(text, "can0: interface lost\ncan0: interface restored\n");
    }
}

TEST_F(SocketCanDriverTest, FullTransmitQueueIsTriedAgainWithinTheBudget)
{
    SocketCanDriver driver{calls};
    ASSERT_TRUE(driver.Open("can0").IsOk());
    // The next three sends are refused as if the queue were full. The fourth try gets through, so
    // SendFrame answers true after three refusals, and the controller sees the request once.
    calls.fullQueueSends = 3;
    EXPECT_TRUE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    EXPECT_EQ(calls.refusedSends.load(), 3);
    ASSERT_TRUE(WaitUntil([&] { return bus.ReadCount(0x180, 0x000C) == 1; }, waitMs));

    // A queue that stays full fails the send once the budget is spent.
    calls.fullQueueSends = 1000000;
    EXPECT_FALSE(driver.SendFrame(ReadRequest(0x180, 0x000C)));
    // Counting on from the three above, more than four takes at least two refusals here: the send
    // was tried again before it was given up.
    EXPECT_GT(calls.refusedSends.load(), 4);
    calls.fullQueueSends = 0;
    // Still the one read from the first part: the request that failed was not sent late.
    EXPECT_EQ(bus.ReadCount(0x180, 0x000C), 1);
}

}  // namespace
