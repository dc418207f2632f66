// ReadCandumpLine on any bytes.
//
// Properties:
// - nothing is read past the line's end (the bytes sit in a heap block of
//   exactly their size);
// - a line of nothing but spaces, tabs, CR and LF is blank, and only such a
//   line;
// - a frame read has 0 to 8 bytes, an identifier within its kind's range
//   (11 bits unless extended or an error frame), microseconds below a
//   million, and an interface name without white space;
// - the log line written for a frame reads back as the same record.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "can/CandumpText.h"

namespace {

bool OnlyWhiteSpace(std::string_view text)
{
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

void CheckSameRecord(const CandumpRecord& a, const CandumpRecord& b)
{
    FUZZ_CHECK(a.frame.canId == b.frame.canId);
    FUZZ_CHECK(a.frame.length == b.frame.length);
    if ((a.frame.canId & id_remote) == 0)
        FUZZ_CHECK(std::memcmp(a.frame.data, b.frame.data, static_cast<size_t>(a.frame.length)) == 0);
    FUZZ_CHECK(a.errorFrame == b.errorFrame);
    FUZZ_CHECK(a.hasTime == b.hasTime);
    FUZZ_CHECK(a.seconds == b.seconds);
    FUZZ_CHECK(a.microseconds == b.microseconds);
    FUZZ_CHECK(a.interfaceName == b.interfaceName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> block(new char[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(block.get(), data, size);
    const std::string_view line(block.get(), size);

    CandumpRecord record;
    const CandumpLineKind kind = ReadCandumpLine(line, record);
    FUZZ_CHECK((kind == CandumpLineKind::blank) == OnlyWhiteSpace(line));
    if (kind != CandumpLineKind::frame)
        return 0;

    const CanFrame& frame = record.frame;
    FUZZ_CHECK(frame.length >= 0 && frame.length <= 8);
    const uint32_t id = frame.canId & ~(id_extended | id_remote);
    if (record.errorFrame)
        FUZZ_CHECK((frame.canId & (id_extended | id_remote)) == 0 && id <= 0x1FFFFFFF);
    else if ((frame.canId & id_extended) != 0)
        FUZZ_CHECK(id <= 0x1FFFFFFF);
    else
        FUZZ_CHECK(id <= 0x7FF);
    FUZZ_CHECK(record.microseconds >= 0 && record.microseconds < 1000000);
    FUZZ_CHECK(record.seconds >= 0);
    FUZZ_CHECK(!record.interfaceName.empty());
    for (char c : record.interfaceName)
        FUZZ_CHECK(c != ' ' && c != '\t' && c != '\r' && c != '\n');

    const std::string written = CandumpLogLine(record);
    CandumpRecord again;
    FUZZ_CHECK(ReadCandumpLine(written, again) == CandumpLineKind::frame);
    CheckSameRecord(record, again);
    return 0;
}
