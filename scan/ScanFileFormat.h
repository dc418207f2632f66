#pragma once
// The text of a scan-table file: the one reader of its entry lines, which
// the loader (ScanTable::Load), ParseScanEntry and a resumed scan share, and
// the writer a scan fills the file with.
//
// Scan-table file: the first line is a heading and never read. Every later
// line holding a '{' is an entry: CAN id, element index and value, each
// preceded by any spaces and commas, written as 0x-hex, $-hex or decimal
// (a decimal may carry a '-'). A number counts by its low 32 bits, and must
// then lie within its limit:
//   CAN id         below 0x8000
//   element index  below 0x10000, and not 0x00FA (no telegram carries it)
//   value          below 0x10000, and not glued to a letter, digit or '_':
//                  "0X1F" reads as 0 followed by "X1F", a mistyped number,
//                  not a value followed by a comment
// Anything after the third number is ignored; bad lines are skipped. Lines
// end in LF, CR or both; a line is read up to its end only.
//   { 0x180, 0x0001, 0x0045},   gives the row (0x180, 0x0001, 0x0045)
//   {$180,,$c,4660} // text     gives the row (0x180, 0x000c, 0x1234)
//   { 0x180, 0x00FA, 1 }        is skipped
//
// A scan writes its heading (the day, where the values came from and the
// controllers) and one line per row, with the element's name and value as
// a comment:
//   scan of 2024-01-31 from localhost:5524, controllers 0x180 0x301
//   { 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "can/CanFrame.h"
#include "scan/ScanData.h"

inline bool IsScanLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Reads the entry of the line that starts at text. The text goes on at
// least to a character that ends every reading: a line end or a zero.
// accepted tells whether the line is an entry, row then holds it. Returns
// where the reading stopped: the character that decided the line, never
// beyond its end. Defined below and always inlined: a load runs it on every
// line, and a call of its own costs a load some 8% more instructions.
[[gnu::always_inline]] inline const char* ParseScanLine(const char* text, scan_data& row, bool& accepted);

// The same for a zero-terminated line, into frame: canId, element index
// (extended form) and value, length 7. False, frame cleared, for a line that
// is not an entry (and for null).
bool ParseScanEntry(const char* text, CanFrame& frame);

// "{ 0x180, 0x000c, 0x0002 },  // comment": an entry line as a scan writes
// it, without the line end.
std::string ScanEntryLine(const scan_data& row, const std::string& comment);
// "scan of DATE from SOURCE, controllers 0x180 0x301"
std::string ScanHeadingLine(const std::string& date, const std::string& source,
                            const std::vector<uint16_t>& controllers);

// What a scan that was stopped left in its file.
struct ScanFileEnd {
    bool exists = false;    // false: there is no file (or none that opens), a resumed scan starts one
    bool hasEntry = false;  // the file holds an entry
    scan_data last{};       // its last entry when it holds one
};

// Gets a partial scan file ready to be continued: a stop in the middle of a
// write may leave half a line, so the file is cut after its last whole line
// first. False when that cut fails.
bool PrepareScanFileResume(const std::string& path, ScanFileEnd& end);

// Writes a scan file a line at a time, each line flushed as it is written,
// so that a scan stopped at any point leaves a file that loads with every
// row written so far, and that PrepareScanFileResume continues.
class ScanFileWriter {
public:
    ScanFileWriter() = default;  // to standard output until Open
    ~ScanFileWriter();
    ScanFileWriter(const ScanFileWriter&) = delete;
    ScanFileWriter& operator=(const ScanFileWriter&) = delete;

    // Writes to the file at path instead: a new one, or after what the file
    // holds when appending. False when it cannot be opened.
    bool Open(const std::string& path, bool append);
    // The heading line, with today's local date.
    void WriteHeading(const std::string& source, const std::vector<uint16_t>& controllers);
    void WriteEntry(const scan_data& row, const std::string& comment);
    // Closes the file Open opened; false when what was written could not be
    // stored. Standard output stays open.
    bool Close();

private:
    void WriteLine(const std::string& line);

    std::FILE* out = stdout;
    bool owned = false;
};

// What ParseScanLine needs, inline with it.
namespace scan_line {

inline bool IsWordCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Value of a hexadecimal digit, -1 for any other character.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value()
    {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<int8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            value[c] = static_cast<int8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c)
            value[c] = static_cast<int8_t>(c - 'A' + 10);
    }
};
inline constexpr HexDigits hexDigits;

inline int HexValue(char c)
{
    return hexDigits.value[static_cast<unsigned char>(c)];
}

inline bool IsDecimalDigit(char c)
{
    return static_cast<unsigned char>(c - '0') <= 9;
}

// The numbers of ReadListNumber (low 32 bits of 0x-hex, $-hex or signed
// decimal after spaces and commas), without its 64-bit detour: a load reads
// three of them on every line. The cursor ends on the character that
// stopped the reading, also on failure.
[[gnu::always_inline]] inline bool ReadEntryNumber(const char*& cursor, uint32_t& number)
{
    const char* c = cursor;
    while (*c == ' ' || *c == ',')
        ++c;
    uint32_t value = 0;
    if ((c[0] == '0' && c[1] == 'x') || c[0] == '$') {
        c += c[0] == '$' ? 1 : 2;
        int digit = HexValue(*c);
        if (digit < 0) {
            cursor = c;
            return false;
        }
        do {
            value = value * 16 + static_cast<uint32_t>(digit);
            digit = HexValue(*++c);
        } while (digit >= 0);
    } else {
        const bool negative = *c == '-';
        if (negative)
            ++c;
        if (!IsDecimalDigit(*c)) {
            cursor = c;
            return false;
        }
        do {
            value = value * 10 + static_cast<uint32_t>(*c - '0');
        } while (IsDecimalDigit(*++c));
        if (negative)
            value = 0u - value;
    }
    cursor = c;
    number = value;
    return true;
}

}  // namespace scan_line

[[gnu::always_inline]] inline const char* ParseScanLine(const char* text, scan_data& row, bool& accepted)
{
    accepted = false;
    const char* c = text;
    while (*c != '{' && *c != '\0' && !IsScanLineEnd(*c))
        ++c;
    if (*c != '{')
        return c;
    ++c;
    uint32_t id = 0;
    uint32_t index = 0;
    uint32_t value = 0;
    if (!scan_line::ReadEntryNumber(c, id) || id >= 0x8000)
        return c;
    if (!scan_line::ReadEntryNumber(c, index) || index >= 0x10000 || index == 0x00FA)
        return c;
    if (!scan_line::ReadEntryNumber(c, value) || value >= 0x10000 || scan_line::IsWordCharacter(*c))
        return c;
    row = {static_cast<uint16_t>(id), static_cast<uint16_t>(index), static_cast<uint16_t>(value)};
    accepted = true;
    return c;
}
