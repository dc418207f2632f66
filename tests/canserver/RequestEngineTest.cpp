/*
 * Checks RequestEngine on top of a BusReceiver: matching answers, tries and their time budgets,
 * stopping, use from several threads, verified writes and identification. The receiver owns the
 * fake driver and stores incoming frames in a ring; the engine sends through it and looks in that
 * ring for the answer. Exchange makes a single try with a given budget, while Read makes up to
 * three, and WriteVerified follows a write with a read-back. The receiver is opened before the
 * engine is built on it, and its thread is started last. One test replaces the fake with a TCP
 * adapter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "FakeBusDriver.h"
#include "can/ComfortTelegram.h"
#include "canserver/RequestEngine.h"
#include "support/ConsoleCapture.h"
#include "support/VirtualControllers.h"
#include "support/VirtualTcpAdapter.h"
#include "support/WaitUntil.h"
#include "platform/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
using WriteOutcome = RequestEngine::WriteOutcome;

// Element indices for the Identify tests. Identify joins the number and the version into a single
// value.
constexpr uint16_t geraeteId = 0x000B;
constexpr uint16_t softwareNummer = 0x0199;
constexpr uint16_t softwareVersion = 0x019A;

// Whole milliseconds since start, rounded down, so a check for at least 50 cannot pass on a
// rounded-up 49.6.
long MsSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Holds a receiver on a fake bus; the engine does not exist until OpenEngine has run, so tests
// must call that before they use engine.
class RequestEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto fake = std::make_unique<FakeBusDriver>(&bus);
        // Kept for switches and the log of sent frames. The receiver takes ownership in the next
        // step, so the pointer must not be used once the receiver is gone.
        driver = fake.get();
        receiver.AdoptDriver(std::move(fake));
    }

    // Opens the receiver on the fake bus and makes the engine on it; with
    // run, the receive thread starts.
    void OpenEngine(bool run = true, RequestEngineOptions options = {})
    {
        ASSERT_TRUE(receiver.Open("fake").IsOk());
        // The options are handed over at construction, so a test has to fill them in before
        // calling OpenEngine.
        engine = std::make_unique<RequestEngine>(receiver, options);
        // With run false nothing is fetched from the driver; frames then enter the ring through
        // PutFrame alone.
        if (run)
            receiver.Start();
    }

    // Uses 0x680, the engine's default own id. A test that sets another ownCanId should build its
    // frames with ReadRequest instead.
    CanFrame ReadOf(uint16_t index) const { return VirtualControllers::MakeRead(0x680, 0x180, index); }

    VirtualControllers bus;
    FakeBusDriver* driver = nullptr;
    // Stands between bus and engine on purpose: members are destroyed in reverse order, so the
    // engine goes before the receiver it refers to, and the receiver before the controllers.
    BusReceiver receiver;
    std::unique_ptr<RequestEngine> engine;
};

TEST_F(RequestEngineTest, TheOptionsGiveTheOwnIdAndTheTrace)
{
    RequestEngineOptions options;
    options.ownCanId = 0x6A0;
    OpenEngine(false, options);
    EXPECT_EQ(engine->OwnCanId(), 0x6A0);
    // Not set in the options above, so this checks the default.
    EXPECT_FALSE(engine->IsTracing());
    CanFrame request = engine->ReadRequest(0x180, 0x000C);
    EXPECT_EQ(request.canId, 0x6A0u);
    EXPECT_EQ(request.ReceiverId(), 0x180);
    EXPECT_EQ(request.length, 7);
}

// The engine must consider only frames stored after its request began. Unlike a drain, this leaves
// older frames in place, so another reader of the ring loses nothing.
TEST_F(RequestEngineTest, FramesWaitingBeforeTheRequestAreNeverTheAnswerNorTraced)
{
    OpenEngine(false);
    // The very answer the request would want, but it was there before.
    for (uint16_t value : {1, 2, 3})
        receiver.PutFrame(VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, value));
    engine->SetTrace(true);
    ConsoleCapture console;
    // No controller is present and the receive thread is not running, so the three old frames are
    // the only ones that could be mistaken for an answer.
    EXPECT_FALSE(engine->Exchange(ReadOf(0x000C), 50));
    // Only the request itself was traced, and it went out once.
    EXPECT_EQ(console.Count("\n"), 1u);
    EXPECT_EQ(console.Count(" 680 "), 1u);
    EXPECT_EQ(driver->Sent().size(), 1u);
    // They stay in the ring for its reader: the engine does not take them.
    CanFrame f;
    for (uint16_t value : {1, 2, 3}) {
        // GetFrame returns them in the order they were put in, 1, 2, 3, which also shows that none
        // was dropped or moved.
        ASSERT_TRUE(receiver.GetFrame(f));
        EXPECT_EQ(f.Value(), value);
    }
}

TEST_F(RequestEngineTest, ReadIsAnsweredByTheController)
{
    bus.Add(0x180, {{0x000C, 0x0123}});
    OpenEngine();
    std::optional<CanFrame> answer = engine->Exchange(ReadOf(0x000C), 50);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->canId, 0x180u);
    EXPECT_EQ(answer->Value(), 0x0123);
}

TEST_F(RequestEngineTest, AnswerStoredBeforeTheWaitBeginsCountsWithNoTimeLeft)
{
    // The answer is in the ring by the time the send returns; a budget of
    // 0 ms has passed before the engine looks. An answer that came within
    // the budget is never lost because the waiting thread was late.
    OpenEngine(false);
    // onSend runs on the sending thread, inside the send. The answer is therefore stored before
    // Exchange can begin to wait, and no timing is involved.
    driver->onSend = [&](const CanFrame& request) {
        receiver.PutFrame(VirtualControllers::MakeAnswer(0x180, 0x680, request.ElementIndex(), 0x0077));
    };
    // With a budget of 0 the engine still has to look through the ring once before giving up;
    // checking the clock first would lose this answer.
    std::optional<CanFrame> answer = engine->Exchange(ReadOf(0x000C), 0);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Value(), 0x0077);
}

TEST_F(RequestEngineTest, EchoAndForeignFramesAreNotTheAnswer)
{
    // answerId is compared only where answered is true; the echo row leaves it at 0.
    struct Case {
        const char* name;
        bool optical;
        std::vector<CanFrame> extra;
        bool answered;
        uint32_t answerId;
    } cases[] = {
        // The adapter's copy of the own request is passed over.
        {"echo only", false, {}, false, 0},
        // Answers about another element or from another controller are
        // passed over; the right one counts.
        {"other element first",
         false,
         {VirtualControllers::MakeAnswer(0x180, 0x680, 0x000D, 0x0999),
          VirtualControllers::MakeAnswer(0x181, 0x680, 0x000C, 0x0998)},
         true,
         0x180},
        // The optical interface takes any frame with data, whatever its
        // addressing, but still not the echo.
        {"optical", true, {VirtualControllers::MakeFrame(0x123, {0x55})}, true, 0x123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own controllers, driver and receiver, so no frame or setting carries
        // over from the case before. They hide nothing of the fixture, whose own driver stays
        // unused here.
        VirtualControllers controllers;
        auto fake = std::make_unique<FakeBusDriver>(&controllers);
        // Set before the move, because no pointer to this driver is kept.
        fake->echo = true;
        BusReceiver ownReceiver;
        ownReceiver.AdoptDriver(std::move(fake));
        ASSERT_TRUE(ownReceiver.Open("fake").IsOk());
        RequestEngineOptions options;
        options.anyFrameAnswers = c.optical;
        RequestEngine own(ownReceiver, options);
        ownReceiver.Start();
        // For the echo row the bus stays empty, so the engine meets its own frame and then waits
        // out the full 500 ms.
        if (c.answered) {
            controllers.Add(0x180, {{0x000C, 0x0123}});
            controllers.SetExtraFrames(0x180, c.extra);
            controllers.SetAnswerDelay(0x180, 20);
        }
        std::optional<CanFrame> answer = own.Exchange(ReadOf(0x000C), 500);
        // A mismatch ends the test here, before the contents of the answer are looked at.
        ASSERT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->canId, c.answerId);
        }
    }
}

// A single Exchange ends when its budget does. The pause between tries belongs to Read and is not
// part of this.
TEST_F(RequestEngineTest, OneTryWaitsItsBudgetWithoutPause)
{
    OpenEngine();
    auto start = Clock::now();
    EXPECT_FALSE(engine->Exchange(ReadOf(0x000C), 50));
    EXPECT_GE(MsSince(start), 50);
    EXPECT_EQ(driver->Sent().size(), 1u);
}

TEST_F(RequestEngineTest, UnansweredReadTakesThreeTriesWithinTheirBudgets)
{
    // The last try is not followed by a pause. A silent controller therefore costs two budgets and
    // one more wait for an answer, while a refused send has no answer to wait for, so just the two
    // budgets between the three attempts remain.
    struct Case {
        const char* name;
        bool sendWorks;
        long atLeastMs;  // three tries: two whole budgets and the last wait
    } cases[] = {
        {"silent controller", true, 2 * RequestEngine::tryBudgetMs + RequestEngine::answerMsPerTry},
        {"adapter refuses the send", false, 2 * RequestEngine::tryBudgetMs},
    };
    OpenEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->sendResult = c.sendWorks;
        // The log keeps growing over the cases, so each one counts from where it started. Refused
        // frames are logged too, which makes the three attempts visible in the second case.
        size_t before = driver->Sent().size();
        auto start = Clock::now();
        EXPECT_FALSE(engine->Read(0x180, 0x000C));
        EXPECT_GE(MsSince(start), c.atLeastMs);
        EXPECT_EQ(driver->Sent().size() - before, 3u);
    }
}

TEST_F(RequestEngineTest, LateAnswerWithinTheSecondTryCounts)
{
    bus.Add(0x180, {{0x000C, 0x0042}});
    OpenEngine();
    bus.SetSilent(0x180, true);
    // The driver logs a frame only after the controllers have handled it. When one frame is in the
    // log, the first try has already gone unanswered, and lifting the silence can affect only the
    // second.
    std::thread wake([&] {
        WaitUntil([&] { return driver->Sent().size() >= 1; });
        bus.SetSilent(0x180, false);
    });
    std::optional<uint16_t> value = engine->Read(0x180, 0x000C);
    wake.join();
    EXPECT_EQ(value, 0x0042);
    EXPECT_EQ(driver->Sent().size(), 2u);
}

TEST_F(RequestEngineTest, ReadTakesOnlyTheExtendedForm)
{
    bus.Add(0x180, {{0x000C, 0x0123}});
    OpenEngine();
    EXPECT_EQ(engine->Read(0x180, 0x000C), 0x0123);
    // An unknown element gives a value, not an empty optional: the controller did answer. Empty
    // means that no usable answer came.
    EXPECT_EQ(engine->Read(0x180, 0x0077), value_not_available);

    bus.SetShortForm(0x180, true);
    EXPECT_FALSE(engine->Read(0x180, 0x000C));
    // Both reads of 0x000C reached the controller once. The short answer is rejected without
    // another try, so a controller that uses this form costs no waiting time.
    EXPECT_EQ(bus.ReadCount(0x180, 0x000C), 2);  // answered at the first try
}

TEST_F(RequestEngineTest, StopEndsARequestAtOnceWithoutFurtherTries)
{
    bus.Add(0x180, {{0x0005, 0x0064}});
    bus.SetSilent(0x180, true);
    OpenEngine();
    // Starts with a value, so the empty result below must have been assigned by the reader thread.
    std::optional<uint16_t> value = 1;
    std::thread reader([&] { value = engine->Read(0x180, 0x0005); });
    // The stop must come while the request is waiting. Without this, it could come before the
    // first send, and the count below would be 0.
    ASSERT_TRUE(WaitUntil([&] { return driver->Sent().size() >= 1; }));
    receiver.RequestStop();
    reader.join();
    EXPECT_FALSE(value);
    EXPECT_EQ(driver->Sent().size(), 1u);
    // Nothing more goes out once stopped.
    EXPECT_EQ(engine->WriteVerified(0x180, 0x0005, 0x00C8), WriteOutcome::notSent);
    EXPECT_EQ(driver->Sent().size(), 1u);
}

// Each thread reads its own element, whose value follows from its index: 1 gives 0x100, 4 gives
// 0x400. An answer handed to the wrong caller therefore shows up as a wrong value.
TEST_F(RequestEngineTest, CallersOnSeveralThreadsEachGetTheirOwnAnswer)
{
    std::map<uint16_t, uint16_t> elements;
    for (uint16_t i = 1; i <= 4; ++i)
        elements[i] = static_cast<uint16_t>(0x100 * i);
    bus.Add(0x180, elements);
    // Keeps each request open for a moment, so that the other threads really compete for the bus.
    bus.SetAnswerDelay(0x180, 1);
    OpenEngine();
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (uint16_t i = 1; i <= 4; ++i) {
        // i is copied because the loop goes on changing it while the thread runs; the rest is
        // shared by reference and stays alive until the joins.
        callers.emplace_back([&, i] {
            for (int n = 0; n < 15; ++n) {
                if (engine->Read(0x180, i) != static_cast<uint16_t>(0x100 * i))
                    ++wrong;
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(wrong, 0);
    // One request on the bus at a time: every read was answered at once.
    EXPECT_EQ(driver->Sent().size(), 60u);
}

TEST_F(RequestEngineTest, BusGapSeparatesRequestsOfAllCallers)
{
    constexpr int gapMs = 30;
    bus.Add(0x180, {{0x0001, 1}, {0x0002, 2}});
    RequestEngineOptions options;
    options.busGapMs = gapMs;
    OpenEngine(true, options);
    std::vector<Clock::time_point> sendTimes;
    Mutex timesLock;
    // Called at the start of each send, on the caller's thread and outside the driver's lock, so
    // the list needs a lock of its own.
    driver->onSend = [&](const CanFrame&) {
        MutexLock guard(timesLock);
        sendTimes.push_back(Clock::now());
    };
    std::vector<std::thread> callers;
    for (uint16_t i = 1; i <= 2; ++i) {
        callers.emplace_back([&, i] {
            for (int n = 0; n < 4; ++n)
                EXPECT_EQ(engine->Read(0x180, i), i);
        });
    }
    for (std::thread& t : callers)
        t.join();
    // 2 callers with 4 reads each, none repeated. The assertion also guards the loop below, where
    // size() - 1 gaps are compared.
    ASSERT_EQ(sendTimes.size(), 8u);
    // Each request starts at least the gap after the one before ended,
    // so sends are at least the gap apart, whichever thread sent them.
    for (size_t k = 1; k < sendTimes.size(); ++k)
        EXPECT_GE(sendTimes[k] - sendTimes[k - 1], std::chrono::milliseconds(gapMs)) << "send " << k;
}

TEST_F(RequestEngineTest, WriteOnlyForWriteRequests)
{
    bus.Add(0x180);
    OpenEngine();
    for (uint8_t type : {tt_read, tt_answer}) {
        SCOPED_TRACE(static_cast<int>(type));
        CanFrame frame = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
        // Only the low four bits, the message type, are exchanged; the address bits above them
        // stay as they were.
        frame.data[0] = static_cast<uint8_t>((frame.data[0] & 0xF0) | type);
        // refused is a result of its own: the frame was not a write, and the driver never saw it,
        // whereas notSent stands for a write that could not go out.
        EXPECT_EQ(engine->WriteVerified(frame), WriteOutcome::refused);
    }
    EXPECT_TRUE(driver->Sent().empty());
}

// The write reaches the controller first, which then holds 0x00C8 instead of 0x0064. The read-back
// asks for the same element and has to return the new value.
TEST_F(RequestEngineTest, WriteIsConfirmedByReadBack)
{
    bus.Add(0x180, {{0x0005, 0x0064}});
    OpenEngine();
    EXPECT_EQ(engine->WriteVerified(0x180, 0x0005, 0x00C8), WriteOutcome::confirmed);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    auto sent = driver->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data[0] & 0x0F, tt_write);
    EXPECT_EQ(sent[1].data[0] & 0x0F, tt_read);
    EXPECT_EQ(sent[1].ElementIndex(), 0x0005);
    // The read-back is the write with its type changed, so the written value is still in its value
    // bytes.
    EXPECT_EQ(sent[1].Value(), 0x00C8);
}

TEST_F(RequestEngineTest, ShortFormWriteKeepsItsFormForTheReadBack)
{
    bus.Add(0x180, {{0x0005, 0x0064}});
    OpenEngine();
    // MakeWrite builds the seven-byte form; the steps below turn it into the five-byte one. This
    // works because the index 0x0005 fits into a single byte.
    CanFrame write = VirtualControllers::MakeWrite(0x680, 0x180, 0x0005, 0x00C8);
    // Short form: the index in byte 2, the value in bytes 3 and 4.
    write.data[2] = 0x05;
    write.data[3] = 0x00;
    write.data[4] = 0xC8;
    write.data[5] = write.data[6] = 0;
    write.length = 5;
    EXPECT_EQ(engine->WriteVerified(write), WriteOutcome::confirmed);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    auto sent = driver->Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The index is still in byte 2, so the read-back was not converted to the longer form.
    EXPECT_EQ(sent[1].data[2], 0x05);
    EXPECT_EQ(sent[1].data[0] & 0x0F, tt_read);
}

TEST_F(RequestEngineTest, WriteOutcomes)
{
    // The number of sends tells the outcomes apart: unconfirmed means write and read-back both
    // went out, notSent means the write was attempted once and no read-back followed.
    struct Case {
        const char* name;
        std::optional<uint16_t> answerValue;  // a controller that answers a fixed value
        bool sendWorks;
        WriteOutcome outcome;
        size_t sent;
    } cases[] = {
        {"read-back differs", uint16_t{0x0064}, true, WriteOutcome::unconfirmed, 2},
        {"cannot be sent", std::nullopt, false, WriteOutcome::notSent, 1},
    };
    bus.Add(0x180, {{0x0005, 0x0064}});
    OpenEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.SetAnswerValue(0x180, c.answerValue);
        driver->sendResult = c.sendWorks;
        // Taken per case, because the log runs on from the first case into the second.
        size_t before = driver->Sent().size();
        EXPECT_EQ(engine->WriteVerified(0x180, 0x0005, 0x00C8), c.outcome);
        EXPECT_EQ(driver->Sent().size() - before, c.sent);
    }
}

// Every probed id is present and answers "not available" unless set, so a
// probe row fails at once instead of after 2.4 s of silence.
class IdentifyTest : public RequestEngineTest {
protected:
    void SetUp() override
    {
        // Has to be called explicitly, since this override replaces it; without it the receiver
        // would have no fake driver.
        RequestEngineTest::SetUp();
        for (uint16_t id : {0x601, 0x301, 0x480, 0x500, 0x000})
            bus.Add(id);
    }
    // A marker that no test expects from a successful search; seeing it afterwards means that
    // Identify did not write the value.
    uint16_t identification = 0x0BAD;
};

// 0x601 answers "not available" and is passed over. Both remaining ids would do, and the earlier
// one in the search order, 0x301, ends it.
TEST_F(IdentifyTest, FirstControllerAnsweringTheDeviceIdWins)
{
    bus.SetElement(0x301, geraeteId, 0x0A1B);
    bus.SetElement(0x480, geraeteId, 0x0C1D);
    OpenEngine();
    EXPECT_TRUE(engine->Identify(identification));
    EXPECT_EQ(identification, 0x0A1B);
}

// Element 0x015B of id 0x000 is the one usable value on the bus, so Identify has to get past the
// "not available" answers of the others to reach it.
TEST_F(IdentifyTest, ConfigurationElementOfControllerZero)
{
    bus.SetElement(0x000, 0x015B, 0x2233);
    OpenEngine();
    EXPECT_TRUE(engine->Identify(identification));
    EXPECT_EQ(identification, 0x2233);
}

TEST_F(IdentifyTest, SoftwareNumberAndVersionMakeTheValue)
{
    // The byte used in the number is also the byte taken from the version. 0x0012 and 0x0034 use
    // the low bytes and 0x1200 and 0x3400 the high ones, both giving 0x1234. With 0x00AB and
    // 0x3400 the low bytes are AB and 00, which gives 0xAB00 and not 0xAB34.
    struct Case {
        uint16_t number, version, expected;
    } cases[] = {{0x0012, 0x0034, 0x1234}, {0x1200, 0x3400, 0x1234}, {0x00AB, 0x3400, 0xAB00}};
    OpenEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        bus.SetElement(0x601, softwareNummer, c.number);
        bus.SetElement(0x601, softwareVersion, c.version);
        // Needed because two cases in a row expect 0x1234; the second could otherwise pass on the
        // first one's result.
        identification = 0x0BAD;
        EXPECT_TRUE(engine->Identify(identification));
        EXPECT_EQ(identification, c.expected);
    }
}

// A number is usable only with its version. Identify leaves 0x601 without a result and takes the
// complete pair of 0x301, 0x56 and 0x78.
TEST_F(IdentifyTest, SoftwareNumberWithoutVersionDoesNotCount)
{
    bus.SetElement(0x601, softwareNummer, 0x0012);  // version unknown: 0x8000
    bus.SetElement(0x301, softwareNummer, 0x0056);
    bus.SetElement(0x301, softwareVersion, 0x0078);
    OpenEngine();
    EXPECT_TRUE(engine->Identify(identification));
    EXPECT_EQ(identification, 0x5678);
}

// A device id of 0 is no identification, and 0x80 joined with 0x00 equals the "not available"
// value. Both must be refused, and the caller's variable must stay as it was.
TEST_F(IdentifyTest, NothingUsableKeepsTheValue)
{
    bus.SetElement(0x601, geraeteId, 0);
    bus.SetElement(0x601, softwareNummer, 0x0080);  // composes to 0x8000
    bus.SetElement(0x601, softwareVersion, 0x0100);
    OpenEngine();
    EXPECT_FALSE(engine->Identify(identification));
    EXPECT_EQ(identification, 0x0BAD);
}

// Silent rows cost 2.4 s each by design; this is the one test that pays it.
TEST_F(RequestEngineTest, OnlyTheThirdControllerAnswersAfterTwoSilentRows)
{
    // The base fixture adds no controllers, so the two rows asked before 0x480 run through all
    // their tries, about 4.8 s together.
    bus.Add(0x480, {{geraeteId, 0x7788}});
    OpenEngine();
    uint16_t identification = 0;
    EXPECT_TRUE(engine->Identify(identification));
    EXPECT_EQ(identification, 0x7788);
    // Three tries for each silent row, then the answer at once.
    EXPECT_EQ(driver->Sent().size(), 7u);
}

TEST(RequestEngineAdapter, ReadAndWriteThroughTheTcpAdapter)
{
    VirtualControllers bus;
    bus.Add(0x180, {{0x000C, 0x0123}, {0x0005, 0x0064}});
    VirtualTcpAdapter adapter(bus);
    ASSERT_TRUE(adapter.Start());
    // No driver is adopted here; the receiver makes its own from the adapter's address.
    BusReceiver receiver;
    ASSERT_TRUE(receiver.Open(adapter.Address().c_str()).IsOk());
    RequestEngine engine(receiver, {});
    receiver.Start();
    EXPECT_EQ(engine.Read(0x180, 0x000C), 0x0123);
    EXPECT_EQ(engine.WriteVerified(0x180, 0x0005, 0x00C8), WriteOutcome::confirmed);
    EXPECT_EQ(bus.Element(0x180, 0x0005), 0x00C8);
    // Shows the frames as they went over the connection: t, id 680 from the default options,
    // length 7, then the data bytes. 31 starts a read and 30 a write. The third line repeats the
    // second with only that byte changed, which is the read-back of WriteVerified.
    EXPECT_EQ(adapter.FrameLines(),
              (std::vector<std::string>{"t68073100FA000C0000", "t68073000FA000500C8", "t68073100FA000500C8"}));
}

}  // namespace
