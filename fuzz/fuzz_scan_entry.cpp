// ParseScanEntry on any line of a scan-table file.
//
// Properties:
// - an accepted line never gives an id of 0x8000 or more, an element index of
//   0x00FA or a value outside 16 bits, and the frame holds them in extended
//   form (length 7, marker 0xFA);
// - an accepted line has a '{' before its end and, after it, three list
//   numbers whose low 32 bits are the id, index and value that were read
//   (the reader may refuse more lines than that, never fewer limits);
// - a line without '{' before its end, or with a number missing or out of
//   range, is refused;
// - nothing is read past the terminating zero (ExactText).
#include "FuzzSupport.h"
#include "ReferenceReaders.h"
#include "scan/ScanTable.h"

namespace {

struct Entry {
    bool ok;
    uint32_t id, index, value;
};

Entry ReferenceEntry(const char* s)
{
    Entry e{false, 0, 0, 0};
    while (*s != 0 && *s != '{' && *s != '\r' && *s != '\n')
        ++s;
    if (*s != '{')
        return e;
    ++s;
    uint32_t numbers[3];
    const uint32_t limits[3] = {0x8000, 0x10000, 0x10000};
    for (int i = 0; i < 3; ++i) {
        const ReferenceReading r = ReferenceListNumber(s);
        if (!r.ok)
            return e;
        numbers[i] = static_cast<uint32_t>(r.number);
        if (numbers[i] >= limits[i] || (i == 1 && numbers[i] == 0x00FA))
            return e;
        s += r.used;
    }
    return {true, numbers[0], numbers[1], numbers[2]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ExactText text(data, size);
    CanFrame f{};
    f.canId = 0xDEADBEEF;  // must be cleared
    const bool ok = ParseScanEntry(text.c_str(), f);
    const Entry expected = ReferenceEntry(text.c_str());
    if (!ok) {
        FUZZ_CHECK(f.canId < 0x8000);  // cleared, or an id that passed its limit
        return 0;
    }
    FUZZ_CHECK(expected.ok);
    FUZZ_CHECK(f.canId < 0x8000);
    FUZZ_CHECK(f.length == 7 && f.data[2] == 0xFA);
    FUZZ_CHECK(f.ElementIndex() >= 0 && f.ElementIndex() != 0x00FA);
    FUZZ_CHECK(f.Value() >= 0 && f.Value() <= 0xFFFF);
    FUZZ_CHECK(f.canId == expected.id);
    FUZZ_CHECK(static_cast<uint32_t>(f.ElementIndex()) == expected.index);
    FUZZ_CHECK(static_cast<uint32_t>(f.Value()) == expected.value);
    FUZZ_CHECK(f.counter == 0 && f.day == 0 && f.timeOfDay == 0 && f.driverFlags == 0);
    return 0;
}
