// The telegram assembly of the optical interface driver (OpticalDriver), fed as the
// driver's read loop feeds it but from memory: bytes arrive in chunks with
// simulated gaps between them, and the reader waits as the loop does, until
// the next chunk comes, the wait the assembly asked for ends or the receive
// call's idle limit passes; the last two are silence, which it tells the
// assembly of. A chunk that comes at the very instant a wait ends is read
// after that wait. Nothing waits for real; the driver on a real
// pseudo-terminal is fuzz_optical_pty's.
//
// Input: the first byte sets the clock at the start (within about 0.5 s of
// its wrap, so that the time-outs meet it); the second the idle limit (0: the
// driver's own, else that many milliseconds, as a polling caller sets it);
// then chunks, each a header byte (bits 0-3: the chunk's length less one;
// bits 4-7: the gap before it, from the table below) and its bytes, which
// arrive together.
//
// Properties:
// - every telegram delivered has a correct checksum and a first byte of the
//   PC side (0x0D..0x0F), and is 12 consecutive bytes of what arrived, later
//   telegrams from later bytes;
// - the partial telegram never holds more than 11 bytes;
// - a wait as long as the assembly asks never outlasts its partial telegram,
//   and none is longer than the byte time-out and one millisecond;
// - the telegrams are exactly those of a plain model of the line, whenever
//   the silences are told: bytes gather into a candidate; a byte more than
//   50 ms after the one before or more than 200 ms after the candidate's
//   first starts a new one; twelve bytes end a candidate, handed on when its
//   checksum and first byte pass;
// - in particular, when everything arrives within 50 ms of the first byte (no
//   gap can have split a telegram), the telegrams are exactly the 12-byte
//   blocks from the start of what arrived that pass those tests, in order.
// The assembly has no way to write to the line: that receiving writes
// nothing is fuzz_optical_pty's to check.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "drivers/AsciiCanLine.h"
#include "drivers/SerialByteLink.h"
#include "drivers/OpticalTelegramAssembly.h"

namespace {

// The driver's time-outs, written out so that the model does not take them
// from the code under test.
constexpr int64_t byteTimeoutMs = 50;
constexpr int64_t partialLimitMs = 200;

// Gaps around the byte time-out and the partial limit, and one longer than
// the driver's idle limit.
constexpr int32_t gapsMs[16] = {0, 1, 2, 5, 10, 25, 49, 50, 51, 52, 100, 150, 199, 200, 201, 1500};

struct Arrival {
    int64_t atMs;  // from the start, not wrapped
    uint8_t byte;
};

bool Passes(const uint8_t* bytes)
{
    ComfortTelegram t{};
    std::memcpy(t.bytes, bytes, 12);
    return ChecksumOk(t) && t[0] >= 0x0D && t[0] <= 0x0F;
}

// The plain model of the line: the telegrams, as the positions of their
// first bytes in what arrived.
std::vector<size_t> ModelTelegrams(const std::vector<Arrival>& arrivals)
{
    std::vector<size_t> starts;
    std::vector<uint8_t> candidate;
    size_t first = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (!candidate.empty() && (arrivals[i].atMs - arrivals[i - 1].atMs > byteTimeoutMs ||
                                   arrivals[i].atMs - arrivals[first].atMs > partialLimitMs)) {
            candidate.clear();
        }
        if (candidate.empty())
            first = i;
        candidate.push_back(arrivals[i].byte);
        if (candidate.size() == 12) {
            if (Passes(candidate.data()))
                starts.push_back(first);
            candidate.clear();
        }
    }
    return starts;
}

// The driver's side: its line and the assembly, and the read loop's clock
// and idle limit.
class Reader {
public:
    Reader(int32_t startClock, int32_t idleLimit) : clockAtStart(startClock), idleLimitMs(idleLimit) {}

