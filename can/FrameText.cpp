/*
 * Converts times and frames to text and reads frames from ASCII lines. A clock time goes through
 * CalendarToTimeStamp into the day number and milliseconds that a CanFrame holds, and DayToDate
 * turns the day number back into a date for display. ParseAsciiLine and FormatAsciiLine share one
 * layout: a letter, the identifier, a length digit and the data bytes in hex. Functions that write
 * to a char pointer get no size, so the caller must provide enough room.
 */
#include "can/FrameText.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "can/TextReaders.h"

namespace {
// Days before the first of each month in a common year; the last entry ends December.
constexpr int daysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// What the sum in CalendarToTimeStamp gives for 1 January 2000: 2000 * 365 + 500 leap days.
constexpr int32_t dayNumberOf2000 = 730500;
}  // namespace

void CalendarToTimeStamp(const CalendarTime& c, int32_t& day, int32_t& timeOfDay)
{
    // The month is held within 1 to 12 because it indexes the table.
    int month = c.month;
    if (month < 1)
        month = 1;
    if (month > 12)
        month = 12;
    // (year + 3) / 4 counts the leap days of earlier years, and the year's own is added from March
    // on. 1 March 2024 gives 738760 + 506 + 59 + 1 = 739326, which is day 8826.
    int32_t n = c.year * 365 + (c.year + 3) / 4 + daysBeforeMonth[month - 1] + c.day - 1;
    if (c.year % 4 == 0 && month >= 3)
        n += 1;
    day = n - dayNumberOf2000;
    timeOfDay = (c.hour * 3600 + c.minute * 60 + c.second) * 1000 + c.millisecond;
}

void LocalTimeStamp(int32_t& day, int32_t& timeOfDay)
{
    // Seconds and milliseconds come from one clock reading, so they cannot belong to different
    // seconds.
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const CalendarTime c{local.tm_year + 1900, local.tm_mon + 1,           local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec,         static_cast<int>(ms % 1000)};
    CalendarToTimeStamp(c, day, timeOfDay);
}

void DayToDate(int32_t n, int& dayOfMonth, int& month, int& year)
{
    // 1461 days are four years with one leap day, and each block starts with the leap year.
    const int32_t y4 = n / 1461;
    int32_t rest = n - y4 * 1461;
    year = 2000 + 4 * y4;
    // Day 0 of a block, or a negative rest, is counted from the block before. For n = 0 this gives
    // 1996 and 1461 days, which the steps below bring back to 2000 and rest 0.
    if (rest <= 0) {
        rest += 1461;
        year -= 4;
    }
    if (rest >= 366) {
        year += 1;
        rest -= 366;
        while (rest >= 365) {
            year += 1;
            rest -= 365;
        }
    }
    rest += 1;
    month = 1;
    while (month < 12 && daysBeforeMonth[month] < rest) {
        // The table has no 29 February. Day 60 of a leap year stops here as 29 February; later
        // days lose one, so day 61 becomes 60 and ends as 1 March.
        if (month == 2 && year % 4 == 0) {
            if (rest <= 60)
                break;
            rest -= 1;
        }
        month += 1;
    }
    dayOfMonth = rest - daysBeforeMonth[month - 1];
}

void FormatTimeOfDay(int32_t ms, char* text)
{
    // For a time within one day this is 12 characters and a zero: 3723004 gives 01:02:03.004.
    std::sprintf(text, "%2.2d:%2.2d:%2.2d.%3.3d", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000);
}

void FormatTimeStamp(int32_t n, int32_t ms, char* text)
{
    int dayOfMonth = 0, month = 0, year = 0;
    DayToDate(n, dayOfMonth, month, year);
    char timeText[32];
    FormatTimeOfDay(ms, timeText);
    std::sprintf(text, "%d.%d.%d %s", dayOfMonth, month, year, timeText);
}

void FormatFrameTime(const CanFrame& f, char* text)
{
    FormatTimeStamp(f.day, f.timeOfDay, text);
}

