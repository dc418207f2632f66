// ParseAsciiLine on any line, the way the ASCII adapter drivers read a
// received line: CopyLine into the 32-character line buffer, then parse.
//
// Properties:
// - CopyLine keeps at most 31 characters, terminated, in its 32 characters;
// - an accepted line gives a frame with length 0..8, a standard id of at most
//   0x7FF or an extended id of at most 0x3FFFFFFF, and no other flag bits;
// - an accepted line re-formatted with FormatAsciiLine (at most 26 characters
//   in a 27-character buffer) parses to the same frame, except that written
//   extended ids keep only their 29 identifier bits;
// - the frame's trace line fits its 256-character buffer;
// - nothing is read past the terminating zero (ExactText, ExactBuffer).
#include "FrameChecks.h"
#include "FuzzSupport.h"
#include "can/FrameText.h"

namespace {

void CheckAcceptedFrame(const CanFrame& f)
{
    FUZZ_CHECK(f.length >= 0 && f.length <= 8);
    FUZZ_CHECK(f.counter == 0 && f.day == 0 && f.timeOfDay == 0 && f.driverFlags == 0);
    if (f.canId & id_extended) {
        FUZZ_CHECK((f.canId & ~(id_extended | id_remote)) <= 0x3FFFFFFF);
    } else {
        FUZZ_CHECK((f.canId & ~id_remote) <= 0x7FF);
    }
    for (int i = f.length; i < 8; ++i)
        FUZZ_CHECK(f.data[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ExactText text(data, size);

    ExactBuffer line(32);
    CopyLine(line.get(), text.c_str());
    const size_t kept = std::strlen(line.get());
    FUZZ_CHECK(kept == (text.size() < 31 ? text.size() : 31));
    FUZZ_CHECK(std::memcmp(line.get(), text.c_str(), kept) == 0);

    // A frame line is read from its first 26 characters at most, so the
    // driver's 31-character copy reads the same frame as the whole line.
    CanFrame f{}, copied{};
    const bool ok = ParseAsciiLine(text.c_str(), f);
    FUZZ_CHECK(ParseAsciiLine(line.get(), copied) == ok);
    if (!ok)
        return 0;
    FUZZ_CHECK(SameFrame(f, copied));
    CheckAcceptedFrame(f);

    CheckAsciiRoundTrip(f);

    ExactBuffer trace(256);
    FormatTraceLine(f, trace.get());
    FUZZ_CHECK(std::strlen(trace.get()) < 256);
    return 0;
}
