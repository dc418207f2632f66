/*
 * Turns one line of candump text into a CandumpRecord, and a record back into a log line.
 * ReadCandumpLine trims the line, takes the optional time and the interface name, then looks at
 * the next word to choose between the log reader and the screen reader. They all move a LineReader
 * through the text, and each step has to match before the next one runs, so text that no step
 * accounts for makes the line unreadable. The result is built in a local record and handed over
 * only when the whole line fits.
 */
#include "can/CandumpText.h"

#include <cstdio>

#include "can/TextReaders.h"

namespace {

constexpr uint32_t standardIdMax = 0x7FF;
constexpr uint32_t extendedIdMask = 0x1FFFFFFF;
constexpr int64_t secondsMax = 999999999999;  // 12 digits: far beyond any clock

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// A cursor over one line; every reader leaves it untouched when it fails.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest(text) {}

    bool AtEnd() const { return rest.empty(); }
    std::string_view Rest() const { return rest; }

    // At least one space or tab.
    bool Spaces()
    {
        size_t n = 0;
        while (n < rest.size() && IsSpace(rest[n]))
            ++n;
        rest.remove_prefix(n);
        return n > 0;
    }
    void OptionalSpaces() { Spaces(); }
    // The count is cut to what is left, since remove_prefix beyond the end is undefined.
    void Skip(size_t count) { rest.remove_prefix(count < rest.size() ? count : rest.size()); }

    bool Literal(std::string_view expected)
    {
        // substr stops at the end of the line, so a rest shorter than the expected text compares
        // unequal.
        if (rest.substr(0, expected.size()) != expected)
            return false;
        rest.remove_prefix(expected.size());
        return true;
    }

    // A word up to the next space, tab or end.
    std::string_view Word()
    {
        size_t n = 0;
        while (n < rest.size() && !IsSpace(rest[n]))
            ++n;
        std::string_view word = rest.substr(0, n);
        rest.remove_prefix(n);
        return word;
    }

    // "(SECONDS.FRACTION)".
    bool Time(CandumpRecord& record)
    {
        // Works on a copy of the cursor, so a time that breaks off halfway changes neither this
        // reader nor the record.
        LineReader r(rest);
        int64_t seconds = 0;
        int secondDigits = 0;
        if (!r.Literal("("))
            return false;
        // Takes up to 13 digits, which cannot overflow 64 bits; a 13-digit number without leading
        // zeros then exceeds secondsMax and is refused.
        while (!r.rest.empty() && r.rest[0] >= '0' && r.rest[0] <= '9' && secondDigits <= 12) {
            seconds = seconds * 10 + (r.rest[0] - '0');
            ++secondDigits;
            r.rest.remove_prefix(1);
        }
        if (secondDigits == 0 || seconds > secondsMax || !r.Literal("."))
            return false;
        int32_t micros = 0;
        int fractionDigits = 0;
        while (!r.rest.empty() && r.rest[0] >= '0' && r.rest[0] <= '9' && fractionDigits < 9) {
            // Digits seven to nine are accepted but not added. A tenth stays unread and makes the
            // closing bracket fail.
            if (fractionDigits < 6)
                micros = micros * 10 + (r.rest[0] - '0');
            ++fractionDigits;
            r.rest.remove_prefix(1);
        }
        if (fractionDigits == 0 || !r.Literal(")"))
            return false;
        // Scales a short fraction up to microseconds: "(5.25)" leaves 25 here, and four steps make
        // it 250000.
        for (int i = fractionDigits; i < 6; ++i)
            micros *= 10;
        record.hasTime = true;
        record.seconds = seconds;
        record.microseconds = micros;
        rest = r.rest;
        return true;
    }

