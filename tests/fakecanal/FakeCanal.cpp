// A stand-in for the USB CAN adapter vendor's CANAL library. It plays a few
// Elster controllers behind the adapter: every record sent is taken as a
// frame on the bus, and the controllers' answers come back through
// CanalReceive. It records what the driver did through test hooks and, when
// FAKECANAL_LOG names a file, as lines appended to that file:
//   open <configuration text> flags <n>  -> handle
//   send <28 bytes as hex pairs> timeout <ms>
//   close <handle>
//   unexpected <entry point>
//
// The controllers answer reads in the form of the request (extended form
// 0xFA or short form) and take writes silently. Reading element 0xFFFE of
// 0x180 first brings a record that claims 12 data bytes, more than a CAN
// frame holds, then the proper answer.
//
// Built without CanalGetStatus (FAKECANAL_WITHOUT_GET_STATUS) it stands for a
// library that lacks one of the eight entry points.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "FakeCanalHooks.h"

#define FAKECANAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int recordSize = 28;
constexpr int32_t openHandle = 7;
constexpr int32_t errorFifoEmpty = 19;  // any non-zero result means "nothing"
constexpr int32_t errorGeneric = 1;
constexpr uint16_t longRecordElement = 0xFFFE;

struct Record {
    uint8_t bytes[recordSize];
};

struct Controller {
    uint16_t canId;
    uint16_t element;
    uint16_t value;
};

// The controllers behind the adapter and their initial values.
const Controller initialValues[] = {
    {0x180, 0x000C, 0x0045},  // outside temperature
    {0x180, 0x0005, 0x00C8},  // a set point
    {0x180, 0xFFFE, 0x4321},  // answered after an over-long record
    {0x601, 0x000B, 0x2A0F},  // identification
};

std::mutex lock;
std::deque<Record> queue;
std::map<std::pair<uint16_t, uint16_t>, uint16_t> values;
bool valuesLoaded = false;
std::string lastOpen;
Record lastSend{};
uint32_t lastSendTimeout = 0;
bool anySend = false;
int opens = 0;
int closes = 0;
long receives = 0;
int unexpected = 0;

