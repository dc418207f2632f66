/*
 * Converts between the kernel's CAN records and the program's CanFrame, and reads the bus state
 * out of error records. On receive, DecodeCanRecord sorts a record by its flag bits and length,
 * and passes an error record's class bits and second data byte to BusStateOfError. On send,
 * EncodeCanRecord builds the record that the driver writes. Nothing is kept between calls, so the
 * receiving and sending threads need no lock here.
 */
#include "drivers/SocketCanFrame.h"

#include <cstring>

#include "platform/CanSocket.h"

static_assert(canRecordSize == can_record::size, "record size");
static_assert(id_extended == can_record::extendedFlag && id_remote == can_record::remoteFlag,
              "the frame record keeps the kernel's flag bits");

bool BusStateOfError(uint32_t errorClasses, uint8_t controllerByte, CanBusState& state)
{
    if ((errorClasses & can_record::errorBusOff) != 0) {
        state = CanBusState::busOff;
        return true;
    }
    if ((errorClasses & can_record::errorRestarted) != 0) {
        state = CanBusState::restarted;
        return true;
    }
    if ((errorClasses & can_record::errorController) == 0)
        return false;
    // One direction is enough: receive at warning with transmit at passive gives passive.
    if ((controllerByte & (can_record::controllerRxPassive | can_record::controllerTxPassive)) != 0)
        state = CanBusState::passive;
    else if ((controllerByte & (can_record::controllerRxWarning | can_record::controllerTxWarning)) != 0)
        state = CanBusState::warning;
    else if ((controllerByte & can_record::controllerActive) != 0)
        state = CanBusState::active;
    else
        return false;  // overflows of the controller's buffers: no change of standing
    return true;
}

const char* BusStateText(CanBusState state)
{
    switch (state) {
        case CanBusState::active:
            return "bus error active";
        case CanBusState::warning:
            return "bus error warning";
        case CanBusState::passive:
            return "bus error passive";
        case CanBusState::busOff:
            return "bus off";
        case CanBusState::restarted:
            return "bus restarted";
    }
    return "bus state unknown";
}

CanRecordContent DecodeCanRecord(const uint8_t* record, int size, CanFrame& frame)
{
    CanRecordContent content;
    // The driver reads into a buffer one byte larger than a record, so an overlong one arrives as
    // 17 bytes and is rejected here instead of passing as a cut-off 16.
    if (record == nullptr || size != canRecordSize)
        return content;
    uint32_t id;
    memcpy(&id, record + can_record::idOffset, sizeof id);
    uint8_t length = record[can_record::lengthOffset];
    // Tested before the length, so an error record counts whatever its length byte says.
    if ((id & can_record::errorFlag) != 0) {
        content.kind = CanRecordKind::error;
        content.reportsState =
            BusStateOfError(id & can_record::extendedMask, record[can_record::dataOffset + 1], content.state);
        return content;
    }
    if (length > 8)
        return content;
    content.kind = CanRecordKind::frame;
    bool extended = (id & can_record::extendedFlag) != 0;
    bool remote = (id & can_record::remoteFlag) != 0;
    frame.canId = (extended ? (id & can_record::extendedMask) | id_extended : id & can_record::standardMask) |
                  (remote ? id_remote : 0u);
    frame.length = length;
    // With length 3, the bytes from data[3] on read as zero, not as leftovers of an earlier frame.
    memset(frame.data, 0, sizeof frame.data);
    // A remote frame carries a length but no data.
    if (!remote)
        memcpy(frame.data, record + can_record::dataOffset, length);
    return content;
}

bool EncodeCanRecord(const CanFrame& frame, uint8_t (&record)[canRecordSize])
{
    // The caller's buffer is uninitialised; clearing it keeps stray stack bytes out of the unused
    // fields and a remote frame's data.
    memset(record, 0, sizeof record);
    if (frame.length < 0 || frame.length > 8)
        return false;
    bool extended = (frame.canId & id_extended) != 0;
    bool remote = (frame.canId & id_remote) != 0;
    // An identifier too large for its format is cut to the mask, not refused.
    uint32_t id = extended ? (frame.canId & can_record::extendedMask) | can_record::extendedFlag
                           : frame.canId & can_record::standardMask;
    if (remote)
        id |= can_record::remoteFlag;
    memcpy(record + can_record::idOffset, &id, sizeof id);
    record[can_record::lengthOffset] = static_cast<uint8_t>(frame.length);
    if (!remote)
        memcpy(record + can_record::dataOffset, frame.data, static_cast<size_t>(frame.length));
    return true;
}
