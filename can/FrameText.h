#pragma once
// Time stamps, the console trace line and the ASCII CAN line of a frame.
//
// ASCII CAN line (no line end):
//   t18073100FA000C0045 : standard id 0x180, length 7, data 31 00 FA 00 0C 00 45
//   T1FFFFFFF0          : extended id 0x1FFFFFFF, length 0
//   r1230               : standard remote frame, id 0x123, length 0
#include <cstddef>
#include <cstdint>
#include <string>

#include "can/CanFrame.h"

struct CalendarTime {
    int year, month, day, hour, minute, second, millisecond;
};

// Day number and ms of the day for a calendar time (the arithmetic of LocalTimeStamp).
void CalendarToTimeStamp(const CalendarTime& c, int32_t& day, int32_t& timeOfDay);
void LocalTimeStamp(int32_t& day, int32_t& timeOfDay);
void DayToDate(int32_t n, int& dayOfMonth, int& month, int& year);
void FormatTimeOfDay(int32_t ms, char* text);
void FormatTimeStamp(int32_t n, int32_t ms, char* text);
void FormatFrameTime(const CanFrame& f, char* text);
// text holds 256 characters.
void FormatTraceLine(const CanFrame& f, char* text);
// Bytes that came from outside, fit for the console: printable ASCII as it
// is, every other byte (control characters such as ESC, line ends, bytes
// above 0x7E) as \xNN, so what a peer sends cannot steer the terminal.
std::string PrintableText(const char* bytes, size_t length);
bool ParseAsciiLine(const char* line, CanFrame& f);
// text holds at least 27 characters.
bool FormatAsciiLine(const CanFrame& f, char* text);
// Copies at most 31 characters of source into the 32-character buffer (null clears it).
char* CopyLine(char* buffer, const char* source);
