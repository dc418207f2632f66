#include "busmonitor/SocketcandMessages.h"

#include <cstdint>
#include <iterator>
#include <utility>

#include "can/TextReaders.h"

namespace {

constexpr uint32_t standardIdMax = 0x7FF;
constexpr uint32_t extendedIdMask = 0x1FFFFFFF;
constexpr uint32_t errorFlag = 0x20000000;
constexpr size_t secondDigitsMax = 12;  // far beyond any clock
constexpr size_t fractionDigitsMax = 9;

bool IsDecimal(char c)
{
    return c >= '0' && c <= '9';
}

// The words from the first on, separated by single spaces.
std::string Join(const std::vector<std::string>& words, size_t first)
{
    std::string text;
    for (size_t i = first; i < words.size(); ++i) {
        if (i > first)
            text += ' ';
        text += words[i];
    }
    return text;
}

bool ReadIdentifier(const std::string& word, SocketcandMessage& out)
{
    if (word.size() != 3 && word.size() != 8)
        return false;
    uint32_t value = 0;
    for (char c : word) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    if (word.size() == 3) {
        if (value > standardIdMax)
            return false;
        out.frame.canId = value;
    } else if ((value & errorFlag) != 0) {
        out.errorFrame = true;
        out.frame.canId = value & extendedIdMask;
    } else if (value > extendedIdMask) {
        return false;
    } else {
        out.frame.canId = value | id_extended;
    }
    return true;
}

// SECONDS.FRACTION, 1 to 12 and 1 to 9 digits.
bool ReadTime(const std::string& word, SocketcandMessage& out)
{
    const size_t dot = word.find('.');
    if (dot == std::string::npos || dot == 0 || dot > secondDigitsMax || dot + 1 == word.size() ||
        word.size() - dot - 1 > fractionDigitsMax)
        return false;
    int64_t seconds = 0;
    int32_t micros = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        if (i == dot)
            continue;
        if (!IsDecimal(word[i]))
            return false;
        const int digit = word[i] - '0';
        if (i < dot)
            seconds = seconds * 10 + digit;
        else if (i - dot <= 6)
            micros = micros * 10 + digit;
    }
    for (size_t i = word.size() - dot - 1; i < 6; ++i)
        micros *= 10;
    out.seconds = seconds;
    out.microseconds = micros;
    return true;
}

