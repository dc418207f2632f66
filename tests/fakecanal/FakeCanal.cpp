// A stand-in for the USB CAN adapter vendor's CANAL library. Behind the
// "adapter" sit the virtual Elster controllers of the test support: every
// record sent is handed to them as a frame on the bus, and their answers come
// back through CanalBlockingReceive, which waits for them up to its time-out
// on a condition that every queued record signals. What the driver did is
// kept for the test hooks and, when FAKECANAL_LOG names a file, appended to
// that file as lines:
//   open <configuration text> flags <n> -> <handle>
//   send <28 bytes as hex pairs> timeout <ms>
//   close <handle>
//   unexpected <entry point>
//
// Controllers: 0x180 (elements 0x000C = 0x0045, 0x0005 = 0x00C8), 0x601
// (identification 0x000B = 0x2A0F), and 0x302 (element 0x0010 = 0x4321),
// whose adapter garbles: ahead of each of its answers comes a record that
// claims 12 data bytes, more than a CAN frame carries.
//
// Built with FAKECANAL_WITHOUT_GET_STATUS it lacks CanalGetStatus and stands
// for a library that misses one of the eight entry points.
//
// An adapter whose serial number starts ED0GONE opens, but every receive and
// send on it fails at once, as on an adapter pulled after it was opened.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <type_traits>

#include "FakeCanalHooks.h"
#include "platform/Mutex.h"
#include "support/VirtualControllers.h"

#define FAKECANAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

constexpr int recordSize = 28;
constexpr int32_t openHandle = 7;
constexpr int32_t goneHandle = 9;     // receives and sends fail at once
constexpr int32_t errorTimeout = 32;  // any non-zero result means "nothing"
constexpr int32_t errorGeneric = 1;
constexpr uint16_t garblingController = 0x302;
constexpr int garbledCount = 12;

struct Record {
    uint8_t bytes[recordSize];
};

struct Pending {
    Record record;
    Clock::time_point due;
};

struct State {
    Mutex lock;
    std::condition_variable queued;  // a record was queued
    VirtualControllers controllers;  // locks itself
    std::deque<Pending> queue GUARDED_BY(lock);
    std::string lastOpen GUARDED_BY(lock);
    Record lastSend GUARDED_BY(lock) = {};
    uint32_t lastSendTimeout GUARDED_BY(lock) = 0;
    bool anySend GUARDED_BY(lock) = false;
    uint32_t lastReceiveTimeout GUARDED_BY(lock) = 0;
    int opens GUARDED_BY(lock) = 0;
    int closes GUARDED_BY(lock) = 0;
    long receives GUARDED_BY(lock) = 0;
    int unexpected GUARDED_BY(lock) = 0;
};

void SetUpControllers(VirtualControllers& controllers)
{
    controllers.Add(0x180, {{0x000C, 0x0045}, {0x0005, 0x00C8}});
    controllers.Add(0x601, {{0x000B, 0x2A0F}});
    controllers.Add(garblingController, {{0x0010, 0x4321}});
    CanFrame garbled = VirtualControllers::MakeFrame(garblingController, {'L', 'O', 'N', 'G', 'R', 'E', 'C', '!'});
    garbled.length = garbledCount;
    controllers.SetExtraFrames(garblingController, {garbled});
}

// The state lives as long as the process: the driver's receive thread may
// still call in while the process exits, after static objects are gone.
State& Fake()
{
    static State* state = [] {
        State* s = new State;
        SetUpControllers(s->controllers);
        return s;
    }();
    return *state;
}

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

uint32_t GetLe32(const uint8_t* bytes)
{
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void PutLe32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The controllers' frames go out with the frame's length as the count, so a
// frame claiming more than 8 bytes makes an over-long record.
Record RecordFromFrame(const CanFrame& frame)
{
    Record r{};
    PutLe32(r.bytes, frame.driverFlags);
    PutLe32(r.bytes + 8, frame.canId);
    r.bytes[12] = static_cast<uint8_t>(frame.length);
    for (int i = 0; i < 8 && i < frame.length; ++i)
        r.bytes[13 + i] = frame.data[i];
    return r;
}

CanFrame FrameFromRecord(const Record& r)
{
    CanFrame f;
    memset(&f, 0, sizeof f);
    f.driverFlags = GetLe32(r.bytes);
    f.canId = GetLe32(r.bytes + 8);
    f.length = r.bytes[12];
    for (int i = 0; i < 8 && i < f.length; ++i)
        f.data[i] = r.bytes[13 + i];
    return f;
}

int32_t Unexpected(const char* name)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    ++s.unexpected;
    Log("unexpected %s", name);
    return errorGeneric;
}

}  // namespace

