#include "can/FrameValue.h"

namespace {

constexpr uint8_t extended_marker = 0xFA;
constexpr int shortFormLength = 5;
constexpr int extendedFormLength = 7;
// Type and receiver in bytes 0-1, then the index.
constexpr int firstIndexByte = 2;
constexpr int longestElementFrame = 7;

uint16_t Word(uint8_t high, uint8_t low)
{
    return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

FrameValue ReadFrameValue(const CanFrame& frame)
{
    FrameValue found;
    found.length = frame.length;
    if (frame.length <= firstIndexByte || frame.length > longestElementFrame)
        return found;
    found.carriage = ValueCarriage::truncated;
    found.extendedForm = frame.data[2] == extended_marker;
    if (found.extendedForm) {
        found.lengthNeeded = extendedFormLength;
        found.hasIndex = frame.length >= 5;
        if (found.hasIndex)
            found.index = Word(frame.data[3], frame.data[4]);
        if (frame.length == extendedFormLength) {
            found.value = Word(frame.data[5], frame.data[6]);
            found.carriage = ValueCarriage::whole;
        }
        return found;
    }
    found.lengthNeeded = shortFormLength;
    found.hasIndex = true;
    found.index = frame.data[2];
    if (frame.length >= shortFormLength) {
        found.value = Word(frame.data[3], frame.data[4]);
        found.carriage = ValueCarriage::whole;
    }
    return found;
}

std::string FrameValueFault(const FrameValue& found)
{
    const std::string bytes = std::to_string(found.length) + (found.length == 1 ? " byte" : " bytes");
    switch (found.carriage) {
        case ValueCarriage::whole:
            return "";
        case ValueCarriage::truncated:
            return bytes + (found.extendedForm ? ", the extended form needs " : ", the short form needs ") +
                   std::to_string(found.lengthNeeded);
        case ValueCarriage::noElement:
            break;
    }
    if (found.length > longestElementFrame)
        return bytes + ", an element frame has at most " + std::to_string(longestElementFrame);
    return bytes + ", an element frame has at least " + std::to_string(firstIndexByte + 1);
}