bool ReadData(const std::string& word, SocketcandMessage& out)
{
    if (word.size() % 2 != 0 || word.size() > 16)
        return false;
    for (size_t i = 0; i < word.size(); i += 2) {
        const int high = HexDigitValue(word[i]);
        const int low = HexDigitValue(word[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.frame.data[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    out.frame.length = static_cast<int32_t>(word.size() / 2);
    return true;
}

// A counter: 1 to 20 decimal digits that fit 64 bits.
bool ReadCount(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (!IsDecimal(c))
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (number > (UINT64_MAX - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// DIGITS or DIGITS.DIGITS, without sign or exponent, read the same in every
// locale.
bool ReadDecimal(const std::string& text, double& value)
{
    constexpr size_t digitsMax = 30;
    const size_t dot = text.find('.');
    const size_t whole = dot == std::string::npos ? text.size() : dot;
    if (whole == 0 || text.size() > digitsMax || (dot != std::string::npos && dot + 1 == text.size()))
        return false;
    double number = 0;
    for (size_t i = 0; i < whole; ++i) {
        if (!IsDecimal(text[i]))
            return false;
        number = number * 10 + (text[i] - '0');
    }
    double scale = 1;
    for (size_t i = whole + 1; i < text.size(); ++i) {
        if (!IsDecimal(text[i]))
            return false;
        scale /= 10;
        number += (text[i] - '0') * scale;
    }
    value = number;
    return true;
}

struct CountKey {
    const char* key;
    uint64_t SocketcandStatistics::*field;
};
const CountKey countKeys[] = {
    {"rx", &SocketcandStatistics::rx},
    {"tx", &SocketcandStatistics::tx},
    {"errors", &SocketcandStatistics::errors},
    {"requests", &SocketcandStatistics::requests},
    {"answered", &SocketcandStatistics::answered},
    {"unanswered", &SocketcandStatistics::unanswered},
    {"dropped", &SocketcandStatistics::dropped},
};

struct DecimalKey {
    const char* key;
    double SocketcandStatistics::*field;
};
const DecimalKey decimalKeys[] = {
    {"busload", &SocketcandStatistics::busLoadPercent},
    {"answer_ms_median", &SocketcandStatistics::answerMsMedian},
    {"answer_ms_p95", &SocketcandStatistics::answerMsP95},
    {"uptime", &SocketcandStatistics::uptimeSeconds},
};

constexpr size_t statisticsKeys = std::size(countKeys) + std::size(decimalKeys);

// Reads one KEY=VALUE word into statistics; seen (one bit per known key, in
// the order of the two tables) gets the key's bit. False when the word does
// not read or names a known key twice.
bool ReadStatisticsWord(const std::string& word, SocketcandStatistics& statistics, uint32_t& seen)
{
    const size_t equals = word.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    uint32_t bit = 1;
    for (const CountKey& known : countKeys) {
        if (key == known.key) {
            if ((seen & bit) != 0 || !ReadCount(value, statistics.*known.field))
                return false;
            seen |= bit;
            return true;
        }
        bit <<= 1;
    }
    for (const DecimalKey& known : decimalKeys) {
        if (key == known.key) {
            if ((seen & bit) != 0 || !ReadDecimal(value, statistics.*known.field))
                return false;
            seen |= bit;
            return true;
        }
        bit <<= 1;
    }
    // Another key: a later server's, passed over when it reads as a word at all.
    return !value.empty();
}

}  // namespace

bool ReadSocketcandStatistics(const std::string& text, SocketcandStatistics& statistics)
{
    SocketcandStatistics read;
    uint32_t seen = 0;
    for (const std::string& word : SocketcandWords(text)) {
        if (!ReadStatisticsWord(word, read, seen))
            return false;
    }
    if (seen != (1u << statisticsKeys) - 1)
        return false;
    statistics = read;
    return true;
}

bool ReadSocketcandFrame(const std::string& message, SocketcandMessage& frame)
{
    const std::vector<std::string> words = SocketcandWords(message);
    if ((words.size() != 3 && words.size() != 4) || words[0] != "frame")
        return false;
    SocketcandMessage read;
    read.kind = SocketcandMessage::Kind::frame;
    if (!ReadIdentifier(words[1], read) || !ReadTime(words[2], read))
        return false;
    if (words.size() == 4 && !ReadData(words[3], read))
        return false;
    frame = std::move(read);
    return true;
}

void SocketcandMessages::Feed(const char* bytes, size_t count, std::vector<SocketcandMessage>& messages)
{
    using Kind = SocketcandPiece::Kind;
    pieces.clear();
    framer.Feed(bytes, count, pieces);
    for (const SocketcandPiece& piece : pieces) {
        switch (piece.kind) {
            case Kind::message:
                Complete(piece.text, messages);
                break;
            case Kind::stray:
                messages.push_back({SocketcandMessage::Kind::stray, piece.text});
                break;
            case Kind::unended:
                // A message that never ended: what came of it does not read.
                messages.push_back({SocketcandMessage::Kind::malformed, "<" + Join(SocketcandWords(piece.text), 0)});
                break;
            case Kind::tooLong:
                Break("sent a message longer than " + std::to_string(maxMessage) + " bytes");
                return;
            case Kind::notText:
                Break("sent a byte that is not printable text");
                return;
        }
    }
}

void SocketcandMessages::Complete(const std::string& text, std::vector<SocketcandMessage>& messages)
{
    using Kind = SocketcandMessage::Kind;
    const std::vector<std::string> words = SocketcandWords(text);
    SocketcandMessage message;
    const std::string first = words.empty() ? std::string() : words[0];
    const bool bare = words.size() == 1;
    if (first == "frame") {
        if (!ReadSocketcandFrame(Join(words, 0), message)) {
            message.kind = Kind::malformed;
            message.text = Join(words, 0);
        }
    } else if (first == "error") {
        message.kind = Kind::error;
        message.text = Join(words, 1);
    } else if (first == "statistics") {
        message.kind = Kind::statistics;
        message.text = Join(words, 1);
    } else if (bare && first == "hi") {
        message.kind = Kind::hi;
    } else if (bare && first == "ok") {
        message.kind = Kind::ok;
    } else if (bare && first == "echo") {
        message.kind = Kind::echo;
    } else {
        message.kind = Kind::other;
        message.text = Join(words, 0);
    }
    messages.push_back(std::move(message));
}

void SocketcandMessages::Break(std::string why)
{
    broken = true;
    reason = std::move(why);
}
