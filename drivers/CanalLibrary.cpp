#include "drivers/CanalLibrary.h"

#include <atomic>
#include <cstdio>
#include <string>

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

// A library that is there but does not load says why, one line each, each
// ended by "\n"; nothing for a library that is not there. The sandbox of the
// service unit (MemoryDenyWriteExecute=yes) refuses a library that needs
// writable code: text relocations or an executable stack.
std::string ExplainLoadFailure(const std::string& why)
{
    if (why.empty() || why.find("cannot open shared object file") != std::string::npos)
        return std::string();
    std::string lines = why + "\n";
    if (why.find("executable stack") != std::string::npos || why.find("relocation") != std::string::npos ||
        why.find("Permission denied") != std::string::npos || why.find("Operation not permitted") != std::string::npos)
        lines +=
            "the library needs writable code (text relocations or an executable stack), which the "
            "service's MemoryDenyWriteExecute=yes forbids: allow it with MemoryDenyWriteExecute=no in a "
            "drop-in (systemctl edit thermgate)\n";
    return lines;
}

}  // namespace

Status LoadCanalLibrary()
{
    if (bound.load(std::memory_order_acquire))
        return Status::Ok();
    MutexLock guard(bindingLock);
    if (bound.load(std::memory_order_relaxed))
        return Status::Ok();

    SharedLibrary library;
    std::string explanation;
    if (!library.Open(canalLibraryName)) {
        const std::string firstError = library.LoadError();
        if (!library.Open(canalLibraryAltName))
            explanation = ExplainLoadFailure(firstError);
    }
    CanalEntryPoints api;
    if (!library.IsOpen() || !BindAll(library, api)) {
        // A half-usable library is unloaded again here.
        return Status::Failure(StatusCode::notSupported, explanation + "libusb2can.so not loaded");
    }

    // The library stays loaded until the process ends and is deliberately
    // never unloaded: the receive thread may still be inside CanalBlockingReceive
    // while the process exits, and unloading would pull the code from under it.
    library.KeepLoaded();
    entryPoints = api;
    bound.store(true, std::memory_order_release);
    return Status::Ok();
}

const CanalEntryPoints& CanalApi()
{
    return entryPoints;
}
