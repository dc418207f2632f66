// FormatAsciiLine and FormatTraceLine on any frame record (the USB adapter
// hands over frames with whatever fields it reports), and the round trip of
// every frame the ASCII adapters can carry.
//
// Properties:
// - for any record the ASCII line fits 27 characters and the trace line 256;
// - a frame with length 0..8 and a standard id up to 0x7FF or an extended id
//   up to 0x1FFFFFFF, remote or not, formats to a line that ParseAsciiLine
//   reads back to the same id, flags, length and data bytes.
#include "FuzzSupport.h"
#include "can/FrameText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputBytes in(data, size);
    CanFrame f{};
    f.counter = in.Word32();
    f.day = static_cast<int32_t>(in.Word32());
    f.timeOfDay = static_cast<int32_t>(in.Word32());
    f.canId = in.Word32();
    f.length = static_cast<int32_t>(in.Word32());
    f.driverFlags = in.Word32();
    for (auto& b : f.data)
        b = in.Byte();

    ExactBuffer line(27);
    FUZZ_CHECK(FormatAsciiLine(f, line.get()));
    FUZZ_CHECK(std::strlen(line.get()) <= 26);
    ExactBuffer trace(256);
    FormatTraceLine(f, trace.get());
    FUZZ_CHECK(std::strlen(trace.get()) < 256);

    // The same record cut down to what an ASCII line can carry.
    CanFrame g = f;
    g.length = static_cast<int32_t>(static_cast<uint32_t>(f.length) % 9);
    const uint32_t flags = f.canId & (id_extended | id_remote);
    g.canId = flags | (f.canId & ((flags & id_extended) ? 0x1FFFFFFFu : 0x7FFu));
    FUZZ_CHECK(FormatAsciiLine(g, line.get()));
    const ExactText text(line.get());
    CanFrame back{};
    FUZZ_CHECK(ParseAsciiLine(text.c_str(), back));
    FUZZ_CHECK(back.canId == g.canId && back.length == g.length);
    FUZZ_CHECK(std::memcmp(back.data, g.data, static_cast<size_t>(g.length)) == 0);
    return 0;
}
