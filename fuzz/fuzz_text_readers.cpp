// The text readers (ReadHexDigits, ReadHexByte, ReadNumber, ReadUnsigned32,
// ReadNumberAt, ReadListNumber) started at every position of any text.
//
// Properties:
// - the cursor never moves backwards nor past the terminating zero, and a
//   failed ReadHexByte leaves it where it was;
// - the numbers agree with a plain reading of the same characters
//   (0x/$ hex taken as signed 32 bits, decimal with optional '-', 64-bit wrap);
// - ReadUnsigned32, ReadNumberAt and ReadListNumber agree with ReadNumber;
// - reading a list number after number always ends.
#include "FuzzSupport.h"
#include "ReferenceReaders.h"
#include "can/TextReaders.h"

namespace {

void CheckAt(const ExactText& text, const char* start)
{
    const char* end = text.end();

    const char* cursor = start;
    const uint32_t digits = ReadHexDigits(cursor);
    FUZZ_CHECK(cursor >= start && cursor <= end);
    uint32_t expectedDigits = 0;
    for (const char* p = start; p < cursor; ++p) {
        FUZZ_CHECK(ReferenceHex(*p) >= 0);
        expectedDigits = expectedDigits * 16 + static_cast<uint32_t>(ReferenceHex(*p));
    }
    FUZZ_CHECK(ReferenceHex(*cursor) < 0);
    FUZZ_CHECK(digits == expectedDigits);

    cursor = start;
    uint8_t byte = 0;
    if (ReadHexByte(cursor, byte)) {
        FUZZ_CHECK(cursor == start + 2);
        FUZZ_CHECK(byte == ReferenceHex(start[0]) * 16 + ReferenceHex(start[1]));
    } else {
        FUZZ_CHECK(cursor == start);
        FUZZ_CHECK(ReferenceHex(start[0]) < 0 || ReferenceHex(start[1]) < 0);
    }

    const ReferenceReading expected = ReferenceNumber(start);
    cursor = start;
    int64_t number = 0;
    const bool ok = ReadNumber(cursor, number);
    FUZZ_CHECK(cursor >= start && cursor <= end);
    FUZZ_CHECK(ok == expected.ok);
    if (ok) {
        FUZZ_CHECK(number == expected.number);
        FUZZ_CHECK(static_cast<size_t>(cursor - start) == expected.used);
    }

    cursor = start;
    uint32_t u = 0;
    const bool uok = ReadUnsigned32(cursor, u);
    FUZZ_CHECK(cursor >= start && cursor <= end);
    FUZZ_CHECK(uok == (ok && number >= 0 && number <= 0xFFFFFFFFLL));
    if (uok)
        FUZZ_CHECK(u == static_cast<uint32_t>(number));

    int64_t at = 0;
    const int used = ReadNumberAt(start, at);
    FUZZ_CHECK(used >= 0 && start + used <= end);
    FUZZ_CHECK((used > 0) == ok);
    if (ok)
        FUZZ_CHECK(static_cast<size_t>(used) == expected.used && at == number);

    const ReferenceReading listExpected = ReferenceListNumber(start);
    cursor = start;
    uint32_t listed = 0;
    const bool lok = ReadListNumber(cursor, listed);
    FUZZ_CHECK(cursor >= start && cursor <= end);
    FUZZ_CHECK(lok == listExpected.ok);
    if (lok) {
        FUZZ_CHECK(static_cast<size_t>(cursor - start) == listExpected.used);
        FUZZ_CHECK(listed == static_cast<uint32_t>(listExpected.number));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;  // every start position is tried: keep it quadratic in little
    const ExactText text(data, size);
    for (const char* p = text.c_str(); p <= text.end(); ++p)
        CheckAt(text, p);

    // The scan-table reader's loop: one list number after another.
    const char* cursor = text.c_str();
    uint32_t n = 0;
    size_t steps = 0;
    while (ReadListNumber(cursor, n)) {
        FUZZ_CHECK(cursor <= text.end());
        FUZZ_CHECK(++steps <= text.size());
    }
    FUZZ_CHECK(cursor <= text.end());

    const char* none = nullptr;
    int64_t number = 0;
    FUZZ_CHECK(ReadHexDigits(none) == 0 && !ReadNumber(none, number) && ReadNumberAt(nullptr, number) == 0);
    return 0;
}