    // Waits until atMs as the read loop does.
    void WaitUntil(int64_t atMs)
    {
        for (;;) {
            const int32_t partialMs = assembly.WaitMs(line, Clock());
            FUZZ_CHECK(partialMs <= byteTimeoutMs + 1);
            if (partialMs < 0 && callEndsMs <= atMs) {
                // Nothing to give up: the calls that end by atMs change nothing.
                callEndsMs += ((atMs - callEndsMs) / idleLimitMs + 1) * idleLimitMs;
            }
            const bool partialFirst = partialMs >= 0 && nowMs + partialMs <= callEndsMs;
            const int64_t endsMs = partialFirst ? nowMs + partialMs : callEndsMs;
            if (endsMs > atMs)
                break;
            nowMs = endsMs;
            assembly.NoByte(line, Clock());
            if (partialFirst)
                FUZZ_CHECK(line.Length() == 0);
            // The idle limit ends the receive call; the caller calls again.
            if (nowMs == callEndsMs)
                callEndsMs = nowMs + idleLimitMs;
        }
        nowMs = atMs;
    }

    // Waits until the partial telegram, if any, is given up.
    void WaitForQuiet()
    {
        const int32_t partialMs = assembly.WaitMs(line, Clock());
        if (partialMs >= 0)
            WaitUntil(nowMs + partialMs);
        FUZZ_CHECK(line.Length() == 0);
    }

    bool Take(uint8_t byte, ComfortTelegram& telegram)
    {
        const bool done = assembly.Take(line, byte, Clock(), telegram);
        FUZZ_CHECK(line.Length() <= 11);
        // A telegram ends the receive call; the caller calls again.
        if (done)
            callEndsMs = nowMs + idleLimitMs;
        return done;
    }

    int64_t Now() const { return nowMs; }

private:
    int32_t Clock() const { return static_cast<int32_t>((clockAtStart + nowMs) % AsciiCanLine::clockWrapMs); }

    AsciiCanLine line;
    OpticalTelegramAssembly assembly;
    int64_t clockAtStart;
    int64_t idleLimitMs;
    int64_t nowMs = 0;
    int64_t callEndsMs = idleLimitMs;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    InputBytes input(data, size);
    const int32_t clockAtStart = AsciiCanLine::clockWrapMs - 512 + 4 * input.Byte();
    const uint8_t idle = input.Byte();
    Reader reader(clockAtStart, idle == 0 ? SerialByteLink::idleLimitMs : idle);

    std::vector<Arrival> arrivals;
    std::vector<ComfortTelegram> got;
    while (input.RestSize() > 0) {
        const uint8_t header = input.Byte();
        reader.WaitUntil(reader.Now() + gapsMs[header >> 4]);
        for (int n = (header & 0x0F) + 1; n > 0 && input.RestSize() > 0; --n) {
            const uint8_t byte = input.Byte();
            arrivals.push_back({reader.Now(), byte});
            ComfortTelegram t{};
            if (reader.Take(byte, t))
                got.push_back(t);
        }
    }
    reader.WaitForQuiet();

    size_t from = 0;
    for (const ComfortTelegram& t : got) {
        FUZZ_CHECK(ChecksumOk(t));
        FUZZ_CHECK(t[0] >= 0x0D && t[0] <= 0x0F);
        bool found = false;
        for (; from + 12 <= arrivals.size(); ++from) {
            bool same = true;
            for (size_t i = 0; i < 12 && same; ++i)
                same = arrivals[from + i].byte == t[static_cast<int>(i)];
            if (same) {
                found = true;
                from += 12;
                break;
            }
        }
        FUZZ_CHECK(found);
    }

    const std::vector<size_t> expected = ModelTelegrams(arrivals);
    FUZZ_CHECK(got.size() == expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        for (size_t k = 0; k < 12; ++k)
            FUZZ_CHECK(got[i][static_cast<int>(k)] == arrivals[expected[i] + k].byte);
    }

    if (!arrivals.empty() && arrivals.back().atMs - arrivals.front().atMs <= byteTimeoutMs) {
        std::vector<uint8_t> bytes;
        for (const Arrival& a : arrivals)
            bytes.push_back(a.byte);
        size_t next = 0;
        for (size_t p = 0; p + 12 <= bytes.size(); p += 12) {
            if (!Passes(bytes.data() + p))
                continue;
            FUZZ_CHECK(next < got.size() && std::memcmp(got[next].bytes, bytes.data() + p, 12) == 0);
            ++next;
        }
        FUZZ_CHECK(next == got.size());
    }
    return 0;
}
