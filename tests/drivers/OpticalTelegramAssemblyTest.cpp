// The optical interface's telegram assembly on its own: bytes and silences
// fed with chosen times, no port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "drivers/AsciiCanLine.h"
#include "drivers/OpticalTelegramAssembly.h"

namespace {

ComfortTelegram Telegram(std::vector<uint8_t> firstTen)
{
    ComfortTelegram t{};
    std::memcpy(t.bytes, firstTen.data(), 10);
    SetChecksum(t);
    return t;
}

// A read of element 0x000C at 0x180, as the PC side sends it.
ComfortTelegram ReadRequest()
{
    return Telegram({0x0d, 0x00, 0x03, 0x01, 0x00, 0xfa, 0x00, 0x0c, 0x00, 0x00});
}

// Feeds bytes of a telegram with a gap after each, and keeps what comes out.
class Feeder {
public:
    // Bytes from..to-1 of t, gapMs apart, the first at now.
    void Feed(const ComfortTelegram& t, int from, int to, int32_t gapMs = 0)
    {
        for (int i = from; i < to; ++i) {
            if (i > from)
                Advance(gapMs);
            ComfortTelegram out{};
            if (assembly.Take(line, t[i], now, out))
                got.push_back(out);
        }
    }
    void FeedAll(const ComfortTelegram& t, int32_t gapMs = 0) { Feed(t, 0, 12, gapMs); }
    void Advance(int32_t ms) { now = (now + ms) % AsciiCanLine::clockWrapMs; }
    void Silence() { assembly.NoByte(line, now); }
    int32_t WaitMs() const { return assembly.WaitMs(line, now); }

