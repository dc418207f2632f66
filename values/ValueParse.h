#pragma once
// Value texts back to 16-bit values: the inverse of FormatValue, type by type.
//
// A text is accepted only when it is a form that FormatValue writes for some
// value, so that what a user types is what a later read shows:
//   decimal types   21.5, -0.5, 50 (= 50.0); at most as many decimals as the scale
//   on/off          on, off
//   operating mode  Notbetrieb ... Warmwasser (any case)
//   time of day     hh:mm, 00:00 to 23:59
//   date            dd.mm. (the last point may be left out), a real day of a month
//   time window     hh:mm-hh:mm in quarter hours, 00:00 to 24:00
//   device number   1 to 128
//   version         major-minor, each 0 to 255
//   integers        within the type's range
// Texts that only describe a state ("not available", "?", "--", "not used
// time domain", error texts) are refused: no value can be written as them.
// No accepted text gives 0x8000, which every type shows as "not available".
#include <cstdint>
#include <string>

enum class ParseStatus {
    ok,
    stateOnly,   // the text describes a state, not a value
    malformed,   // not the type's form
    outOfRange,  // the type's form, but no value of the type has it
    readOnly,    // the type takes no text at all (error numbers)
};

struct ParsedValue {
    ParseStatus status = ParseStatus::malformed;
    uint16_t value = 0;
    bool Ok() const { return status == ParseStatus::ok; }
};

// Parses text as a value of the type (an ElsterType code; unknown codes as
// et_default). Leading and trailing spaces are ignored.
ParsedValue ParseValue(uint8_t type, const std::string& text);

// The form the type accepts, for messages: "a number with one decimal, such as 21.5".
const char* AcceptedForm(uint8_t type);

// The message for a refused text: names the text and the accepted form.
std::string ParseErrorMessage(uint8_t type, const std::string& text, ParseStatus status);

// True for the texts that FormatValue writes for a state rather than a value.
bool IsStateOnlyText(const std::string& text);
