/*
 * Drives AsciiCanLine byte by byte with a hand-set millisecond count, so line time-outs are tested
 * without waiting. LineFeeder holds the line, that count and the text handed to the writer, so a
 * test can send a frame, feed the adapter's reply and see what is still awaited. Receiving and
 * sending share one line object: a send empties a partly received line and starts the wait for an
 * acknowledgement, and the z or Z line that follows yields the sent frame. The set-up sequence is
 * tested apart, through a static function that takes a write and a pause callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/AsciiCanLine.h"
#include "support/VirtualControllers.h"

namespace {

// Feeds bytes one millisecond apart (or with the given gaps) and collects
// the frames that come out.
class LineFeeder {
public:
    // The count moves on after every byte, the last one too. Three bytes from 1000 arrive at 1000,
    // 1001 and 1002 and leave now at 1003, so a test that adds to now gets a gap one greater than
    // the amount added.
    std::vector<CanFrame> Feed(const std::string& bytes, int32_t gapMs = 1)
    {
        std::vector<CanFrame> frames;
        for (char c : bytes) {
            CanFrame f;
            f.Clear();
            if (line.Feed(static_cast<uint8_t>(c), now, f))
                frames.push_back(f);
            now += gapMs;
        }
        return frames;
    }
    // Each call of the writer adds one entry to written, so a line split over two writes would
    // show as two entries. The bytes are recorded even when writeOk makes the write fail.
    bool Send(const CanFrame& frame, bool writeOk = true)
    {
        return line.SendFrame(frame, [&](const void* bytes, int count) {
            written.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(count));
            return writeOk;
        });
    }

    AsciiCanLine line;
    int32_t now = 1000;
    std::vector<std::string> written;
};

// The set-up writes its pieces in order, each followed by one pause; a pause
// that a stop ends leaves the pieces after it out.
TEST(AsciiCanLineSetup, EachPieceIsFollowedByAPauseAndAStoppedPauseEndsIt)
{
    struct Case {
        int stopAtPause;  // 1-based; 0: never
        std::string wire;
        // The result of SendSetup. A stop in the sixth pause still gives false, although all six
        // pieces are out by then.
        bool complete;
    } cases[] = {
        {0, "\r|C\r|X1\r|V\r|S1\r|O\r|", true},
        {1, "\r|", false},
        {4, "\r|C\r|X1\r|V\r|", false},
        {6, "\r|C\r|X1\r|V\r|S1\r|O\r|", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAtPause);
        std::string wire;  // pieces as written, '|' for each pause
        int pauses = 0;
        bool complete = AsciiCanLine::SendSetup(
            [&](const void* bytes, int count) {
                wire.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
                return true;
            },
            [&] {
                wire += '|';
                // Counts before comparing, so the first pause is number 1 and a stopAtPause of 0
                // never matches.
                return ++pauses != c.stopAtPause;
            });
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(AsciiCanLine, CompleteLineYieldsTimeStampedFrame)
{
    LineFeeder feeder;
    auto frames = feeder.Feed("t1234AABBCCDD\r");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x123u);
    EXPECT_EQ(frames[0].length, 4);
    EXPECT_EQ(frames[0].data[0], 0xAA);
    EXPECT_EQ(frames[0].data[3], 0xDD);
    EXPECT_NE(frames[0].day, 0);
    EXPECT_EQ(feeder.line.Length(), 0);
}

// The noise is five bytes, as the hex escape ends at the t, which is no hex digit. The t drops
// them, and t1800 then reads as identifier 0x180 with length 0.
TEST(AsciiCanLine, FrameLetterRestartsTheLineAfterNoise)
{
    LineFeeder feeder;
    auto frames = feeder.Feed("#!x9\x7ft1800\r");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x180u);
    EXPECT_EQ(frames[0].length, 0);
}

TEST(AsciiCanLine, ExtendedAndRemoteLines)
{
    LineFeeder feeder;
    // T takes eight identifier digits and r takes three; the 0 after each is the length.
    // 0x1FFFFFFF is the highest 29-bit identifier.
    auto frames = feeder.Feed("T1FFFFFFF0\rr1230\r");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].canId, 0x1FFFFFFFu | id_extended);
    EXPECT_EQ(frames[1].canId, 0x123u | id_remote);
}

// The limit runs from the previous byte, not from the start of the line: after bytes at 1000, 1001
// and 1002, one at 1052 is in time though the line is then 52 ms old.
TEST(AsciiCanLine, ByteLaterThan50msDiscardsThePartialLine)
{
    LineFeeder feeder;
    feeder.Feed("t18", 1);  // the last byte at now - 1
    feeder.now += 49;       // exactly 50 ms after the last byte: still in time
    auto frames = feeder.Feed("00\r");
    EXPECT_EQ(frames.size(), 1u);

    feeder.Feed("t18", 1);
    feeder.now += 50;  // 51 ms
    // The rest alone is no frame; it is dropped at the CR.
    EXPECT_TRUE(feeder.Feed("00\r").empty());
    EXPECT_EQ(feeder.line.Length(), 0);
}

// Only the old t12 is thrown away. The late byte itself is kept as the first of the new line,
// otherwise the frame after a break would be lost.
TEST(AsciiCanLine, LateByteThatIsAFrameLetterStartsAFreshLine)
{
    LineFeeder feeder;
    feeder.Feed("t12", 1);
    feeder.now += 100;
    auto frames = feeder.Feed("t1230\r");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x123u);
}

// A poll does not count as a byte. The second poll comes 61 ms after the 8 but only 40 ms after
// the first poll, so the line would survive if polling restarted the time.
TEST(AsciiCanLine, PollWithoutByteDiscardsAnOverduePartialLine)
{
    LineFeeder feeder;
    feeder.Feed("t18", 1);
    feeder.line.NoByte(feeder.now + 20);
    EXPECT_EQ(feeder.line.Length(), 3);
    feeder.line.NoByte(feeder.now + 60);
    EXPECT_EQ(feeder.line.Length(), 0);
}

// The x is no frame letter, so nothing restarts the line while it fills, and the 1 ms gaps keep it
// from timing out. Store is called directly because Feed shows only frames, not the result code.
TEST(AsciiCanLine, The127thByteWithoutCrEmptiesTheLineAndIsDropped)
{
    LineFeeder feeder;
    feeder.Feed(std::string(126, 'x'));
    EXPECT_EQ(feeder.line.Length(), 126);
    EXPECT_EQ(feeder.line.Store('y', feeder.now), AsciiCanLine::lineFull);
    EXPECT_EQ(feeder.line.Length(), 0);
    // The next byte starts a new line.
    EXPECT_EQ(feeder.line.Store('t', feeder.now + 1), 't');
    EXPECT_EQ(feeder.line.Length(), 1);
}

// Store hands back the byte it took, or noByte when there was none, so a caller can tell the
// outcomes apart from the result alone.
TEST(AsciiCanLine, NoByteResultAndFullResultAreDistinct)
{
    AsciiCanLine line;
    EXPECT_EQ(line.Store(AsciiCanLine::noByte, 0), AsciiCanLine::noByte);
    EXPECT_EQ(line.Store('A', 0), 'A');
    EXPECT_STREQ(line.Text(), "A");
}

TEST(AsciiCanLine, AdapterRepliesYieldNoFrames)
{
    LineFeeder feeder;
    EXPECT_TRUE(feeder.Feed("\r\r\rV1013\r\r\r\a").empty());
}

// The line is t, three identifier digits, the length 7 and two hex digits for each byte, which
// makes 19 characters and the CR. They must reach the writer in one call.
TEST(AsciiCanLine, SendWritesTheLineAndItsCrAtOnce)
{
    LineFeeder feeder;
    EXPECT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x680, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00})));
    ASSERT_EQ(feeder.written.size(), 1u);
    EXPECT_EQ(feeder.written[0], "t68073100FA000C0000\r");
    EXPECT_TRUE(feeder.line.AwaitingAck());
    EXPECT_NE(feeder.line.LastFrameSent().day, 0);
}

TEST(AsciiCanLine, AcknowledgementYieldsTheSentFrameOnce)
{
    LineFeeder feeder;
    CanFrame sent = VirtualControllers::MakeFrame(0x680, {0x31, 0x00, 0xFA, 0x00, 0x0C, 0x00, 0x00});
    ASSERT_TRUE(feeder.Send(sent));
    auto frames = feeder.Feed("z\r");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x680u);
    EXPECT_EQ(frames[0].length, 7);
    EXPECT_EQ(frames[0].data[4], 0x0C);
    // The yielded frame bears the time of the send, not that of the acknowledgement.
    EXPECT_EQ(frames[0].timeOfDay, feeder.line.LastFrameSent().timeOfDay);
    EXPECT_TRUE(feeder.Feed("z\r").empty());
    EXPECT_FALSE(feeder.line.AwaitingAck());
}

// The identifier is padded to eight digits: 0x1234567 becomes 01234567, followed by length 2 and
// the bytes 01 02.
TEST(AsciiCanLine, UpperCaseAcknowledgementForExtendedFrames)
{
    LineFeeder feeder;
    ASSERT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x1234567 | id_extended, {1, 2})));
    EXPECT_EQ(feeder.written[0], "T0123456720102\r");
    EXPECT_EQ(feeder.Feed("Z\r").size(), 1u);
}

TEST(AsciiCanLine, AcknowledgementNobodyAwaitsIsDropped)
{
    LineFeeder feeder;
    EXPECT_TRUE(feeder.Feed("z\r").empty());
}

// The BEL acts as soon as it is fed, without a CR, and the refused frame can no longer be yielded
// by a later z.
TEST(AsciiCanLine, BelClearsTheWait)
{
    LineFeeder feeder;
    ASSERT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x680, {0x31, 0x00})));
    feeder.Feed("\a");
    EXPECT_FALSE(feeder.line.AwaitingAck());
    EXPECT_TRUE(feeder.Feed("z\r").empty());
}

// There is room for one awaited frame only. The first z yields 0x681, the second finds nothing
// awaited, and 0x680 is never yielded.
TEST(AsciiCanLine, NewSendReplacesTheAwaitedFrame)
{
    LineFeeder feeder;
    ASSERT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x680, {1})));
    ASSERT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x681, {2})));
    auto frames = feeder.Feed("z\rz\r");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].canId, 0x681u);
}

TEST(AsciiCanLine, SendEmptiesThePartialReceiveLine)
{
    LineFeeder feeder;
    feeder.Feed("t18");
    ASSERT_TRUE(feeder.Send(VirtualControllers::MakeFrame(0x680, {1})));
    EXPECT_EQ(feeder.line.Length(), 0);
}

// The wait must not outlast a failed write, or a stray z would report a frame that never went out.
TEST(AsciiCanLine, AFailedWriteLeavesNothingAwaited)
{
    LineFeeder feeder;
    EXPECT_FALSE(feeder.Send(VirtualControllers::MakeFrame(0x680, {1}), false));
    EXPECT_EQ(feeder.written.size(), 1u);
    EXPECT_FALSE(feeder.line.AwaitingAck());
    EXPECT_TRUE(feeder.Feed("z\r").empty());
}

// A CAN frame has at most eight data bytes. Length 9 is refused before the writer is called, so no
// part of a line gets out.
TEST(AsciiCanLine, OverlongFrameRecordIsNotSent)
{
    LineFeeder feeder;
    CanFrame f = VirtualControllers::MakeFrame(0x680, {1});
    f.length = 9;
    EXPECT_FALSE(feeder.Send(f));
    EXPECT_TRUE(feeder.written.empty());
}

// The clock wraps at 1000000000: from 999999990 it is 10 ms to the wrap and 10 more to reach 10,
// hence 20.
TEST(AsciiCanLine, ClockDifferenceAcrossTheWrap)
{
    EXPECT_EQ(AsciiCanLine::Elapsed(999999990, 10), 20);
    EXPECT_EQ(AsciiCanLine::Elapsed(100, 150), 50);
    int32_t a = AsciiCanLine::ClockMs();
    EXPECT_GE(AsciiCanLine::Elapsed(a, AsciiCanLine::ClockMs()), 0);
}

// The last byte came at 999999999 and the next at 10, which is 11 ms and within the limit. A plain
// subtraction would give a large negative number.
TEST(AsciiCanLine, ClockWrapDoesNotDiscardALineInTime)
{
    LineFeeder feeder;
    feeder.now = 999999997;
    feeder.Feed("t12", 1);  // at 999999997, 999999998, 999999999
    feeder.now = 10;
    EXPECT_EQ(feeder.Feed("30\r").size(), 1u);
}

}  // namespace
