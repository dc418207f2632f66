#include "drivers/CanalLibrary.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/Mutex.h"
#include "platform/SharedLibrary.h"

namespace {

Mutex bindingLock;
std::atomic<bool> bound{false};
CanalEntryPoints entryPoints;

bool BindAll(const SharedLibrary& library, CanalEntryPoints& api)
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

// A library that is there but does not load says why. The sandbox of the
// service unit (MemoryDenyWriteExecute=yes) refuses a library that needs
// writable code: text relocations or an executable stack.
void ExplainLoadFailure(const std::string& why)
{
    if (why.empty() || why.find("cannot open shared object file") != std::string::npos)
        return;
    ConsolePrint(Priority::error, "%s\n", why.c_str());
    if (why.find("executable stack") != std::string::npos || why.find("relocation") != std::string::npos ||
        why.find("Permission denied") != std::string::npos || why.find("Operation not permitted") != std::string::npos)
        ConsolePrint(Priority::error,
                     "the library needs writable code (text relocations or an executable stack), which the "
                     "service's MemoryDenyWriteExecute=yes forbids: allow it with MemoryDenyWriteExecute=no in a "
                     "drop-in (systemctl edit thermgate)\n");
}

}  // namespace

bool LoadCanalLibrary()
{
    if (bound.load(std::memory_order_acquire))
        return true;
    MutexLock guard(bindingLock);
    if (bound.load(std::memory_order_relaxed))
        return true;

    SharedLibrary library;
    if (!library.Open(canalLibraryName)) {
        const std::string firstError = library.LoadError();
        if (!library.Open(canalLibraryAltName))
            ExplainLoadFailure(firstError);
    }
    CanalEntryPoints api;
    if (!library.IsOpen() || !BindAll(library, api)) {
        ConsolePrint(Priority::error, "libusb2can.so not loaded\n");
        return false;  // a half-usable library is unloaded again here
    }

    // The library stays loaded until the process ends and is deliberately
    // never unloaded: the receive thread may still be inside CanalBlockingReceive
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
