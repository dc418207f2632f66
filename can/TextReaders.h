#pragma once
// Small readers for hex byte pairs and numbers (0x-hex, $-hex, signed decimal).
// Each works on a cursor into a zero-terminated text and never reads past the zero.
#include <cstdint>

bool IsHexDigit(char c);
int HexDigitValue(char c);
uint32_t ReadHexDigits(const char*& cursor);
bool ReadHexByte(const char*& cursor, uint8_t& byte);
bool ReadNumber(const char*& cursor, int64_t& number);
bool ReadUnsigned32(const char*& cursor, uint32_t& number);
int ReadNumberAt(const char* text, int64_t& number);
bool ReadListNumber(const char*& cursor, uint32_t& number);
