#pragma once
// The texts of CAN ids and element indices, in lower-case hexadecimal, as
// every program and file of the gateway writes them: bare where they are
// part of a name (MQTT topics, entity ids), with "0x" where a person reads
// them (console lines, scan files).
//
//   IdHex(0x180) "180"      IndexHex(0x000c) "000c"
//   IdText(0x180) "0x180"   IndexText(0x000c) "0x000c"   RawText(0x8000) "0x8000"
//
// An id above 0xfff keeps all of its digits.
#include <cstdint>
#include <string>

std::string IdHex(uint16_t id);
std::string IndexHex(uint16_t index);
std::string IdText(uint16_t id);
std::string IndexText(uint16_t index);
// A 16-bit value as it travels, before its type gives it a meaning.
std::string RawText(uint16_t value);
