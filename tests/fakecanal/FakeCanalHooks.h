#pragma once
// Test hooks of the fake CANAL library, beside its eight CANAL entry points.
// The in-process driver tests look them up in the loaded library.
#include <cstdint>

extern "C" {
// Queues a 28-byte message record for a later CanalBlockingReceive (and
// wakes one that waits).
typedef void FakeCanalQueueFn(const uint8_t* record);
// The configuration text of the latest CanalOpen (empty before the first),
// copied into text (size bytes, zero-terminated).
typedef void FakeCanalLastOpenFn(char* text, int size);
// The 28 bytes and the time-out of the latest CanalBlockingSend; false before the first.
typedef bool FakeCanalLastSendFn(uint8_t* record, uint32_t* timeoutMs);
// Counters: CanalOpen, CanalClose, CanalBlockingReceive calls, and calls of
// any of the four entry points the driver must never call (CanalReceive,
// CanalSend, CanalDataAvailable, CanalGetStatus).
typedef void FakeCanalCountsFn(int* opens, int* closes, long* receives, int* unexpected);
// The time-out of the latest CanalBlockingReceive; 0 before the first.
typedef uint32_t FakeCanalLastReceiveTimeoutFn();
// Forgets queued records and recorded calls, and the controllers' written values.
typedef void FakeCanalResetFn();
}
