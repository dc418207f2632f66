/*
 * Gathers bytes into candidates of a telegram's size and hands on those that pass checksum and
 * first-byte test. Take fills the line and notes when a telegram began; WaitMs and NoByte measure
 * the total limit from that same time.
 */
#include "drivers/OpticalTelegramAssembly.h"

#include <algorithm>
#include <cstring>

bool OpticalTelegramAssembly::IsPcSideTelegram(const ComfortTelegram& telegram)
{
    return telegram[0] >= 0x0D && telegram[0] <= 0x0F;
}

bool OpticalTelegramAssembly::Take(AsciiCanLine& line, uint8_t byte, int32_t nowMs, ComfortTelegram& telegram)
{
    if (line.Store(byte, nowMs) >= AsciiCanLine::noByte) {
        return false;
    }
    if (line.Length() == 1) {
        partialStartMs = nowMs;
    }
    ComfortTelegram candidate;
    if (line.Length() != static_cast<int>(sizeof candidate.bytes)) {
        return false;
    }
    std::memcpy(candidate.bytes, line.Text(), sizeof candidate.bytes);
    line.Clear();
    if (!ChecksumOk(candidate) || !IsPcSideTelegram(candidate)) {
        return false;
    }
    // Written only here, so the caller's telegram stays untouched whenever Take returns false.
    telegram = candidate;
    return true;
}

void OpticalTelegramAssembly::NoByte(AsciiCanLine& line, int32_t nowMs) const
{
    line.NoByte(nowMs);
    if (line.Length() > 0 && AsciiCanLine::Elapsed(partialStartMs, nowMs) > partialLimitMs) {
        line.Clear();
    }
}

int32_t OpticalTelegramAssembly::WaitMs(const AsciiCanLine& line, int32_t nowMs) const
{
    int32_t left = line.MsUntilOverdue(nowMs);
    if (left < 0) {
        return -1;
    }
    // NoByte gives up only beyond 200 ms, hence the + 1: begun at 1000, asked at 1150, this allows
    // 51 ms.
    int32_t whole = partialLimitMs + 1 - AsciiCanLine::Elapsed(partialStartMs, nowMs);
    return std::max<int32_t>(0, std::min(left, whole));
}
