#pragma once
// Finding elements of the element table by what a user types.
#include <cstdint>
#include <string>
#include <vector>

// The table row of an element given as a name (any case) or an index
// (0x000c, $000c or 12); -1 when the text names no element of the table.
// A name gives its own row; an index the first row that carries it.
int FindElementRow(const std::string& text);

// Rows whose name or English name (dictionary/EnglishNames.h) contains the
// pattern (any case), in table order; a row whose index an earlier row
// carries already is left out.
std::vector<int> MatchElementRows(const std::string& pattern);

// Every distinct element index of the table, ascending.
std::vector<uint16_t> DistinctElementIndices();

// A number as users type ids and indices: 0x-hex, $-hex or decimal, the whole
// text. False for anything else or a number above limit.
bool ParseWholeNumber(const std::string& text, uint32_t limit, uint32_t& number);
