// The kernel's classic CAN frame record: DecodeCanRecord on any received
// bytes, EncodeCanRecord on any frame record.
//
// Properties:
// - only a record of exactly 16 bytes is read; anything else is rejected and
//   leaves the frame alone;
// - an error frame (bit 29) never becomes a frame; the state it reports is
//   the plain model's (bus-off, then restart, then passive, warning, active
//   from the controller byte);
// - a length above 8 is rejected; else the identifier keeps 11 or 29 bits
//   with the extended and remote flags, the length is the record's, data
//   bytes below the length come from the record (none for a remote frame)
//   and the rest are 0;
// - a frame encoded and decoded again is the same frame, with the unused
//   record bytes 0;
// - a frame record with a length outside 0..8 is not encoded.
#include <memory>

#include "FuzzSupport.h"
#include "drivers/SocketCanFrame.h"

namespace {

uint32_t Host32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The model of an error frame's report.
bool ModelState(uint32_t classes, uint8_t controller, CanBusState& state)
{
    if (classes & 0x040) {
        state = CanBusState::busOff;
        return true;
    }
    if (classes & 0x100) {
        state = CanBusState::restarted;
        return true;
    }
    if (!(classes & 0x004))
        return false;
    if (controller & 0x30) {
        state = CanBusState::passive;
        return true;
    }
    if (controller & 0x0C) {
        state = CanBusState::warning;
        return true;
    }
    if (controller & 0x40) {
        state = CanBusState::active;
        return true;
    }
    return false;
}

void CheckRoundTrip(const CanFrame& f)
{
    uint8_t record[canRecordSize];
    FUZZ_CHECK(EncodeCanRecord(f, record));
    FUZZ_CHECK(record[5] == 0 && record[6] == 0 && record[7] == 0);
    FUZZ_CHECK((Host32(record) & 0x20000000u) == 0);
    CanFrame back{};
    CanRecordContent content = DecodeCanRecord(record, canRecordSize, back);
    FUZZ_CHECK(content.kind == CanRecordKind::frame);
    FUZZ_CHECK(back.canId == f.canId && back.length == f.length);
    FUZZ_CHECK(std::memcmp(back.data, f.data, sizeof f.data) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The received bytes in a block of exactly their size.
    std::unique_ptr<uint8_t[]> received(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy(received.get(), data, size);

    CanFrame f{};
    f.counter = 11;
    f.day = 12;
    f.canId = 0xDEAD;
    const CanRecordContent content = DecodeCanRecord(received.get(), static_cast<int>(size), f);
    FUZZ_CHECK(f.counter == 11 && f.day == 12);
    if (size != canRecordSize) {
        FUZZ_CHECK(content.kind == CanRecordKind::rejected);
        FUZZ_CHECK(f.canId == 0xDEAD);
    } else {
        const uint32_t id = Host32(data);
        const uint8_t length = data[4];
        if (id & 0x20000000u) {
            FUZZ_CHECK(content.kind == CanRecordKind::error);
            FUZZ_CHECK(f.canId == 0xDEAD);
            CanBusState expected = CanBusState::active;
            const bool reports = ModelState(id & 0x1FFFFFFFu, data[9], expected);
            FUZZ_CHECK(content.reportsState == reports);
            if (reports)
                FUZZ_CHECK(content.state == expected);
        } else if (length > 8) {
            FUZZ_CHECK(content.kind == CanRecordKind::rejected);
            FUZZ_CHECK(f.canId == 0xDEAD);
        } else {
            FUZZ_CHECK(content.kind == CanRecordKind::frame);
            const bool extended = id & 0x80000000u;
            const bool remote = id & 0x40000000u;
            const uint32_t canId =
                (extended ? (id & 0x1FFFFFFFu) | id_extended : id & 0x7FFu) | (remote ? id_remote : 0u);
            FUZZ_CHECK(f.canId == canId);
            FUZZ_CHECK(f.length == length);
            for (int i = 0; i < 8; ++i)
                FUZZ_CHECK(f.data[i] == (!remote && i < length ? data[8 + i] : 0));
            CheckRoundTrip(f);
        }
    }

    // Any frame record handed to the send path.
    InputBytes in(data, size);
    CanFrame g{};
    g.canId = in.Word32();
    g.length = static_cast<int32_t>(in.Word32());
    for (auto& b : g.data)
        b = in.Byte();
    uint8_t record[canRecordSize];
    const bool encoded = EncodeCanRecord(g, record);
    FUZZ_CHECK(encoded == (g.length >= 0 && g.length <= 8));
    if (encoded) {
        CanFrame back{};
        FUZZ_CHECK(DecodeCanRecord(record, canRecordSize, back).kind == CanRecordKind::frame);
        const bool extended = g.canId & id_extended;
        FUZZ_CHECK(back.canId == (g.canId & (extended ? 0x1FFFFFFFu : 0x7FFu)) + (g.canId & (id_extended | id_remote)));
        FUZZ_CHECK(back.length == g.length);
        for (int i = 0; i < 8; ++i)
            FUZZ_CHECK(back.data[i] == ((g.canId & id_remote) == 0 && i < g.length ? g.data[i] : 0));
    }
    return 0;
}
