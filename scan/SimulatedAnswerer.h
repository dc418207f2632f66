#pragma once
// The simulated controllers of a scan table as the answerer of client
// telegrams, for thermgate's simulation and irmimic alike: the
// identification query gets the table's identification, every request the
// simulated device serves gets its answer, the rest the negative reply.
#include <cstdint>
#include <memory>

#include "can/TelegramAnswerer.h"
#include "scan/ScanTable.h"

class SimulatedAnswerer final : public TelegramAnswerer {
public:
    // Without a table every request but the identification query (which
    // answers 0) gets the negative reply.
    explicit SimulatedAnswerer(std::shared_ptr<ScanTable> table);

    ComfortTelegram Answer(const ComfortTelegram& request) override;

    uint16_t Identification() const { return identification; }
    // Swaps in another table; requests under way finish on the one they hold.
    void SetScanTable(std::shared_ptr<ScanTable> table);
    std::shared_ptr<ScanTable> ScanTableInUse() const;

private:
    std::shared_ptr<ScanTable> scanTable;  // only through std::atomic_load/atomic_store
    uint16_t identification = 0;
};
