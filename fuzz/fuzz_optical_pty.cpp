// The optical interface driver (OpticalDriver) end to end on a real
// pseudo-terminal: the input arrives on the line at once, then the driver
// receives until the line is quiet. Its real waits make it slow; the
// assembly's rules with gaps of every length are fuzz_optical_telegram's,
// in memory. Here the port, the read loop and the driver's lock around the
// assembly are under test too.
//
// Properties:
// - every telegram delivered has a correct checksum and a first byte of the
//   PC side (0x0D..0x0F), and is 12 consecutive bytes of what arrived, later
//   telegrams from later bytes;
// - between calls the line holds at most 11 bytes;
// - receiving writes nothing to the line;
// - when the whole reception took less than the 50 ms byte time-out (no gap
//   can have split a telegram), the telegrams are exactly the 12-byte blocks
//   from the start of the input that pass those tests, in order.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "drivers/OpticalDriver.h"
#include "support/PtyPair.h"

namespace {

PtyPair* pty = nullptr;
OpticalDriver* driver = nullptr;

// Bytes the driver wrote to the line that the master side has not read.
int WaitingAtMaster()
{
    int n = 0;
    return ioctl(pty->MasterFd(), FIONREAD, &n) == 0 ? n : -1;
}

void DrainMaster()
{
    uint8_t sink[256];
    while (read(pty->MasterFd(), sink, sizeof sink) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pty = new PtyPair;
    if (!pty->Ok())
        std::abort();
    driver = new OpticalDriver;
    if (!driver->Open(pty->SlavePath().c_str()).IsOk()) {
        std::fprintf(stderr, "cannot open %s\n", pty->SlavePath().c_str());
        std::abort();
    }
    // Receiving blocks until the idle limit: keep it short, as the loop
    // below receives until the line is quiet.
    driver->Link().SetIdleLimit(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 240)
        return 0;  // well inside the terminal's input buffer
    DrainMaster();
    FUZZ_CHECK(pty->Write(data, size));
    // Let every byte reach the line before the driver reads.
    for (int i = 0; i < 2000 && pty->SlaveWaiting() < static_cast<int>(size); ++i)
        usleep(500);
    const bool allArrived = pty->SlaveWaiting() == static_cast<int>(size);

    std::vector<ComfortTelegram> got;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ComfortTelegram t{};
        const bool ok = driver->ReceiveTelegram(t);
        FUZZ_CHECK(driver->LineLength() <= 11);
        if (!ok)
            break;
        got.push_back(t);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    FUZZ_CHECK(WaitingAtMaster() == 0);  // nothing written, nothing echoed

    size_t from = 0;
    for (const ComfortTelegram& t : got) {
        FUZZ_CHECK(ChecksumOk(t));
        FUZZ_CHECK(t[0] >= 0x0D && t[0] <= 0x0F);
        bool found = false;
        for (; from + 12 <= size; ++from) {
            if (std::memcmp(data + from, t.bytes, 12) == 0) {
                found = true;
                from += 12;
                break;
            }
        }
        FUZZ_CHECK(found);
    }

    if (allArrived && elapsed < std::chrono::milliseconds(40)) {
        std::vector<ComfortTelegram> expected;
        for (size_t p = 0; p + 12 <= size; p += 12) {
            ComfortTelegram t{};
            std::memcpy(t.bytes, data + p, 12);
            if (ChecksumOk(t) && t[0] >= 0x0D && t[0] <= 0x0F)
                expected.push_back(t);
        }
        FUZZ_CHECK(got.size() == expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            FUZZ_CHECK(TelegramsEqual(got[i], expected[i]));
    }
    driver->ClearLine();
    return 0;
}
