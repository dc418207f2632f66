#include "scan/SimulatedAnswerer.h"

#include "scan/SimulatedDevice.h"

SimulatedAnswerer::SimulatedAnswerer(std::shared_ptr<ScanTable> table)
    : scanTable(std::move(table))
    , identification(scanTable ? ServedIdentification(*scanTable) : 0)
{}

ComfortTelegram SimulatedAnswerer::Answer(const ComfortTelegram& request)
{
    ComfortTelegram reply{};
    if (IsIdentificationQuery(request)) {
        MakeIdentificationReply(reply, identification);
        return reply;
    }
    // A request the table serves fills the whole reply; any other, and any
    // request without a table, gets the negative one.
    const std::shared_ptr<ScanTable> table = ScanTableInUse();
    if (!table || !SimulateRequest(*table, request, reply))
        MakeReply(reply, false);
    return reply;
}

void SimulatedAnswerer::SetScanTable(std::shared_ptr<ScanTable> table)
{
    std::atomic_store(&scanTable, std::move(table));
}

std::shared_ptr<ScanTable> SimulatedAnswerer::ScanTableInUse() const
{
    return std::atomic_load(&scanTable);
}