    AsciiCanLine line;
    OpticalTelegramAssembly assembly;
    int32_t now = 5000;
    std::vector<ComfortTelegram> got;
};

TEST(OpticalTelegramAssembly, TwelveBytesOfAPcSideTelegramComeOutWhole)
{
    Feeder feeder;
    feeder.Feed(ReadRequest(), 0, 11);
    EXPECT_TRUE(feeder.got.empty());
    EXPECT_EQ(feeder.line.Length(), 11);
    feeder.Feed(ReadRequest(), 11, 12);
    ASSERT_EQ(feeder.got.size(), 1u);
    EXPECT_TRUE(TelegramsEqual(feeder.got[0], ReadRequest()));
    EXPECT_EQ(feeder.line.Length(), 0);
}

TEST(OpticalTelegramAssembly, AWrongChecksumDropsTheTwelveBytesAsAWhole)
{
    Feeder feeder;
    ComfortTelegram bad = ReadRequest();
    bad[11] ^= 0x01;
    feeder.FeedAll(bad);
    EXPECT_TRUE(feeder.got.empty());
    EXPECT_EQ(feeder.line.Length(), 0);
    // Had a byte of the bad candidate stayed, this one would be shifted.
    feeder.FeedAll(ReadRequest());
    ASSERT_EQ(feeder.got.size(), 1u);
    EXPECT_TRUE(TelegramsEqual(feeder.got[0], ReadRequest()));
}

TEST(OpticalTelegramAssembly, OnlyFirstBytesOfThePcSidePass)
{
    for (int first = 0; first < 256; ++first) {
        SCOPED_TRACE(first);
        ComfortTelegram t = ReadRequest();
        t[0] = static_cast<uint8_t>(first);
        SetChecksum(t);
        Feeder feeder;
        feeder.FeedAll(t);
        const bool pcSide = first >= 0x0D && first <= 0x0F;
        EXPECT_EQ(feeder.got.size(), pcSide ? 1u : 0u);
        EXPECT_EQ(OpticalTelegramAssembly::IsPcSideTelegram(t), pcSide);
        EXPECT_EQ(feeder.line.Length(), 0);
    }
}

TEST(OpticalTelegramAssembly, AByteMoreThanTheByteTimeOutLateStartsANewCandidate)
{
    Feeder inTime;
    inTime.Feed(ReadRequest(), 0, 6);
    inTime.Advance(AsciiCanLine::defaultByteTimeoutMs);
    inTime.Feed(ReadRequest(), 6, 12);
    EXPECT_EQ(inTime.got.size(), 1u);

    Feeder late;
    late.Feed(ReadRequest(), 0, 6);
    late.Advance(AsciiCanLine::defaultByteTimeoutMs + 1);
    late.Feed(ReadRequest(), 6, 12);
    EXPECT_TRUE(late.got.empty());
    EXPECT_EQ(late.line.Length(), 6);
}

TEST(OpticalTelegramAssembly, SilenceGivesUpOnlyAnOverduePartialTelegram)
{
    Feeder feeder;
    feeder.Feed(ReadRequest(), 0, 5);
    feeder.Advance(AsciiCanLine::defaultByteTimeoutMs);
    feeder.Silence();
    EXPECT_EQ(feeder.line.Length(), 5);
    feeder.Advance(1);
    feeder.Silence();
    EXPECT_EQ(feeder.line.Length(), 0);
}

TEST(OpticalTelegramAssembly, APartialTelegramIsGivenUpAtItsLimitThoughItsBytesComeInTime)
{
    // Six bytes 40 ms apart: the sixth 200 ms after the first.
    Feeder feeder;
    feeder.Feed(ReadRequest(), 0, 6, 40);
    feeder.Silence();
    EXPECT_EQ(feeder.line.Length(), 6) << "200 ms after the first byte is still within the limit";
    feeder.Advance(1);
    feeder.Silence();
    EXPECT_EQ(feeder.line.Length(), 0);
}

TEST(OpticalTelegramAssembly, TheWaitEndsWhenThePartialTelegramBecomesOverdue)
{
    Feeder feeder;
    EXPECT_EQ(feeder.WaitMs(), -1) << "no partial telegram, nothing to give up";
    feeder.Feed(ReadRequest(), 0, 1);
    EXPECT_EQ(feeder.WaitMs(), AsciiCanLine::defaultByteTimeoutMs + 1);
    feeder.Advance(30);
    EXPECT_EQ(feeder.WaitMs(), AsciiCanLine::defaultByteTimeoutMs + 1 - 30);

    // Bytes 40 ms apart: the partial limit comes before the byte time-out.
    feeder.Advance(10);
    feeder.Feed(ReadRequest(), 1, 5, 40);  // the fifth byte 160 ms after the first
    EXPECT_EQ(feeder.WaitMs(), OpticalTelegramAssembly::partialLimitMs + 1 - 160);

    // A reader that comes late waits no more.
    feeder.Advance(100);
    EXPECT_EQ(feeder.WaitMs(), 0);
}

TEST(OpticalTelegramAssembly, AWaitAsLongAsAskedEndsThePartialTelegram)
{
    // Seven bytes within 0, 60 and 180 ms: the byte time-out or the partial
    // limit ends the wait.
    for (int32_t gap : {0, 10, 30}) {
        SCOPED_TRACE(gap);
        Feeder feeder;
        feeder.Feed(ReadRequest(), 0, 7, gap);
        feeder.Advance(feeder.WaitMs() - 1);
        feeder.Silence();
        EXPECT_EQ(feeder.line.Length(), 7) << "a millisecond before the end of the wait";
        feeder.Advance(1);
        feeder.Silence();
        EXPECT_EQ(feeder.line.Length(), 0);
    }
}

TEST(OpticalTelegramAssembly, ALineEmptiedByTheDriverStartsTheLimitAfresh)
{
    Feeder feeder;
    feeder.Feed(ReadRequest(), 0, 3);
    feeder.Advance(150);
    feeder.line.Clear();  // as after a send
    feeder.Advance(10);
    // Six bytes over 200 ms are within the limit when it counts from the
    // first byte after the clear, 360 ms past it from the first before.
    feeder.Feed(ReadRequest(), 0, 6, 40);
    feeder.Silence();
    EXPECT_EQ(feeder.line.Length(), 6) << "the limit counted from the bytes before the clear";
}

TEST(OpticalTelegramAssembly, ATelegramAcrossTheClockWrapComesOut)
{
    Feeder feeder;
    feeder.now = AsciiCanLine::clockWrapMs - 20;
    feeder.Feed(ReadRequest(), 0, 6, 5);
    feeder.Silence();
    feeder.Feed(ReadRequest(), 6, 12, 5);
    EXPECT_LT(feeder.now, 100) << "the clock wrapped";
    ASSERT_EQ(feeder.got.size(), 1u);
    EXPECT_TRUE(TelegramsEqual(feeder.got[0], ReadRequest()));
}

}  // namespace
