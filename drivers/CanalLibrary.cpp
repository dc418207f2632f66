#include "drivers/CanalLibrary.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/Console.h"
#include "platform/KSharedLibrary.h"

namespace {

std::mutex bindingLock;
std::atomic<bool> bound{false};
CanalEntryPoints entryPoints;

bool BindAll(const KSharedLibrary& library, CanalEntryPoints& api)
{
    bool ok = true;
    ok = library.Bind("CanalOpen", api.open) && ok;
    ok = library.Bind("CanalClose", api.close) && ok;
    ok = library.Bind("CanalReceive", api.receive) && ok;
    ok = library.Bind("CanalBlockingReceive", api.blockingReceive) && ok;
    ok = library.Bind("CanalSend", api.send) && ok;
    ok = library.Bind("CanalBlockingSend", api.blockingSend) && ok;
    ok = library.Bind("CanalDataAvailable", api.dataAvailable) && ok;
    ok = library.Bind("CanalGetStatus", api.getStatus) && ok;
    return ok;
}

}  // namespace

bool LoadCanalLibrary()
{
    if (bound.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> guard(bindingLock);
    if (bound.load(std::memory_order_relaxed))
        return true;

    KSharedLibrary library;
    if (!library.Open(canalLibraryName))
        library.Open(canalLibraryAltName);
    CanalEntryPoints api;
    if (!library.IsOpen() || !BindAll(library, api)) {
        ConsolePrint(Priority::error, "libusb2can.so not loaded\n");
        return false;  // a half-usable library is unloaded again here
    }

    // The library stays loaded until the process ends and is deliberately
    // never unloaded: the receive thread may still be inside CanalReceive
    // while the process exits, and unloading would pull the code from under it.
    library.KeepLoaded();
    entryPoints = api;
    bound.store(true, std::memory_order_release);
    return true;
}

const CanalEntryPoints& CanalApi()
{
    return entryPoints;
}