FAKECANAL_EXPORT int32_t CanalOpen(const char* configuration, uint32_t flags)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    ++s.opens;
    s.lastOpen = configuration != nullptr ? configuration : "";
    // An adapter whose serial number starts ED0REFUSE is not plugged in.
    int32_t handle = openHandle;
    if (s.lastOpen.rfind("ED0REFUSE", 0) == 0)
        handle = 0;
    else if (s.lastOpen.rfind("ED0GONE", 0) == 0)
        handle = goneHandle;
    Log("open %s flags %u -> %d", s.lastOpen.c_str(), flags, handle);
    return handle;
}

FAKECANAL_EXPORT int32_t CanalClose(int32_t handle)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    ++s.closes;
    Log("close %d", handle);
    return handle == openHandle ? 0 : errorGeneric;
}

FAKECANAL_EXPORT int32_t CanalBlockingReceive(int32_t handle, void* message, uint32_t timeoutMs)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    ++s.receives;
    s.lastReceiveTimeout = timeoutMs;
    if (handle != openHandle)
        return errorGeneric;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (!s.queue.empty() && s.queue.front().due <= now) {
            memcpy(message, s.queue.front().record.bytes, recordSize);
            s.queue.pop_front();
            return 0;
        }
        if (now >= end)
            return errorTimeout;
        // Until the time-out, the first record's due time, or a new record.
        Clock::time_point until = s.queue.empty() ? end : std::min(end, s.queue.front().due);
        guard.WaitUntil(s.queued, until);
    }
}

FAKECANAL_EXPORT int32_t CanalBlockingSend(int32_t handle, void* message, uint32_t timeoutMs)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    if (handle != openHandle)
        return errorGeneric;
    Record sent;
    memcpy(sent.bytes, message, recordSize);
    s.lastSend = sent;
    s.lastSendTimeout = timeoutMs;
    s.anySend = true;
    char hex[recordSize * 3 + 1] = {};
    for (int i = 0; i < recordSize; ++i)
        snprintf(hex + 3 * i, 4, i + 1 < recordSize ? "%02x " : "%02x", sent.bytes[i]);
    Log("send %s timeout %u", hex, timeoutMs);

    Clock::time_point now = Clock::now();
    for (const VirtualControllers::Output& out : s.controllers.Handle(FrameFromRecord(sent))) {
        Pending p{RecordFromFrame(out.frame), now + std::chrono::milliseconds(out.delayMs)};
        // Keep the queue in due order: a late answer does not hold up a prompt one.
        auto at = s.queue.end();
        while (at != s.queue.begin() && (at - 1)->due > p.due)
            --at;
        s.queue.insert(at, p);
    }
    s.queued.notify_all();
    return 0;
}

FAKECANAL_EXPORT int32_t CanalReceive(int32_t, void*)
{
    return Unexpected("CanalReceive");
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
    State& s = Fake();
    MutexLock guard(s.lock);
    Pending p{};
    memcpy(p.record.bytes, record, recordSize);
    p.due = Clock::now();
    s.queue.push_back(p);
    s.queued.notify_all();
}

FAKECANAL_EXPORT void FakeCanalLastOpen(char* text, int size)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    snprintf(text, size, "%s", s.lastOpen.c_str());
}

FAKECANAL_EXPORT bool FakeCanalLastSend(uint8_t* record, uint32_t* timeoutMs)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    memcpy(record, s.lastSend.bytes, recordSize);
    *timeoutMs = s.lastSendTimeout;
    return s.anySend;
}

FAKECANAL_EXPORT void FakeCanalCounts(int* opens, int* closes, long* receives, int* unexpected)
{
    State& s = Fake();
    MutexLock guard(s.lock);
    *opens = s.opens;
    *closes = s.closes;
    *receives = s.receives;
    *unexpected = s.unexpected;
}

FAKECANAL_EXPORT uint32_t FakeCanalLastReceiveTimeout()
{
    State& s = Fake();
    MutexLock guard(s.lock);
    return s.lastReceiveTimeout;
}

FAKECANAL_EXPORT void FakeCanalReset()
{
    State& s = Fake();
    MutexLock guard(s.lock);
    s.queue.clear();
    SetUpControllers(s.controllers);
    s.lastOpen.clear();
    s.lastSend = Record{};
    s.lastSendTimeout = 0;
    s.anySend = false;
    s.lastReceiveTimeout = 0;
    s.opens = s.closes = s.unexpected = 0;
    s.receives = 0;
}

static_assert(std::is_same<decltype(FakeCanalQueue), FakeCanalQueueFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalLastOpen), FakeCanalLastOpenFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalLastSend), FakeCanalLastSendFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalCounts), FakeCanalCountsFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalLastReceiveTimeout), FakeCanalLastReceiveTimeoutFn>::value, "hook type");
static_assert(std::is_same<decltype(FakeCanalReset), FakeCanalResetFn>::value, "hook type");
