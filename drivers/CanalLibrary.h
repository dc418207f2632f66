#pragma once
// The process-wide binding to the USB CAN adapter vendor's CANAL library,
// loaded by name at run time the first time a USB adapter is opened and kept
// until the process ends.
#include <cstdint>

#include "platform/Status.h"

extern "C" {
typedef int32_t CanalOpenFn(const char* configuration, uint32_t flags);
typedef int32_t CanalCloseFn(int32_t handle);
typedef int32_t CanalReceiveFn(int32_t handle, void* message);
typedef int32_t CanalBlockingReceiveFn(int32_t handle, void* message, uint32_t timeoutMs);
typedef int32_t CanalSendFn(int32_t handle, const void* message);
typedef int32_t CanalBlockingSendFn(int32_t handle, void* message, uint32_t timeoutMs);
typedef int32_t CanalDataAvailableFn(int32_t handle);
typedef int32_t CanalGetStatusFn(int32_t handle, void* status);
}

// The eight entry points. Only open, close, blockingReceive and blockingSend
// are called; the other four must be present for the binding to count, as a
// library without them is not one this driver was written against.
struct CanalEntryPoints {
    CanalOpenFn* open = nullptr;
    CanalCloseFn* close = nullptr;
    CanalReceiveFn* receive = nullptr;
    CanalBlockingReceiveFn* blockingReceive = nullptr;
    CanalSendFn* send = nullptr;
    CanalBlockingSendFn* blockingSend = nullptr;
    CanalDataAvailableFn* dataAvailable = nullptr;
    CanalGetStatusFn* getStatus = nullptr;
};

// The library names tried in this order through the system's library search.
constexpr const char* canalLibraryName = "libusb2can.so";
constexpr const char* canalLibraryAltName = "libvscpl1_usb2candrv.so";

// Binds the library once per process: Ok at once when it is already bound;
// otherwise loads "libusb2can.so" (or, when that fails,
// "libvscpl1_usb2candrv.so") and looks up the eight entry points. When no
// library loads or an entry point is missing it fails with
// StatusCode::notSupported, its text "libusb2can.so not loaded" after the
// loader's reason when a library is there but does not load; the next call
// tries again. Prints nothing. Safe to call from several threads at once.
Status LoadCanalLibrary();

// The bound entry points. Only meaningful after LoadCanalLibrary answered
// Ok; from then on they never change.
const CanalEntryPoints& CanalApi();
