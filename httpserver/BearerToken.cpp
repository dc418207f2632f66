#include "httpserver/BearerToken.h"

#include <cctype>
#include <cstring>

#include "platform/Console.h"
#include "platform/RegularFile.h"
#include "platform/RepeatLimiter.h"

namespace {

bool IsTokenCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._~+/", c) != nullptr;
}

// Whether text begins with the lower-case word, in any case.
bool BeginsWithWord(const char* text, const char* word)
{
    for (; *word != '\0'; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

bool IsReading(const char* method)
{
    return std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
}

}  // namespace

Status CheckToken(const std::string& token)
{
    if (token.empty())
        return Status::Failure(StatusCode::invalid, "its first line is empty: no token");
    if (token.size() > maxTokenBytes)
        return Status::Failure(StatusCode::invalid,
                               "its first line is longer than " + std::to_string(maxTokenBytes) + " bytes");
    // RFC 6750's b64token: what a header carries without quoting, and what
    // every client sends as it was typed.
    size_t end = token.size();
    while (end > 0 && token[end - 1] == '=')
        --end;
    bool fits = end > 0;
    for (size_t i = 0; i < end; ++i)
        fits = fits && IsTokenCharacter(token[i]);
    if (!fits)
        return Status::Failure(StatusCode::invalid,
                               "the token may hold only letters, digits and -._~+/ (= at its end), "
                               "no blank or other character");
    return Status::Ok();
}

Status ReadTokenFile(const std::string& path, std::string& token)
{
    token.clear();
    // The longest line taken and its "\r\n": a line beyond shows in what is read.
    std::string start;
    const Status read = ReadRegularFileStart(path, maxTokenBytes + 2, start);
    if (!read.IsOk())
        return read;
    std::string line = start.substr(0, start.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const Status checked = CheckToken(line);
    if (!checked.IsOk())
        return checked;
    token = std::move(line);
    return Status::Ok();
}

bool SameToken(const std::string& given, const std::string& token)
{
    // Every byte of the token is looked at, whatever was given, and no
    // difference ends the loop early.
    volatile unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (size_t i = 0; i < token.size(); ++i) {
        const unsigned char offered = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = static_cast<unsigned char>(difference | (offered ^ static_cast<unsigned char>(token[i])));
    }
    return difference == 0;
}

TokenVerdict JudgeToken(const TokenRule& rule, const char* method, const char* path, const char* authorization)
{
    if (rule.token.empty())
        return TokenVerdict::served;
    if (IsReading(method)) {
        if (!rule.everyRequest)
            return TokenVerdict::served;
        for (const std::string& open : rule.openPaths)
            if (open == path)
                return TokenVerdict::served;
    }
    if (authorization == nullptr)
        return TokenVerdict::missing;
    // "Bearer", one blank or more, the token.
    static const char scheme[] = "bearer";
    const size_t schemeLength = sizeof scheme - 1;
    if (!BeginsWithWord(authorization, scheme) || authorization[schemeLength] != ' ')
        return TokenVerdict::missing;
    const char* given = authorization + schemeLength;
    while (*given == ' ')
        ++given;
    return SameToken(given, rule.token) ? TokenVerdict::served : TokenVerdict::wrong;
}

const char* TokenScope(const TokenRule& rule)
{
    if (rule.token.empty())
        return "none";
    return rule.everyRequest ? "all" : "writes";
}

void TellTokenRefusal(TokenVerdict verdict, const std::string& address)
{
    if (verdict == TokenVerdict::served)
        return;
    long left = 0;
    RepeatLimiter& limiter = ClientLineLimiter();
    const char* why = verdict == TokenVerdict::missing ? "no token" : "wrong token";
    if (limiter.Admit(std::string("http ") + why + " " + address, left))
        ConsolePrint(Priority::warning, "http client %s refused: %s%s\n", address.c_str(), why,
                     limiter.MoreText(left).c_str());
}
