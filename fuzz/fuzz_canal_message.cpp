// The message record of the USB adapter's library: FrameFromCanalMessage on
// any 28 received bytes, and CanalMessageFromFrame on any frame record.
//
// Properties:
// - a received record gives a frame with length 0..8 (the count, cut to 8),
//   flags and identifier as the record holds them (little-endian), and the
//   data bytes below the length from the record;
// - that frame sent again gives the same flags, identifier, count and data
//   bytes, with object id, the data bytes beyond the length, the padding and
//   the time stamp 0;
// - a frame record of any length sends at most 8 data bytes and a count of
//   the length's low 8 bits.
#include "FuzzSupport.h"
#include "drivers/CanalMessage.h"

namespace {

uint32_t Little32(const CanalMessage& m, int at)
{
    return static_cast<uint32_t>(m[at]) | static_cast<uint32_t>(m[at + 1]) << 8 |
           static_cast<uint32_t>(m[at + 2]) << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputBytes in(data, size);
    CanalMessage received{};
    for (auto& b : received)
        b = in.Byte();

    CanFrame f{};
    f.counter = 7;
    FrameFromCanalMessage(received, f);
    const int count = received[12];
    FUZZ_CHECK(f.counter == 7);  // the other fields are left alone
    FUZZ_CHECK(f.length == (count < 8 ? count : 8));
    FUZZ_CHECK(f.driverFlags == Little32(received, 0));
    FUZZ_CHECK(f.canId == Little32(received, 8));
    FUZZ_CHECK(std::memcmp(f.data, &received[13], static_cast<size_t>(f.length)) == 0);

    const CanalMessage sent = CanalMessageFromFrame(f);
    FUZZ_CHECK(Little32(sent, 0) == f.driverFlags && Little32(sent, 4) == 0 && Little32(sent, 8) == f.canId);
    FUZZ_CHECK(sent[12] == f.length);
    for (int i = 0; i < 8; ++i)
        FUZZ_CHECK(sent[13 + i] == (i < f.length ? f.data[i] : 0));
    for (int i = 21; i < canalMessageSize; ++i)
        FUZZ_CHECK(sent[i] == 0);

    // Any record handed to the send path.
    CanFrame g{};
    g.driverFlags = in.Word32();
    g.canId = in.Word32();
    g.length = static_cast<int32_t>(in.Word32());
    for (auto& b : g.data)
        b = in.Byte();
    const CanalMessage out = CanalMessageFromFrame(g);
    FUZZ_CHECK(out[12] == static_cast<uint8_t>(g.length & 0xFF));
    const int carried = g.length < 0 ? 0 : (g.length > 8 ? 8 : g.length);
    for (int i = 0; i < 8; ++i)
        FUZZ_CHECK(out[13 + i] == (i < carried ? g.data[i] : 0));
    return 0;
}
