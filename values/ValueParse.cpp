#include "values/ValueParse.h"

#include "can/CanFrame.h"
#include "dictionary/ElsterEntry.h"
#include "dictionary/ValueTexts.h"

#include <cctype>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    return text.substr(first, last - first);
}

bool EqualNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == 0;
}

// A cursor over the text; every reader leaves it unchanged on failure.
struct Cursor {
    const std::string& text;
    size_t at = 0;

    bool AtEnd() const { return at == text.size(); }
    bool Take(char c)
    {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // 1 to maxDigits decimal digits; a longer run fails, so that no number
    // can grow past what the types hold.
    bool Digits(int maxDigits, int& number, int* count = nullptr)
    {
        size_t end = at;
        int value = 0;
        while (end < text.size() && IsDigit(text[end])) {
            if (static_cast<int>(end - at) == maxDigits)
                return false;
            value = value * 10 + (text[end] - '0');
            ++end;
        }
        if (end == at)
            return false;
        if (count != nullptr)
            *count = static_cast<int>(end - at);
        at = end;
        number = value;
        return true;
    }
};

ParsedValue Result(ParseStatus status, int value = 0)
{
    ParsedValue result;
    result.status = status;
    result.value = static_cast<uint16_t>(value);
    return result;
}

// Whole text: an optional '-' and up to six digits.
ParseStatus ReadInteger(const std::string& text, int& number)
{
    Cursor cursor{text};
    const bool negative = cursor.Take('-');
    int magnitude = 0;
    if (!cursor.Digits(6, magnitude) || !cursor.AtEnd())
        return ParseStatus::malformed;
    number = negative ? -magnitude : magnitude;
    return ParseStatus::ok;
}

ParsedValue IntegerIn(const std::string& text, int low, int high, int offset = 0)
{
    int number = 0;
    if (ReadInteger(text, number) != ParseStatus::ok)
        return Result(ParseStatus::malformed);
    if (number < low || number > high)
        return Result(ParseStatus::outOfRange);
    return Result(ParseStatus::ok, (number + offset) & 0xFFFF);
}

// A signed number with at most `decimals` decimals, in units of 1/scale.
ParsedValue Scaled(const std::string& text, int scale, int decimals)
{
    Cursor cursor{text};
    const bool negative = cursor.Take('-');
    int whole = 0;
    if (!cursor.Digits(6, whole))
        return Result(ParseStatus::malformed);
    int fraction = 0;
    int fractionDigits = 0;
    if (cursor.Take('.') && !cursor.Digits(decimals, fraction, &fractionDigits))
        return Result(ParseStatus::malformed);
    if (!cursor.AtEnd())
        return Result(ParseStatus::malformed);
    for (int d = fractionDigits; d < decimals; ++d)
        fraction *= 10;
    const long magnitude = static_cast<long>(whole) * scale + fraction;
    // -32768 is 0x8000, which reads as "not available".
    if (magnitude > 32767)
        return Result(ParseStatus::outOfRange);
    return Result(ParseStatus::ok, static_cast<int>(negative ? -magnitude : magnitude));
}

// A clock or date field: one to three digits, where three digits must not
// start with 0. Three are read so that a text out of range (as 100:00) is
// told as such; FormatValue pads to two digits and never writes 007.
bool ReadField(Cursor& cursor, int& number, int minDigits)
{
    const size_t start = cursor.at;
    int digits = 0;
    if (!cursor.Digits(3, number, &digits))
        return false;
    if (digits < minDigits || (digits == 3 && number < 100)) {
        cursor.at = start;
        return false;
    }
    return true;
}

// hh:mm with at least two minute digits.
bool ReadClock(Cursor& cursor, int& hours, int& minutes)
{
    return ReadField(cursor, hours, 1) && cursor.Take(':') && ReadField(cursor, minutes, 2);
}

ParsedValue TimeOfDay(const std::string& text)
{
    Cursor cursor{text};
    int hours = 0;
    int minutes = 0;
    if (!ReadClock(cursor, hours, minutes) || !cursor.AtEnd())
        return Result(ParseStatus::malformed);
    if (hours > 23 || minutes > 59)
        return Result(ParseStatus::outOfRange);
    // Hours in the low byte, minutes in the high byte.
    return Result(ParseStatus::ok, minutes << 8 | hours);
}

ParsedValue Date(const std::string& text)
{
    static const int daysInMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Cursor cursor{text};
    int day = 0;
    int month = 0;
    if (!ReadField(cursor, day, 1) || !cursor.Take('.') || !ReadField(cursor, month, 1))
        return Result(ParseStatus::malformed);
    cursor.Take('.');
    if (!cursor.AtEnd())
        return Result(ParseStatus::malformed);
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth[month])
        return Result(ParseStatus::outOfRange);
    return Result(ParseStatus::ok, day << 8 | month);
}

// A clock time as a count of quarter hours, 0 (00:00) to 96 (24:00).
ParseStatus QuarterHours(Cursor& cursor, int& quarters)
{
    int hours = 0;
    int minutes = 0;
    if (!ReadClock(cursor, hours, minutes))
        return ParseStatus::malformed;
    if (minutes % 15 != 0 || minutes > 45 || hours > 24 || (hours == 24 && minutes != 0))
        return ParseStatus::outOfRange;
    quarters = hours * 4 + minutes / 15;
    return ParseStatus::ok;
}

ParsedValue TimeWindow(const std::string& text)
{
    Cursor cursor{text};
    int from = 0;
    int to = 0;
    ParseStatus status = QuarterHours(cursor, from);
    if (status == ParseStatus::ok && !cursor.Take('-'))
        status = ParseStatus::malformed;
    if (status == ParseStatus::ok)
        status = QuarterHours(cursor, to);
    if (status == ParseStatus::ok && !cursor.AtEnd())
        status = ParseStatus::malformed;
    if (status != ParseStatus::ok)
        return Result(status);
    return Result(ParseStatus::ok, from << 8 | to);
}

