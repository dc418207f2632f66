#pragma once
// Text as a JSON string literal, quotes included. Outside text is made safe
// first (can/SafeText.h: every control or invalid byte shown as \xNN), so
// the result is valid UTF-8 that no terminal or page obeys; what is left to
// escape are the quote and the backslash.
//
//   JsonString("say \"hi\"\n")   // "\"say \\\"hi\\\"\\\\x0a\""
#include <string>

std::string JsonString(const std::string& text);