    // 3 hex digits (11-bit) or 8 (29-bit, maybe an error frame); what
    // follows is the caller's to check.
    bool Identifier(CandumpRecord& record)
    {
        size_t n = 0;
        uint32_t value = 0;
        // Counts on to a ninth digit, so that nine digits match neither length instead of passing
        // as eight with one left over.
        while (n < rest.size() && n < 9 && HexDigitValue(rest[n]) >= 0) {
            value = value * 16 + static_cast<uint32_t>(HexDigitValue(rest[n]));
            ++n;
        }
        if (n == 3) {
            if (value > standardIdMax)
                return false;
            record.frame.canId = value;
        } else if (n == 8) {
            // The error flag is tested before the range because it lies above extendedIdMask:
            // 20000004 becomes an error frame with canId 4, while 40000000 is refused.
            if ((value & candumpErrorFlag) != 0) {
                record.errorFrame = true;
                record.frame.canId = value & extendedIdMask;  // without the flag
            } else if (value > extendedIdMask) {
                return false;
            } else {
                record.frame.canId = value | id_extended;
            }
        } else {
            return false;
        }
        rest.remove_prefix(n);
        return true;
    }

    // Two hex digits.
    bool Byte(uint8_t& byte)
    {
        if (rest.size() < 2 || HexDigitValue(rest[0]) < 0 || HexDigitValue(rest[1]) < 0)
            return false;
        byte = static_cast<uint8_t>(HexDigitValue(rest[0]) * 16 + HexDigitValue(rest[1]));
        rest.remove_prefix(2);
        return true;
    }

private:
    std::string_view rest;
};