ParsedValue Version(const std::string& text)
{
    Cursor cursor{text};
    int major = 0;
    int minor = 0;
    if (!cursor.Digits(3, major) || !cursor.Take('-') || !cursor.Digits(3, minor) || !cursor.AtEnd())
        return Result(ParseStatus::malformed);
    const int value = major << 8 | minor;
    if (major > 255 || minor > 255 || value == value_not_available)
        return Result(ParseStatus::outOfRange);
    return Result(ParseStatus::ok, value);
}

ParsedValue LittleEndian(const std::string& text)
{
    ParsedValue number = IntegerIn(text, 0, 65535);
    if (!number.Ok())
        return number;
    const int swapped = (number.value & 0xFF) << 8 | number.value >> 8;
    // 128 would travel as 0x8000, which reads as "not available".
    if (swapped == value_not_available)
        return Result(ParseStatus::outOfRange);
    return Result(ParseStatus::ok, swapped);
}

ParsedValue OperatingMode(const std::string& text)
{
    for (const ValueText& mode : ModeTexts) {
        if (EqualNoCase(text, mode.text))
            return Result(ParseStatus::ok, mode.code);
    }
    return Result(ParseStatus::malformed);
}

ParsedValue OnOff(const std::string& text, int onValue)
{
    if (EqualNoCase(text, "on"))
        return Result(ParseStatus::ok, onValue);
    if (EqualNoCase(text, "off"))
        return Result(ParseStatus::ok, 0);
    return Result(ParseStatus::malformed);
}

}  // namespace

bool IsStateOnlyText(const std::string& raw)
{
    const std::string text = Trimmed(raw);
    for (const char* state : {"not available", "?", "--", "not used time domain"}) {
        if (EqualNoCase(text, state))
            return true;
    }
    for (const ValueText& error : ErrorTexts) {
        if (EqualNoCase(text, error.text))
            return true;
    }
    // "ERR n", the text of an error number without a row of its own.
    if (text.size() > 4 && EqualNoCase(text.substr(0, 4), "err ")) {
        for (size_t i = 4; i < text.size(); ++i) {
            if (!IsDigit(text[i]))
                return false;
        }
        return true;
    }
    return false;
}

ParsedValue ParseValue(uint8_t type, const std::string& raw)
{
    if (IsStateOnlyText(raw))
        return Result(ParseStatus::stateOnly);
    const std::string text = Trimmed(raw);
    switch (type) {
        case et_dec_val:
            return Scaled(text, 10, 1);
        case et_cent_val:
            return Scaled(text, 100, 2);
        case et_mil_val:
            return Scaled(text, 1000, 3);
        case et_byte: {
            // The low byte carries the number; the high byte stays 0.
            ParsedValue number = IntegerIn(text, -128, 127);
            number.value &= 0xFF;
            return number;
        }
        case et_on_off:
            return OnOff(text, 1);
        case et_on_off_high:
            return OnOff(text, 0x0100);
        case et_little_endian:
            return LittleEndian(text);
        case et_mode:
            return OperatingMode(text);
        case et_zeit:
            return TimeOfDay(text);
        case et_datum:
            return Date(text);
        case et_time_domain:
            return TimeWindow(text);
        case et_dev_nr:
            return IntegerIn(text, 1, 128, -1);
        case et_err_nr:
            return Result(ParseStatus::readOnly);
        case et_version:
            return Version(text);
        default:  // -32768 would be 0x8000, "not available"
            return IntegerIn(text, -32767, 32767);
    }
}

const char* AcceptedForm(uint8_t type)
{
    switch (type) {
        case et_dec_val:
            return "a number with at most one decimal, -3276.7 to 3276.7, such as 21.5";
        case et_cent_val:
            return "a number with at most two decimals, -327.67 to 327.67, such as 1.25";
        case et_mil_val:
            return "a number with at most three decimals, -32.767 to 32.767, such as 0.125";
        case et_byte:
            return "a whole number from -128 to 127";
        case et_on_off:
        case et_on_off_high:
            return "on or off";
        case et_little_endian:
            return "a whole number from 0 to 65535 except 128";
        case et_mode:
            return "an operating mode: Notbetrieb, Bereitschaft, Automatik, Tagbetrieb, Absenkbetrieb or Warmwasser";
        case et_zeit:
            return "a time of day hh:mm from 00:00 to 23:59";
        case et_datum:
            return "a date dd.mm. such as 24.12.";
        case et_time_domain:
            return "a time window hh:mm-hh:mm in quarter hours from 00:00 to 24:00, such as 06:00-22:30";
        case et_dev_nr:
            return "a device number from 1 to 128";
        case et_err_nr:
            return "nothing: error numbers are only read";
        case et_version:
            return "a version major-minor, each 0 to 255, such as 18-52";
        default:
            return "a whole number from -32767 to 32767";
    }
}

std::string ParseErrorMessage(uint8_t type, const std::string& text, ParseStatus status)
{
    std::string message = "\"" + text + "\" ";
    switch (status) {
        case ParseStatus::ok:
            return message + "is a valid value";
        case ParseStatus::stateOnly:
            message += "only describes a state and cannot be written";
            break;
        case ParseStatus::outOfRange:
            message += "is out of range";
            break;
        case ParseStatus::readOnly:
            message += "cannot be written";
            break;
        case ParseStatus::malformed:
            message += "is not a value of this element";
            break;
    }
    return message + "; it takes " + AcceptedForm(type);
}
