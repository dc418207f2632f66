// The telegram assembly of the optical interface driver (KCanCS) on a real
// pseudo-terminal: the input arrives on the line at once, then the driver
// receives until the line is quiet.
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
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "FuzzSupport.h"
#include "drivers/KCanCS.h"

namespace {

class ProbedKCanCS : public KCanCS {
public:
    int LineLength() {
        std::lock_guard<std::mutex> guard(lineLock);
        return line.Length();
    }
    void DropLine() { ClearLine(); }
};

int master = -1;
int keeper = -1;  // a second slave descriptor, to see what waits on the line
ProbedKCanCS* driver = nullptr;

int Waiting(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

void DrainMaster() {
    uint8_t sink[256];
    while (read(master, sink, sizeof sink) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    const char* slave = ptsname(master);
    if (slave == nullptr) std::abort();
    keeper = open(slave, O_RDWR | O_NOCTTY);
    if (keeper < 0) std::abort();
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    driver = new ProbedKCanCS;
    if (!driver->Open(slave)) {
        std::fprintf(stderr, "cannot open %s\n", slave);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 240) return 0;  // well inside the terminal's input buffer
    DrainMaster();
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(master, data + written, size - written);
        FUZZ_CHECK(n > 0);
        written += static_cast<size_t>(n);
    }
    // Let every byte reach the line before the driver reads.
    for (int i = 0; i < 2000 && Waiting(keeper) < static_cast<int>(size); ++i) usleep(500);
    const bool allArrived = Waiting(keeper) == static_cast<int>(size);

    std::vector<ComfortTelegram> got;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        ComfortTelegram t{};
        const bool ok = driver->ReceiveTelegram(t);
        FUZZ_CHECK(driver->LineLength() <= 11);
        if (!ok) break;
        got.push_back(t);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    FUZZ_CHECK(Waiting(master) == 0);  // nothing written, nothing echoed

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
            if (ChecksumOk(t) && t[0] >= 0x0D && t[0] <= 0x0F) expected.push_back(t);
        }
        FUZZ_CHECK(got.size() == expected.size());
        for (size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(TelegramsEqual(got[i], expected[i]));
    }
    driver->DropLine();
    return 0;
}
