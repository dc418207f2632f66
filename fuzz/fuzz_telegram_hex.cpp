// TelegramFromHex on any text, as a client sends it in a text line.
//
// Properties:
// - it accepts exactly the texts that hold twelve hex digit pairs, each after
//   any run of ' ' and '.', and then holds those twelve bytes;
// - an accepted telegram printed with TelegramToHex gives 24 lower-case hex
//   digits that parse back to the same twelve bytes;
// - an accepted telegram that converts to a frame (checksum right, byte 0
//   below 16) with bytes 1-3 below 16 converts back to the same twelve bytes;
// - nothing is read past the terminating zero (ExactText).
#include "FuzzSupport.h"
#include "ReferenceReaders.h"
#include "can/ComfortTelegram.h"

namespace {

// The text form of a telegram, read the plain way.
bool ReferenceFromHex(const char* text, uint8_t bytes[12])
{
    for (int n = 0; n < 12; ++n) {
        while (*text == ' ' || *text == '.')
            ++text;
        if (ReferenceHex(text[0]) < 0 || ReferenceHex(text[1]) < 0)
            return false;
        bytes[n] = static_cast<uint8_t>(ReferenceHex(text[0]) * 16 + ReferenceHex(text[1]));
        text += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ExactText text(data, size);
    ComfortTelegram t{};
    const bool ok = TelegramFromHex(text.c_str(), t);

    uint8_t expected[12] = {};
    FUZZ_CHECK(ok == ReferenceFromHex(text.c_str(), expected));
    if (!ok)
        return 0;
    FUZZ_CHECK(std::memcmp(t.bytes, expected, 12) == 0);

    ExactBuffer hex(25);
    TelegramToHex(t, hex.get());
    FUZZ_CHECK(std::strlen(hex.get()) == 24);
    for (int i = 0; i < 24; ++i) {
        const char c = hex.get()[i];
        FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    const ExactText printed(hex.get());
    ComfortTelegram again{};
    FUZZ_CHECK(TelegramFromHex(printed.c_str(), again));
    FUZZ_CHECK(TelegramsEqual(t, again));

    CanFrame frame{};
    if (TelegramToFrame(t, frame)) {
        FUZZ_CHECK(ChecksumOk(t) && t[0] < 16);
        FUZZ_CHECK(frame.length == 7 && frame.canId <= 0x7FF);
        if (t[1] < 16 && t[2] < 16 && t[3] < 16) {
            ComfortTelegram back{};
            FUZZ_CHECK(FrameToTelegram(frame, back));
            FUZZ_CHECK(TelegramsEqual(t, back));
        }
    }
    const RequestClass c = ClassifyRequest(t);
    FUZZ_CHECK(c >= rq_identification && c <= rq_invalid);
    return 0;
}
