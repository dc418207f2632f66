#pragma once
// A cheap look at a configuration text before the TOML library parses it,
// for what the library does not survive:
// - nesting: it builds nested tables and arrays by recursion, so a key of
//   tens of thousands of dotted parts overflows its stack;
// - characters beyond ASCII where TOML has only ASCII (outside strings and
//   comments), and in multi-line basic strings right after a backslash:
//   there it asks whether such a character is whitespace, and for many of
//   them (U+00A1 to U+0499, U+2BAE to U+2FA7, U+FB06 to U+FEFE) that
//   question runs into code marked unreachable: undefined behaviour;
// - size: nothing that configures a bridge needs a large file.
//
// The depth of a value counts every level of the tree above it: each part of
// its table header ([[...]] one more, for the array), each part of its
// dotted key, each array around it and each part of the keys in inline
// tables around it. Strings and comments are skipped as TOML reads them;
// where the text is no TOML, the scan stops, since the parser stops there
// too.
#include <cstddef>
#include <string>

constexpr size_t maxConfigBytes = 1024 * 1024;
constexpr int maxConfigDepth = 32;

// The line where the text goes beyond maxConfigBytes; 0 when it does not.
int LineBeyondSizeLimit(const std::string& text);

struct PrescanFinding {
    enum Problem { none, tooDeep, beyondAscii } problem = none;
    int line = 0;  // where the first problem is
};

// The first place nested deeper than depthLimit or holding a character
// beyond ASCII where the library cannot take it.
PrescanFinding PrescanConfig(const std::string& text, int depthLimit = maxConfigDepth);