void FormatTraceLine(const CanFrame& f, char* text)
{
    char timeText[64];
    FormatFrameTime(f, timeText);
    int length = f.length;
    if (length < 0)
        length = 0;
    if (length > 8)
        length = 8;
    int pos;
    // A frame with neither a counter nor a day is written without both columns.
    if (f.counter == 0 && f.day == 0) {
        pos = std::sprintf(text, "%8x %2.2x [%d] ", f.canId & 0x1FFFFFFF, f.driverFlags & 0xFF, f.length);
    } else {
        pos = std::sprintf(text, "%3u  %s  %8x %2.2x [%d] ", f.counter, timeText, f.canId & 0x1FFFFFFF,
                           f.driverFlags & 0xFF, f.length);
    }
    for (int i = 0; i < 8; ++i) {
        if (i < length) {
            pos += std::sprintf(text + pos, "%2.2x ", f.data[i]);
        } else {
            // Missing bytes are filled with blanks so that the character column starts at the same
            // place for every length.
            pos += std::sprintf(text + pos, "   ");
        }
    }
    text[pos++] = ' ';
    for (int i = 0; i < length; ++i) {
        const uint8_t b = f.data[i];
        text[pos++] = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    text[pos++] = '\n';
    text[pos] = 0;
}

std::string PrintableText(const char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // The unsigned value keeps both digit indexes within 0 to 15; a line feed becomes \x0a.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b <= 0x7E) {
            text.push_back(static_cast<char>(b));
        } else {
            text += "\\x";
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 0x0F]);
        }
    }
    return text;
}

bool ParseAsciiLine(const char* line, CanFrame& f)
{
    f.Clear();
    // An empty line must stop here, since the cursor starts behind the first character.
    if (line == nullptr || line[0] == 0)
        return false;
    const char letter = line[0];
    const char* cursor = line + 1;
    uint8_t first = 0;
    if (!ReadHexByte(cursor, first))
        return false;
    if (letter == 't' || letter == 'r') {
        // A first byte of at most 0x7F keeps the identifier within 0x7FF. "t1802AABB" gives 0x18 *
        // 16 + 0 = 0x180, then length 2 and data AA BB.
        if (first > 0x7F || !IsHexDigit(*cursor))
            return false;
        f.canId = static_cast<uint32_t>(first) * 16 + static_cast<uint32_t>(HexDigitValue(*cursor));
        ++cursor;
    } else if (letter == 'T' || letter == 'R') {
        if (first > 0x3F)
            return false;
        uint32_t id = first;
        for (int i = 0; i < 3; ++i) {
            uint8_t b = 0;
            if (!ReadHexByte(cursor, b))
                return false;
            id = id * 256 + b;
        }
        f.canId = id | id_extended;
    } else {
        return false;
    }
    if (letter == 'r' || letter == 'R')
        f.canId |= id_remote;
    // Allowing only 0 to 8 keeps the loop below inside the data array.
    if (*cursor < '0' || *cursor > '8')
        return false;
    f.length = *cursor - '0';
    ++cursor;
    for (int i = 0; i < f.length; ++i) {
        if (!ReadHexByte(cursor, f.data[i]))
            return false;
    }
    return true;
}

bool FormatAsciiLine(const CanFrame& f, char* text)
{
    int length = f.length & 0x0F;
    int pos;
    if (f.canId & id_extended) {
        pos = std::sprintf(text, "T%8.8X%1.1X", f.canId & 0x1FFFFFFF, length);
    } else {
        pos = std::sprintf(text, "t%3.3X%1.1X", f.canId & 0x7FF, length);
    }
    // In ASCII, R and r lie two places before T and t, so one subtraction serves both forms.
    if (f.canId & id_remote)
        text[0] = static_cast<char>(text[0] - 2);
    if (length > 8)
        length = 8;  // the record holds 8 data bytes
    // The longest line has 1 + 8 + 1 + 16 characters, so text needs room for 27 with the zero.
    for (int i = 0; i < length; ++i)
        pos += std::sprintf(text + pos, "%2.2X", f.data[i]);
    return true;
}

char* CopyLine(char* buffer, const char* source)
{
    // The buffer must hold 32 characters: longer text is cut to 31 plus the zero, and a null
    // source gives an empty string.
    size_t n = source == nullptr ? 0 : std::strlen(source);
    if (n > 31)
        n = 31;
    if (n > 0)
        std::memcpy(buffer, source, n);
    buffer[n] = 0;
    return buffer;
}