std::string_view TrimEnd(std::string_view text)
{
    while (!text.empty() && (IsSpace(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "ID#DATA", "ID#R" or "ID#Rn" as one word.
bool ReadLogFrameWord(LineReader& r, CandumpRecord& record)
{
    if (!r.Identifier(record) || !r.Literal("#"))
        return false;
    // R is not a hex digit, so it cannot be mistaken for the start of a data byte.
    if (r.Literal("R")) {
        if (record.errorFrame)
            return false;
        record.frame.canId |= id_remote;
        record.frame.length = 0;
        if (!r.AtEnd()) {
            const int digit = HexDigitValue(r.Rest()[0]);
            // One digit from 0 to 8 may follow and must end the word: "180#R3" gives length 3,
            // "180#R9" and "180#R31" are refused.
            if (r.Rest().size() != 1 || digit < 0 || digit > 8)
                return false;
            record.frame.length = digit;
            r.Skip(1);
        }
        return true;
    }
    int count = 0;
    while (!r.AtEnd()) {
        // The dot is optional, so the result is ignored. A dot after the last byte still fails,
        // because Byte then finds no digits.
        if (count > 0)
            r.Literal(".");
        // The count is tested first, so a ninth byte is refused before it could be written behind
        // data[7].
        if (count == 8 || !r.Byte(record.frame.data[count]))
            return false;
        ++count;
    }
    record.frame.length = count;
    return true;
}

// The frame word, then what candump -x adds: the direction (R received,
// T sent by this host).
bool ReadLogFrame(LineReader& r, CandumpRecord& record)
{
    // The word gets its own reader, so AtEnd inside ReadLogFrameWord means the end of the word,
    // while r already stands behind it.
    LineReader word(r.Word());
    if (!ReadLogFrameWord(word, record))
        return false;
    if (r.AtEnd())
        return true;
    return r.Spaces() && (r.Literal("R") || r.Literal("T")) && r.AtEnd();
}

// What may follow the bytes of a screen line: candump -a's ASCII column,
// candump -e's explanation of an error frame.
bool ScreenTail(LineReader& r, const CandumpRecord& record)
{
    if (r.AtEnd())
        return true;
    if (!r.Spaces())
        return false;
    std::string_view tail = r.Rest();
    // Two characters are required so that a lone quote does not count as both the opening and the
    // closing one. The text between them is not checked, as it may hold spaces or quotes itself.
    if (tail.size() >= 2 && tail.front() == '\'' && tail.back() == '\'')
        return true;
    return record.errorFrame && tail.substr(0, 10) == "ERRORFRAME";
}

// "ID  [N]  B1 B2 ...", or "ID  [0]  remote request".
bool ReadScreenFrame(LineReader& r, CandumpRecord& record)
{
    if (!r.Identifier(record) || !r.Spaces() || !r.Literal("["))
        return false;
    int length = 0;
    int digits = 0;
    // Two digits are enough to recognise a length that is too large: "[12]" gives 12 and is
    // refused below.
    while (!r.AtEnd() && r.Rest()[0] >= '0' && r.Rest()[0] <= '9' && digits < 2) {
        length = length * 10 + (r.Rest()[0] - '0');
        ++digits;
        r.Skip(1);
    }
    if (digits == 0 || length > 8 || !r.Literal("]"))
        return false;
    record.frame.length = length;
    // The line has been trimmed, so a missing space here means that the line ends or that
    // something is glued to the bracket. Only the end after a length of 0 is valid.
    if (!r.Spaces())
        return length == 0 && r.AtEnd();
    // The length in the brackets stays as the requested length; no data bytes are read for it.
    if (r.Literal("remote request")) {
        if (record.errorFrame)
            return false;
        record.frame.canId |= id_remote;
        return r.AtEnd();
    }
    for (int i = 0; i < length; ++i) {
        if (i > 0 && !r.Spaces())
            return false;
        if (!r.Byte(record.frame.data[i]))
            return false;
    }
    return ScreenTail(r, record);
}

// An interface name as the kernel allows it: printable, no white space.
bool PlainName(std::string_view name)
{
    for (char c : name) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

CandumpLineKind ReadCandumpLine(std::string_view line, CandumpRecord& record)
{
    // Also removes a CR LF line end. Later steps rely on the trimming: AtEnd would otherwise fail
    // on trailing white space.
    line = TrimEnd(line);
    LineReader r(line);
    r.OptionalSpaces();
    if (r.AtEnd())
        return CandumpLineKind::blank;
    CandumpRecord read;
    if (r.Rest()[0] == '(') {
        if (!r.Time(read) || !r.Spaces())
            return CandumpLineKind::unreadable;
    }
    const std::string_view name = r.Word();
    if (name.empty() || !PlainName(name) || !r.Spaces())
        return CandumpLineKind::unreadable;
    read.interfaceName = std::string(name);
    // The log form has the whole frame in one word; the screen form has a
    // space after the identifier.
    const std::string_view word = LineReader(r.Rest()).Word();
    // The extra reader looks at the word without moving r. Only this word counts, so a '#' in the
    // ASCII column of a screen line does not select the log form.
    const bool logForm = word.find('#') != std::string_view::npos;
    if (logForm ? !ReadLogFrame(r, read) : !ReadScreenFrame(r, read))
        return CandumpLineKind::unreadable;
    record = read;
    return CandumpLineKind::frame;
}

std::string CandumpLogLine(const CandumpRecord& record)
{
    std::string line;
    char text[64];
    if (record.hasTime) {
        // The zeros in front matter because the digits are a fraction: 250 microseconds must be
        // written as .000250.
        std::snprintf(text, sizeof text, "(%lld.%06d) ", static_cast<long long>(record.seconds),
                      static_cast<int>(record.microseconds));
        line += text;
    }
    line += record.interfaceName;
    line += ' ';
    const CanFrame& frame = record.frame;
    // Error frames are handled first: their canId has no id_extended, so the last branch would
    // print three digits. The flag is put back, so canId 4 gives "20000004#".
    if (record.errorFrame)
        std::snprintf(text, sizeof text, "%08X#",
                      static_cast<unsigned>((frame.canId & extendedIdMask) | candumpErrorFlag));
    else if ((frame.canId & id_extended) != 0)
        std::snprintf(text, sizeof text, "%08X#", static_cast<unsigned>(frame.canId & extendedIdMask));
    else
        std::snprintf(text, sizeof text, "%03X#", static_cast<unsigned>(frame.canId & standardIdMax));
    line += text;
    if ((frame.canId & id_remote) != 0) {
        line += 'R';
        // A length of 0 is left out; "180#R" is read back as length 0.
        if (frame.length > 0)
            line += static_cast<char>('0' + frame.length);
        return line;
    }
    for (int i = 0; i < frame.length && i < 8; ++i) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(frame.data[i]));
        line += text;
    }
    return line;
}
