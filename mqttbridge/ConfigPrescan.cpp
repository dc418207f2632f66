#include "mqttbridge/ConfigPrescan.h"

#include <algorithm>

namespace {

bool BeyondAscii(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

class Prescan {
public:
    Prescan(const std::string& scanned, int depthLimit) : text(scanned), limit(depthLimit) {}

    PrescanFinding Run()
    {
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            at = 3;  // the byte order mark TOML allows
        int header = 0;
        while (!End()) {
            SkipBlank();
            if (End())
                break;
            const char c = Peek();
            if (c == '\n') {
                NextLine();
                continue;
            }
            if (c == '#' || c == '\r') {
                SkipRestOfLine();
                continue;
            }
            if (c == '[') {
                const bool arrayOfTables = Peek(1) == '[';
                at += arrayOfTables ? 2 : 1;
                const int parts = KeyParts();
                if (parts < 0)
                    break;
                header = parts + (arrayOfTables ? 1 : 0);
                if (header > limit) {
                    Found(PrescanFinding::tooDeep);
                    break;
                }
                SkipBlank();
                if (Peek() != ']' || (arrayOfTables && Peek(1) != ']')) {
                    Stop();
                    break;
                }
                at += arrayOfTables ? 2 : 1;
                if (!AfterStatement())
                    break;
                continue;
            }
            const int parts = KeyParts();
            if (parts < 0)
                break;
            if (header + parts > limit) {
                Found(PrescanFinding::tooDeep);
                break;
            }
            SkipBlank();
            if (parts == 0 || Peek() != '=') {
                Stop();
                break;
            }
            ++at;
            if (!Value(header + parts) || !AfterStatement())
                break;
        }
        return finding;
    }

private:
    bool End() const { return at >= text.size(); }
    char Peek(size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }

    void NextLine()
    {
        ++at;
        ++line;
    }

    void Found(PrescanFinding::Problem problem)
    {
        finding.problem = problem;
        finding.line = line;
    }

    // The scan ends here: the parser stops at this character with an error,
    // after it asked whether it is whitespace.
    bool Stop()
    {
        if (BeyondAscii(Peek()))
            Found(PrescanFinding::beyondAscii);
        return false;
    }

    void SkipBlank()
    {
        while (!End() && (Peek() == ' ' || Peek() == '\t'))
            ++at;
    }

    // Up to the line end, which is left for the caller.
    void SkipRestOfLine()
    {
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end;
    }

    // After a value or a table header: a comment or the line end. Anything
    // else ends the parse, so the rest of the line does not matter.
    bool AfterStatement()
    {
        SkipBlank();
        if (BeyondAscii(Peek()))
            return Stop();
        SkipRestOfLine();
        return true;
    }

    // Blanks, line ends and comments, as arrays may hold between values.
    void SkipSpace()
    {
        for (;;) {
            SkipBlank();
            if (Peek() == '\n')
                NextLine();
            else if (Peek() == '\r')
                ++at;
            else if (Peek() == '#')
                SkipRestOfLine();
            else
                return;
        }
    }

    static bool BareKeyCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }

    // The parts of the dotted key at the position; stops counting past the
    // limit, so that a key of many parts costs no more than a short one.
    // -1 when the scan ends in it.
    int KeyParts()
    {
        int parts = 0;
        for (;;) {
            SkipBlank();
            const char c = Peek();
            if (c == '"' || c == '\'') {
                if (!SkipString())
                    return -1;
            } else if (BareKeyCharacter(c)) {
                while (BareKeyCharacter(Peek()))
                    ++at;
            } else if (BeyondAscii(c)) {
                Stop();
                return -1;
            } else {
                return parts;
            }
            if (++parts > limit)
                return parts;
            SkipBlank();
            if (BeyondAscii(Peek())) {
                Stop();
                return -1;
            }
            if (Peek() != '.')
                return parts;
            ++at;
        }
    }

    // In a multi-line basic string, at the character after a backslash.
    // After a line-ending backslash the parser skips blanks and line ends
    // and asks of the next character whether it is whitespace.
    bool AfterBackslash()
    {
        if (BeyondAscii(Peek()))
            return Stop();
        if (Peek() != ' ' && Peek() != '\t' && Peek() != '\r' && Peek() != '\n') {
            ++at;
            return true;
        }
        for (;;) {
            SkipBlank();
            if (Peek() == '\n')
                NextLine();
            else if (Peek() == '\r')
                ++at;
            else
                break;
        }
        return BeyondAscii(Peek()) ? Stop() : true;
    }

    // The string at the position (any of the four kinds). False when the
    // scan ends in it.
    bool SkipString()
    {
        const char quote = Peek();
        const bool basic = quote == '"';
        if (Peek(1) == quote && Peek(2) == quote) {
            at += 3;
            while (!End()) {
                const char c = Peek();
                if (basic && c == '\\') {
                    ++at;
                    if (!AfterBackslash())
                        return false;
                } else if (c == quote && Peek(1) == quote && Peek(2) == quote) {
                    at += 3;
                    // Up to two more quotes belong to the content.
                    for (int extra = 0; extra < 2 && Peek() == quote; ++extra)
                        ++at;
                    return true;
                } else if (c == '\n') {
                    NextLine();
                } else {
                    ++at;
                }
            }
            return false;
        }
        ++at;
        while (!End() && Peek() != '\n') {
            const char c = Peek();
            if (basic && c == '\\') {
                at += Peek(1) == '\n' ? 1 : 2;
            } else if (c == quote) {
                ++at;
                return true;
            } else {
                ++at;
            }
        }
        return false;
    }

    // The value at the position, at depth levels below the root. False
    // when the scan ends in it.
    bool Value(int depth)
    {
        SkipBlank();
        const char c = Peek();
        if (c == '"' || c == '\'')
            return SkipString();
        if (c == '[') {
            if (depth + 1 > limit) {
                Found(PrescanFinding::tooDeep);
                return false;
            }
            ++at;
            for (;;) {
                SkipSpace();
                if (End())
                    return false;
                if (Peek() == ']') {
                    ++at;
                    return true;
                }
                if (Peek() == ',') {
                    ++at;
                    continue;
                }
                const size_t before = at;
                if (!Value(depth + 1))
                    return false;
                if (at == before)
                    return Stop();
            }
        }
        if (c == '{') {
            ++at;
            for (;;) {
                SkipSpace();
                if (End())
                    return false;
                if (Peek() == '}') {
                    ++at;
                    return true;
                }
                if (Peek() == ',') {
                    ++at;
                    continue;
                }
                const int parts = KeyParts();
                if (parts < 0)
                    return false;
                if (parts == 0)
                    return Stop();
                if (depth + parts > limit) {
                    Found(PrescanFinding::tooDeep);
                    return false;
                }
                SkipBlank();
                if (Peek() != '=')
                    return Stop();
                ++at;
                if (!Value(depth + parts))
                    return false;
            }
        }
        // A number, date, time or boolean: up to what ends a value.
        while (!End()) {
            const char next = Peek();
            if (next == ',' || next == ']' || next == '}' || next == '#' || next == '\n' || next == '\r')
                break;
            if (BeyondAscii(next))
                return Stop();
            ++at;
        }
        return true;
    }

    const std::string& text;
    const int limit;
    size_t at = 0;
    int line = 1;
    PrescanFinding finding;
};

}  // namespace

int LineBeyondSizeLimit(const std::string& text)
{
    if (text.size() <= maxConfigBytes)
        return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + maxConfigBytes, '\n'));
}

PrescanFinding PrescanConfig(const std::string& text, int depthLimit)
{
    return Prescan(text, depthLimit).Run();
}
