#pragma once
// Text from outside (MQTT payloads, a server's replies, configuration
// values) made fit for a JSON document and for a terminal. A JSON library
// throws on bytes that are not UTF-8, and a terminal obeys the escape
// sequences it is sent, so neither may see such text as it came.
//
// Valid UTF-8 of printable characters stays as it is; every other byte (a
// control character, a byte of no valid sequence, a C1 control or a
// line/direction mark) is shown as \xNN. The result holds only printable
// UTF-8, so making it safe again changes nothing: every boundary may apply
// it without escaping twice.
//
//   SafeText("\xff\xfe" "45")   // "\\xff\\xfe45"
#include <string>

std::string SafeText(const std::string& text);

// True when SafeText leaves text as it is.
bool IsSafeText(const std::string& text);

// True when text is valid UTF-8 (printable or not).
bool IsValidUtf8(const std::string& text);
