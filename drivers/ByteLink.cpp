#include "drivers/ByteLink.h"

#include "platform/Console.h"

void ReportAdapterLinkLost()
{
    ConsolePrint(Priority::warning, "adapter connection lost\n");
}

void ReportAdapterLinkRestored()
{
    ConsolePrint(Priority::note, "adapter connection restored\n");
}
