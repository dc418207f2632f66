// Value parsing (ParseValue) of any text as any value type.
//
// Input: the first byte is the type code, the rest the text.
//
// Properties:
// - an accepted text is never a text that only describes a state, and never
//   gives 0x8000 (which every type shows as "not available");
// - the text FormatValue makes of an accepted value parses back to the same
//   value, and formatting that again gives the same text;
// - a refused text gets a message that names the text and the accepted form.
#include "FuzzSupport.h"
#include "can/CanFrame.h"
#include "dictionary/ValueFormat.h"
#include "values/ValueParse.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t type = data[0];
    const ExactText exact(data + 1, size - 1);
    const std::string text(exact.c_str());

    const ParsedValue parsed = ParseValue(type, text);
    if (!parsed.Ok()) {
        const std::string message = ParseErrorMessage(type, text, parsed.status);
        FUZZ_CHECK(message.find(AcceptedForm(type)) != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(!IsStateOnlyText(text));
    FUZZ_CHECK(parsed.value != value_not_available);

    char formatted[64];
    FormatValue(formatted, type, parsed.value);
    const ParsedValue again = ParseValue(type, formatted);
    FUZZ_CHECK(again.Ok());
    FUZZ_CHECK(again.value == parsed.value);
    char formattedAgain[64];
    FormatValue(formattedAgain, type, again.value);
    FUZZ_CHECK(std::string(formatted) == formattedAgain);
    return 0;
}
