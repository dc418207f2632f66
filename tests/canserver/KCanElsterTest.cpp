/*
 * Drives KCanElster against simulated controllers and checks which frames it takes as an answer,
 * how long it keeps trying and what it leaves in its public frames. The fixture hands the engine a
 * fake driver but keeps a raw pointer to it. A request goes through that driver to the
 * controllers, their answers come back on the engine's receive thread, and the test then reads the
 * driver's log of sent frames. Each test opens the engine before its first request. The last test
 * takes the same path through a TCP adapter instead of the fake.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "FakeBusDriver.h"
#include "can/ComfortTelegram.h"
#include "canserver/KCanElster.h"
#include "support/ConsoleCapture.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// Element indices used by the Identify and ReadElement tests. Number and version are separate
// elements but work as a pair: asking ReadElement for the number also fetches the version.
constexpr uint16_t geraeteId = 0x000B;
constexpr uint16_t softwareNummer = 0x0199;
constexpr uint16_t softwareVersion = 0x019A;

// Gives each test a fresh engine on a fake bus. The bus starts without controllers, so requests
// stay unanswered until a test adds one.
class KCanElsterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. From
        // then on the driver belongs to the engine, so the pointer is good only while the engine
        // lives.
        auto fake = std::make_unique<FakeBusDriver>(&bus);
        driver = fake.get();
        engine.AdoptDriver(std::move(fake));
    }

    // Opens the engine on the fake bus; with run, the receive thread starts.
    void OpenEngine(bool run = true, DeviceKind kind = dk_unknown)
    {
        // dk_unknown means no override: the engine then keeps whatever kind it has.
        if (kind != dk_unknown)
            engine.SetDriverKind(kind);
        // A failed ASSERT leaves only this helper, not the calling test. It also needs a function
        // that returns void.
        ASSERT_TRUE(engine.Open("fake", 0x680));
        // Without Start no thread fetches frames from the driver, so the test alone decides
        // through PutFrame what the engine has received.
        if (run)
            engine.Start();
    }

    // Opens the engine, sends a read of 0x000C at 0x180 that gets no answer
    // and returns how many ms the request took.
    long UnansweredRequestMs(unsigned tries, int polls)
    {
        OpenEngine();
        engine.BuildReadRequest(0x180, 0x000C);
        // Taken after opening and building, so that the result covers Request alone.
        auto start = Clock::now();
        EXPECT_FALSE(engine.Request(tries, true, polls));
        // The cast drops fractions, so a result of 50 means that at least 50 full milliseconds
        // went by.
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    // Declared before the engine and therefore destroyed after it, because the driver holds a
    // pointer to these controllers.
    VirtualControllers bus;
    FakeBusDriver* driver = nullptr;
    KCanElster engine;
    uint16_t identification = 0;  // where Identify hands its value back
};

TEST_F(KCanElsterTest, OpenKeepsTheOwnIdAndSwitchesTraceOff)
{
    // Switched on before Open, so the false below shows that Open itself resets it.
    engine.SetTrace(true);
    ASSERT_TRUE(engine.Open("fake", 0x6A0));
    EXPECT_EQ(engine.OwnCanId(), 0x6A0);
    EXPECT_FALSE(engine.IsTracing());
    ASSERT_TRUE(engine.BuildReadRequest(0x180, 0x000C));
    EXPECT_EQ(engine.requestFrame.canId, 0x6A0u);
    EXPECT_EQ(engine.requestFrame.ReceiverId(), 0x180);
    EXPECT_EQ(engine.requestFrame.length, 7);
}

// With the second argument false, Request wants no answer: it succeeds on an empty bus. The three
// frames put in beforehand are gone afterwards, which GetFrame shows by finding nothing.
TEST_F(KCanElsterTest, RequestWithoutAnswerSendsOnceAndDrainsOnly)
{
    OpenEngine(false);
    for (uint32_t i = 0; i < 3; ++i)
        engine.PutFrame(VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, 1));
    engine.BuildReadRequest(0x180, 0x000C);
    EXPECT_TRUE(engine.Request(1, false, 50));
    EXPECT_EQ(driver->Sent().size(), 1u);
    KCanFrame f;
    EXPECT_FALSE(engine.GetFrame(f));
}

// The engine has to discard what it already holds before it sends. If it did not, the first stale
// frame would match sender, receiver and element and be returned as a false answer.
TEST_F(KCanElsterTest, FramesWaitingBeforeTheRequestAreNeverTheAnswerNorTraced)
{
    OpenEngine(false);
    // The very answer the request would want, but it was there before.
    engine.PutFrame(VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, 1));
    engine.PutFrame(VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, 2));
    engine.BuildReadRequest(0x180, 0x000C);
    engine.SetTrace(true);
    ConsoleCapture console;
    EXPECT_FALSE(engine.Request(1, true, 50));
    // Only the request itself was traced.
    EXPECT_EQ(console.Count("\n"), 1u);
    // The stale frames came from 0x180, so this count together with the single line break rules
    // out that they were printed while being discarded.
    EXPECT_EQ(console.Count(" 680 "), 1u);
}

TEST_F(KCanElsterTest, ReadIsAnsweredByTheController)
{
    bus.Add(0x180, {{0x000C, 0x0123}});
    OpenEngine();
    engine.BuildReadRequest(0x180, 0x000C);
    ASSERT_TRUE(engine.Request(1, true, 50));
    EXPECT_EQ(engine.answerFrame.canId, 0x180u);
    EXPECT_EQ(engine.answerFrame.Value(), 0x0123);
}

// No controller is on the bus, so the echo is the one frame that comes back. answerFrame holds the
// last frame looked at, even when Request fails; its content counts only after a true result.
TEST_F(KCanElsterTest, EchoOfTheOwnRequestIsPassedOver)
{
    driver->echo = true;
    OpenEngine();
    engine.BuildReadRequest(0x180, 0x000C);
    EXPECT_FALSE(engine.Request(1, true, 50));
    EXPECT_EQ(engine.answerFrame.canId, 0x680u);  // it was seen, and passed over
}

TEST_F(KCanElsterTest, OpticalInterfaceTakesAnyFrameWithDataButNotTheEcho)
{
    driver->echo = true;
    OpenEngine(true, dk_optical);
    engine.BuildReadRequest(0x180, 0x000C);
    EXPECT_FALSE(engine.Request(1, true, 50));

    // Any other frame with data counts, whatever its addressing.
    bus.Add(0x180);
    // Neither the id nor the single data byte fits the request, yet the frame is accepted in this
    // mode. The driver queues the echo ahead of it, so the engine has to skip the echo first.
    bus.SetExtraFrames(0x180, {VirtualControllers::MakeFrame(0x123, {0x55})});
    ASSERT_TRUE(engine.Request(1, true, 50));
    EXPECT_EQ(engine.answerFrame.canId, 0x123u);
}

TEST_F(KCanElsterTest, AnswerAboutAnotherElementIsPassedOver)
{
    bus.Add(0x180, {{0x000C, 0x0123}});
    // Each of these frames is wrong in one point only: the first has the right sender but element
    // 0x000D, the second the right element but sender 0x181. Matching on one of the two alone
    // would return 0x0999 or 0x0998.
    bus.SetExtraFrames(0x180, {VirtualControllers::MakeAnswer(0x180, 0x680, 0x000D, 0x0999),
                               VirtualControllers::MakeAnswer(0x181, 0x680, 0x000C, 0x0998)});
    bus.SetAnswerDelay(0x180, 20);
    OpenEngine();
    engine.BuildReadRequest(0x180, 0x000C);
    // 500 polls leave ample room for the controller's delay of 20 ms.
    ASSERT_TRUE(engine.Request(1, true, 500));
    EXPECT_EQ(engine.answerFrame.ElementIndex(), 0x000C);
    EXPECT_EQ(engine.answerFrame.Value(), 0x0123);
}

// Each poll has to last at least 1 ms for 50 polls to reach the bound. Just the lower bound is
// checked, since a busy machine may take longer.
TEST_F(KCanElsterTest, OneTryGivesUpAfterItsPollsWithoutPause)
{
    EXPECT_GE(UnansweredRequestMs(1, 50), 50);
    EXPECT_EQ(driver->Sent().size(), 1u);
}

// The pause falls between tries and not after the last one: 400 + 600 + 400 gives at least 1400 ms
// for two tries.
TEST_F(KCanElsterTest, SeveralTriesPollAndPauseTheirBudget)
{
    // The polls argument is ignored for several tries: 400 polls, 600 ms pause.
    EXPECT_GE(UnansweredRequestMs(2, 5), 400 + 600 + 400);
    EXPECT_EQ(driver->Sent().size(), 2u);
}

TEST_F(KCanElsterTest, LateAnswerWithinTheSecondTryCounts)
{
    bus.Add(0x180, {{0x000C, 0x0042}});
    OpenEngine();
    bus.SetSilent(0x180, true);
    engine.BuildReadRequest(0x180, 0x000C);
    // The fake driver lets the controllers handle a frame before it logs it. Once the log shows
    // one frame, the first try has already met silence, so ending the silence here can help only
    // the second try.
    std::thread wake([&] {
        WaitUntil([&] { return driver->Sent().size() >= 1; });
        bus.SetSilent(0x180, false);
    });
    uint16_t value = 0;
    EXPECT_TRUE(engine.ReadValue(0x180, 0x000C, value));
    wake.join();
    EXPECT_EQ(value, 0x0042);
    EXPECT_EQ(driver->Sent().size(), 2u);
}

// A refused send has no answer to poll for, but the try still uses up its 400 + 600 ms, so a
// broken adapter is not flooded with retries. The log counts both attempts because the fake
// records refused frames too.
TEST_F(KCanElsterTest, FailedSendWaitsTheWholeBudgetBeforeTheNextTry)
{
    driver->sendResult = false;
    EXPECT_GE(UnansweredRequestMs(2, 50), 1000);
    EXPECT_EQ(driver->Sent().size(), 2u);
}

TEST_F(KCanElsterTest, ReadValueTakesOnlyTheExtendedForm)
{
    bus.Add(0x180, {{0x000C, 0x0123}});
    OpenEngine();
    uint16_t value = 0;
    ASSERT_TRUE(engine.ReadValue(0x180, 0x000C, value));
    EXPECT_EQ(value, 0x0123);
    // An element the controller does not know is still a successful read. Callers have to compare
    // the value with value_not_available themselves.
    ASSERT_TRUE(engine.ReadValue(0x180, 0x0077, value));
    EXPECT_EQ(value, value_not_available);

    bus.SetShortForm(0x180, true);
    // A marker that shows a failed read leaves the caller's variable alone.
    value = 0x4711;
    EXPECT_FALSE(engine.ReadValue(0x180, 0x000C, value));
    EXPECT_EQ(value, 0x4711);
    // One read in each form, without retries: the short answer ends the request, and ReadValue
    // then rejects it.
    EXPECT_EQ(bus.ReadCount(0x180, 0x000C), 2);  // answered at the first try
}

TEST_F(KCanElsterTest, WriteOnlyForWriteRequests)
{
    bus.Add(0x180);
    OpenEngine();
    for (uint8_t type : {tt_read, tt_answer}) {
        SCOPED_TRACE(static_cast<int>(type));
        engine.requestFrame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
        // Replaces the message type in the low four bits and keeps the high four, which belong to
        // the addressing.
        engine.requestFrame.data[0] = static_cast<uint8_t>((engine.requestFrame.data[0] & 0xF0) | type);
        KCanFrame before = engine.requestFrame;
        EXPECT_FALSE(engine.WriteAndVerify());
        EXPECT_EQ(memcmp(&before, &engine.requestFrame, sizeof before), 0);
    }
    // Checked after the loop, so it covers both types: the refusal comes before anything reaches
    // the driver.
    EXPECT_TRUE(driver->Sent().empty());
}

// The engine sends the write, then reads the same element and compares. requestFrame must come
// back as the original write although a read was sent in between.
TEST_F(KCanElsterTest, WriteIsConfirmedByReadBack)
{
    bus.Add(0x180, {{0x0005, 0x0064}});
    OpenEngine();
    engine.requestFrame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
    KCanFrame before = engine.requestFrame;
    EXPECT_TRUE(engine.WriteAndVerify());
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    EXPECT_EQ(memcmp(&before, &engine.requestFrame, sizeof before), 0);
    auto sent = driver->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data[0] & 0x0F, tt_write);
    EXPECT_EQ(sent[1].data[0] & 0x0F, tt_read);
    EXPECT_EQ(sent[1].ElementIndex(), 0x0005);
}

TEST_F(KCanElsterTest, WriteFailsWhenTheReadBackDiffers)
{
    bus.Add(0x180, {{0x0005, 0x0064}});
    // The controller now answers 0x0064 whatever it stores, so the read-back cannot match the
    // 0x00C8 just written.
    bus.SetAnswerValue(0x180, 0x0064);
    OpenEngine();
    engine.requestFrame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
    KCanFrame before = engine.requestFrame;
    EXPECT_FALSE(engine.WriteAndVerify());
    EXPECT_EQ(memcmp(&before, &engine.requestFrame, sizeof before), 0);
}

TEST_F(KCanElsterTest, WriteFailsWhenItCannotBeSent)
{
    bus.Add(0x180);
    driver->sendResult = false;
    OpenEngine();
    engine.requestFrame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
    EXPECT_FALSE(engine.WriteAndVerify());
    // Only the write was attempted: after a failed send there is no read-back.
    EXPECT_EQ(driver->Sent().size(), 1u);
    EXPECT_EQ(engine.requestFrame.data[0] & 0x0F, tt_write);
}

// Zero and 0x8000 both count as no value here, although ReadValue would report such a read as
// successful.
TEST_F(KCanElsterTest, ReadElementRefusesZeroAndNotAvailable)
{
    bus.Add(0x601, {{geraeteId, 0}, {0x0010, 0x8000}, {0x0011, 7}});
    OpenEngine();
    uint16_t value = 0, number = 0, version = 0;
    EXPECT_FALSE(engine.ReadElement(0x601, geraeteId, value, number, version));
    EXPECT_FALSE(engine.ReadElement(0x601, 0x0010, value, number, version));
    EXPECT_TRUE(engine.ReadElement(0x601, 0x0011, value, number, version));
    EXPECT_EQ(value, 7);
}

TEST_F(KCanElsterTest, ReadElementOfTheSoftwareNumberAddsTheVersion)
{
    bus.Add(0x601, {{softwareNummer, 0x0012}, {softwareVersion, 0x0034}});
    OpenEngine();
    uint16_t value = 0, number = 0, version = 0;
    EXPECT_TRUE(engine.ReadElement(0x601, softwareNummer, value, number, version));
    // For this element the result is in number and version, and value is set to
    // value_not_available rather than left at 0.
    EXPECT_EQ(value, value_not_available);
    EXPECT_EQ(number, 0x0012);
    EXPECT_EQ(version, 0x0034);
}

// Every probed id is present and answers "not available" unless set, so a
// probe row fails at once instead of after 2.4 s of silence.
class IdentifyTest : public KCanElsterTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so it has to be called here; otherwise the
        // engine would have no fake driver.
        KCanElsterTest::SetUp();
        for (uint16_t id : {0x601, 0x301, 0x480, 0x500, 0x000})
            bus.Add(id);
        // A recognisable start value, so that a failed Identify can be seen to leave it untouched.
        identification = 0x0BAD;
    }
};

// Two controllers offer a device id. 0x301 is asked before 0x480, so its value is returned.
TEST_F(IdentifyTest, FirstControllerAnsweringTheDeviceIdWins)
{
    bus.SetElement(0x301, geraeteId, 0x0A1B);
    bus.SetElement(0x480, geraeteId, 0x0C1D);
    OpenEngine();
    EXPECT_TRUE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x0A1B);
}

TEST_F(IdentifyTest, ConfigurationElementOfControllerZero)
{
    bus.SetElement(0x000, 0x015B, 0x2233);
    OpenEngine();
    EXPECT_TRUE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x2233);
}

TEST_F(IdentifyTest, SoftwareNumberAndVersionMakeTheValue)
{
    // The number decides which byte is taken from both elements. 0x0012 has its digits in the low
    // byte, so the low bytes give 0x12 and 0x34; 0x1200 selects the high bytes. In the last case
    // 0x00AB selects the low bytes, and the low byte of 0x3400 is 00, hence 0xAB00.
    struct Case {
        uint16_t number, version, expected;
    } cases[] = {{0x0012, 0x0034, 0x1234}, {0x1200, 0x3400, 0x1234}, {0x00AB, 0x3400, 0xAB00}};
    OpenEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        bus.SetElement(0x601, softwareNummer, c.number);
        bus.SetElement(0x601, softwareVersion, c.version);
        // Reset for each case: the first two expect the same 0x1234, so a leftover result could
        // hide a failure.
        identification = 0x0BAD;
        EXPECT_TRUE(engine.Identify(identification));
        EXPECT_EQ(identification, c.expected);
    }
}

// 0x601 has half of the pair only. Identify has to drop it and go on to 0x301, not combine 0x12
// with a missing version.
TEST_F(IdentifyTest, SoftwareNumberWithoutVersionDoesNotCount)
{
    bus.SetElement(0x601, softwareNummer, 0x0012);  // version unknown: 0x8000
    bus.SetElement(0x301, softwareNummer, 0x0056);
    bus.SetElement(0x301, softwareVersion, 0x0078);
    OpenEngine();
    EXPECT_TRUE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x5678);
}

// Covers a zero device id and a pair whose bytes 0x80 and 0x00 form the "not available" value.
TEST_F(IdentifyTest, NothingUsableKeepsTheValue)
{
    bus.SetElement(0x601, geraeteId, 0);
    bus.SetElement(0x601, softwareNummer, 0x0080);  // composes to 0x8000
    bus.SetElement(0x601, softwareVersion, 0x0100);
    OpenEngine();
    EXPECT_FALSE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x0BAD);
}

// Silent rows cost 2.4 s each by design; this is the one test that pays it.
TEST_F(KCanElsterTest, OnlyTheThirdControllerAnswersAfterTwoSilentRows)
{
    // This test uses the base fixture, so the ids that are not added stay silent instead of
    // answering "not available".
    bus.Add(0x480, {{geraeteId, 0x7788}});
    OpenEngine();
    identification = 0;
    EXPECT_TRUE(engine.Identify(identification));
    EXPECT_EQ(identification, 0x7788);
    // Three tries for each silent row, then the answer at once.
    EXPECT_EQ(driver->Sent().size(), 7u);
}

TEST(KCanElsterAdapter, ReadAndWriteThroughTheTcpAdapter)
{
    // Declared in order of use: the engine is destroyed first, then the adapter, then the
    // controllers they work on.
    VirtualControllers bus;
    bus.Add(0x180, {{0x000C, 0x0123}, {0x0005, 0x0064}});
    VirtualTcpAdapter adapter(bus);
    ASSERT_TRUE(adapter.Start());
    KCanElster engine;
    ASSERT_TRUE(engine.Open(adapter.Address().c_str(), 0x680));
    engine.Start();
    uint16_t value = 0;
    ASSERT_TRUE(engine.ReadValue(0x180, 0x000C, value));
    EXPECT_EQ(value, 0x0123);
    engine.requestFrame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
    EXPECT_TRUE(engine.WriteAndVerify());
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    // Each line is t, the id 680, the length 7 and seven data bytes in hex. The low digit of the
    // first byte is 1 for a read and 0 for a write; after FA come the element and the value. The
    // read-back differs from the write only in that first byte, 31 instead of 30, and still
    // carries 00C8.
    EXPECT_EQ(adapter.FrameLines(),
              (std::vector<std::string>{"t68073100FA000C0000", "t68073000FA000500C8", "t68073100FA000500C8"}));
}

}  // namespace
