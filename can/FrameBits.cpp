#include "can/FrameBits.h"

#include <cstdint>

namespace {

// Bits from the start bit to the end of the CRC, most significant first.
class BitSequence {
public:
    void Add(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bits[size++] = static_cast<uint8_t>((value >> i) & 1);
    }
    // The CAN CRC-15 (x^15 + x^14 + x^10 + x^8 + x^7 + x^4 + x^3 + 1) of
    // every bit so far, appended.
    void AddCrc()
    {
        uint32_t crc = 0;
        for (int i = 0; i < size; ++i) {
            const uint32_t next = bits[i] ^ ((crc >> 14) & 1);
            crc = (crc << 1) & 0x7FFF;
            if (next)
                crc ^= 0x4599;
        }
        Add(crc, 15);
    }
    int StuffBits() const
    {
        int stuffed = 0;
        int run = 0;
        int last = -1;
        for (int i = 0; i < size; ++i) {
            if (bits[i] == last) {
                ++run;
            } else {
                last = bits[i];
                run = 1;
            }
            if (run == 5) {
                ++stuffed;
                last = 1 - last;  // the stuff bit starts the next run
                run = 1;
            }
        }
        return stuffed;
    }
    int Size() const { return size; }

private:
    // At most 1 + 32 + 6 + 64 + 15 bits (a 29-bit frame with 8 bytes).
    uint8_t bits[128] = {};
    int size = 0;
};

// After the CRC: its delimiter, the acknowledgement slot and delimiter, the
// end of frame (7) and the intermission (3).
constexpr int fixedTailBits = 1 + 1 + 1 + 7 + 3;

int Length(const CanFrame& frame)
{
    return frame.length < 0 ? 0 : (frame.length > 8 ? 8 : frame.length);
}

BitSequence StuffedPart(const CanFrame& frame)
{
    const bool extended = (frame.canId & id_extended) != 0;
    const bool remote = (frame.canId & id_remote) != 0;
    const uint32_t id = frame.canId & (extended ? 0x1FFFFFFFu : 0x7FFu);
    const int length = Length(frame);
    BitSequence sequence;
    sequence.Add(0, 1);  // start of frame
    if (extended) {
        sequence.Add(id >> 18, 11);
        sequence.Add(1, 1);  // substitute remote request
        sequence.Add(1, 1);  // identifier extension
        sequence.Add(id & 0x3FFFF, 18);
        sequence.Add(remote ? 1 : 0, 1);
        sequence.Add(0, 2);  // reserved r1, r0
    } else {
        sequence.Add(id, 11);
        sequence.Add(remote ? 1 : 0, 1);
        sequence.Add(0, 2);  // identifier extension, reserved r0
    }
    sequence.Add(static_cast<uint32_t>(length), 4);
    if (!remote) {
        for (int i = 0; i < length; ++i)
            sequence.Add(frame.data[i], 8);
    }
    sequence.AddCrc();
    return sequence;
}

}  // namespace

int FrameStuffBits(const CanFrame& frame)
{
    return StuffedPart(frame).StuffBits();
}

int FrameBitsOnWire(const CanFrame& frame)
{
    const BitSequence sequence = StuffedPart(frame);
    return sequence.Size() + sequence.StuffBits() + fixedTailBits;
}