void Log(const char* format, ...)
{
    const char* path = getenv("FAKECANAL_LOG");
    if (path == nullptr || path[0] == '\0')
        return;
    FILE* file = fopen(path, "a");
    if (file == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fclose(file);
}

void LoadValues()
{
    if (valuesLoaded)
        return;
    values.clear();
    for (const Controller& c : initialValues)
        values[{c.canId, c.element}] = c.value;
    valuesLoaded = true;
}

bool KnownController(uint16_t canId)
{
    for (const Controller& c : initialValues) {
        if (c.canId == canId)
            return true;
    }
    return false;
}

uint32_t GetLe32(const uint8_t* bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void PutLe32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

Record MakeRecord(uint32_t canId, int count, const uint8_t* data)
{
    Record r{};
    PutLe32(r.bytes + 8, canId);
    r.bytes[12] = static_cast<uint8_t>(count);
    for (int i = 0; i < 8 && i < count; ++i)
        r.bytes[13 + i] = data[i];
    return r;
}

// One frame on the bus from the gateway; called with the lock held.
void Deliver(const Record& sent)
{
    LoadValues();
    uint32_t flags = GetLe32(sent.bytes);
    uint32_t sender = GetLe32(sent.bytes + 8);
    int count = sent.bytes[12];
    const uint8_t* d = sent.bytes + 13;
    if (flags != 0 || sender > 0x7FF || count < 5 || count > 8)
        return;
    uint16_t receiver = static_cast<uint16_t>((d[0] >> 4) * 128 + (d[1] & 0x7F));
    int type = d[0] & 0x0F;
    if (!KnownController(receiver))
        return;
    bool extended = d[2] == 0xFA;
    if (extended && count < 7)
        return;
    uint16_t element = extended ? static_cast<uint16_t>(d[3] << 8 | d[4]) : d[2];
    const uint8_t* valueBytes = extended ? d + 5 : d + 3;
    auto key = std::make_pair(receiver, element);

    if (type == 0) {  // write
        values[key] = static_cast<uint16_t>(valueBytes[0] << 8 | valueBytes[1]);
        return;
    }
    if (type != 1)  // only reads are answered
        return;
    if (receiver == 0x180 && element == longRecordElement) {
        const uint8_t noise[8] = {'L', 'O', 'N', 'G', 'R', 'E', 'C', '!'};
        queue.push_back(MakeRecord(receiver, 12, noise));
    }
    auto found = values.find(key);
    uint16_t value = found != values.end() ? found->second : 0x8000;
    uint8_t answer[8] = {};
    answer[0] = static_cast<uint8_t>(((sender >> 7) << 4) | 2);
    answer[1] = static_cast<uint8_t>(sender & 0x7F);
    int length;
    if (extended) {
        answer[2] = 0xFA;
        answer[3] = d[3];
        answer[4] = d[4];
        answer[5] = static_cast<uint8_t>(value >> 8);
        answer[6] = static_cast<uint8_t>(value & 0xFF);
        length = 7;
    } else {
        answer[2] = d[2];
        answer[3] = static_cast<uint8_t>(value >> 8);
        answer[4] = static_cast<uint8_t>(value & 0xFF);
        length = 5;
    }
    queue.push_back(MakeRecord(receiver, length, answer));
}

int32_t Unexpected(const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    ++unexpected;
    Log("unexpected %s", name);
    return errorGeneric;
}

}  // namespace

FAKECANAL_EXPORT int32_t CanalOpen(const char* configuration, uint32_t flags)
{
    std::lock_guard<std::mutex> guard(lock);
    ++opens;
    lastOpen = configuration != nullptr ? configuration : "";
    // An adapter whose serial number starts ED0REFUSE is not plugged in.
    int32_t handle = lastOpen.rfind("ED0REFUSE", 0) == 0 ? 0 : openHandle;
    Log("open %s flags %u -> %d", lastOpen.c_str(), flags, handle);
    return handle;
}

FAKECANAL_EXPORT int32_t CanalClose(int32_t handle)
{
    std::lock_guard<std::mutex> guard(lock);
    ++closes;
    Log("close %d", handle);
    return handle == openHandle ? 0 : errorGeneric;
}

FAKECANAL_EXPORT int32_t CanalReceive(int32_t handle, void* message)
{
    std::lock_guard<std::mutex> guard(lock);
    ++receives;
    if (handle != openHandle || queue.empty())
        return errorFifoEmpty;
    memcpy(message, queue.front().bytes, recordSize);
    queue.pop_front();
    return 0;
}

FAKECANAL_EXPORT int32_t CanalBlockingSend(int32_t handle, void* message, uint32_t timeoutMs)
{
    std::lock_guard<std::mutex> guard(lock);
    if (handle != openHandle)
        return errorGeneric;
    Record sent;
    memcpy(sent.bytes, message, recordSize);
    lastSend = sent;
    lastSendTimeout = timeoutMs;
    anySend = true;
    char hex[recordSize * 3 + 1] = {};
    for (int i = 0; i < recordSize; ++i)
        snprintf(hex + 3 * i, 4, i + 1 < recordSize ? "%02x " : "%02x", sent.bytes[i]);
    Log("send %s timeout %u", hex, timeoutMs);
    Deliver(sent);
    return 0;
}

FAKECANAL_EXPORT int32_t CanalBlockingReceive(int32_t, void*, uint32_t)
{
    return Unexpected("CanalBlockingReceive");
}

FAKECANAL_EXPORT int32_t CanalSend(int32_t, const void*)
{
    return Unexpected("CanalSend");
}

FAKECANAL_EXPORT int32_t CanalDataAvailable(int32_t)
{
    return Unexpected("CanalDataAvailable");
}

#ifndef FAKECANAL_WITHOUT_GET_STATUS
FAKECANAL_EXPORT int32_t CanalGetStatus(int32_t, void*)
{
    return Unexpected("CanalGetStatus");
}
#endif

// Test hooks (FakeCanalHooks.h).

FAKECANAL_EXPORT void FakeCanalQueue(const uint8_t* record)
{
    std::lock_guard<std::mutex> guard(lock);
    Record r;
    memcpy(r.bytes, record, recordSize);
    queue.push_back(r);
}

FAKECANAL_EXPORT void FakeCanalLastOpen(char* text, int size)
{
    std::lock_guard<std::mutex> guard(lock);
    snprintf(text, size, "%s", lastOpen.c_str());
}

FAKECANAL_EXPORT bool FakeCanalLastSend(uint8_t* record, uint32_t* timeoutMs)
{
    std::lock_guard<std::mutex> guard(lock);
    memcpy(record, lastSend.bytes, recordSize);
    *timeoutMs = lastSendTimeout;
    return anySend;
}

FAKECANAL_EXPORT void FakeCanalCounts(int* openCount, int* closeCount, long* receiveCount, int* unexpectedCount)
{
    std::lock_guard<std::mutex> guard(lock);
    *openCount = opens;
    *closeCount = closes;
    *receiveCount = receives;
    *unexpectedCount = unexpected;
}

FAKECANAL_EXPORT void FakeCanalReset()
{
    std::lock_guard<std::mutex> guard(lock);
    queue.clear();
    valuesLoaded = false;
    lastOpen.clear();
    lastSend = Record{};
    lastSendTimeout = 0;
    anySend = false;
    opens = closes = unexpected = 0;
    receives = 0;
}

static_assert(std::is_same<decltype(FakeCanalQueue), FakeCanalQueueFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalLastOpen), FakeCanalLastOpenFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalLastSend), FakeCanalLastSendFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalCounts), FakeCanalCountsFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalReset), FakeCanalResetFn>::value, "hook type");
