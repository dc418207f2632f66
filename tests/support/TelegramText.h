#pragma once
// Interface telegrams as the hexadecimal text a PC client sends, built byte by
// byte for the tests (independent of the code under test).
#include <cstdint>
#include <string>

// A request from sender (0x680 = the PC side) to receiver about element index
// in the extended form: type 0 write, 1 read.
std::string RequestHex(uint16_t receiver, uint8_t type, uint16_t index, uint16_t value = 0, uint16_t sender = 0x680);
// The answer of controller `from` to 0x680 about element index with value.
std::string AnswerHex(uint16_t from, uint16_t index, uint16_t value);
// 10 data bytes given as 20 hex digits, followed by their checksum.
std::string WithChecksum(const std::string& hex20);
// The value reply carried by the identification answer.
std::string ValueReplyHex(uint16_t value);
// A PC client's query of the installation's identification (element 0x000B).
std::string IdentificationQueryHex();
// Ten 0x55 bytes (positive) or ten 0xAA bytes (negative) and the checksum.
std::string PositiveReplyHex();
std::string NegativeReplyHex();
// The 12 raw bytes of a 24-digit hex text.
std::string HexToBytes(const std::string& hex);
std::string BytesToHex(const std::string& bytes);
