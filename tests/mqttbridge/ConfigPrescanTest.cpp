// The look at a configuration text before the TOML library parses it.
#include <gtest/gtest.h>

#include "mqttbridge/ConfigPrescan.h"

namespace {

// The line of the first value nested deeper than limit; 0 when none is.
int LineTooDeep(const std::string& text, int limit)
{
    const PrescanFinding finding = PrescanConfig(text, limit);
    EXPECT_NE(finding.problem, PrescanFinding::beyondAscii);
    return finding.problem == PrescanFinding::tooDeep ? finding.line : 0;
}

std::string Repeat(const std::string& part, int count, const std::string& separator)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? separator : "") + part;
    return text;
}

}  // namespace

TEST(ConfigPrescan, CountsEveryLevelOfTheTree)
{
    struct Case {
        std::string text;
        int line;  // of the first value too deep for a limit of 4; 0: none
    };
    const std::vector<Case> cases = {
        {"a.b.c.d = 1\n", 0},
        {"a.b.c.d.e = 1\n", 1},
        {"a . b . \"c.d\" . 'e' = 1\n", 0},
        {"a . b . \"c.d\" . 'e' . f = 1\n", 1},
        {"[a.b]\nc.d = 1\n", 0},
        {"[a.b]\nc.d.e = 1\n", 2},
        {"[[a.b]]\nc = 1\n", 0},
        {"[[a.b]]\nc.d = 1\n", 2},
        {"[a.b.c.d.e]\n", 1},
        {"x = [[[1]]]\n", 0},
        {"x = [[[[1]]]]\n", 1},
        {"x = [\n  [\n    [\n      [1]\n    ]\n  ]\n]\n", 4},
        {"x = {a = {b = {c = 1}}}\n", 0},
        {"x = {a = {b = {c.d = 1}}}\n", 1},
        {"[t]\nx = [{a = 1}, {b = 1}]\n", 0},
        {"[t]\nx = [{a = 1}, {b = [1]}]\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LineTooDeep(c.text, 4), c.line);
    }
}

TEST(ConfigPrescan, DotsAndBracketsInStringsAndCommentsDoNotCount)
{
    const std::vector<std::string> texts = {
        "a = \"" + Repeat("x", 100, ".") + "\"\n",
        "a = '" + Repeat("[", 100, "") + "'\n",
        "a = \"\"\"\n" + Repeat("[x.y]", 100, "\n") + "\n\"\"\"\n",
        "a = '''" + Repeat("{a = ", 100, "") + "'''\n",
        "a = \"\\\"" + Repeat("[", 100, "") + "\"\n",
        "# " + Repeat("x", 100, ".") + "\n",
        "a = 1 # [[[[[[[[[[[[[[[[[[[\n",
        "a = [1, # [[[[[[[[[[[[[[\n 2]\n",
        "\"" + Repeat("k", 100, ".") + "\" = 1\n",
        "\xEF\xBB\xBF[element]\nx = 1\n",
        "d = 1979-05-27 07:32:00.999\nf = 3.14\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(LineTooDeep(text, 4), 0);
    }
}

TEST(ConfigPrescan, LinesAfterMultiLineStringsAndArraysAreCounted)
{
    EXPECT_EQ(LineTooDeep("a = \"\"\"\none\ntwo\"\"\"\n" + Repeat("b", 6, ".") + " = 1\n", 4), 4);
    EXPECT_EQ(LineTooDeep("a = [\n1,\n2,\n]\n" + Repeat("b", 6, ".") + " = 1\n", 4), 5);
    // After a byte order mark, as without one.
    EXPECT_EQ(LineTooDeep("\xEF\xBB\xBF"
                          "[" +
                              Repeat("b", 6, ".") + "]\n",
                          4),
              1);
}

TEST(ConfigPrescan, SizeLimit)
{
    EXPECT_EQ(LineBeyondSizeLimit(std::string(maxConfigBytes, '\n')), 0);
    EXPECT_EQ(LineBeyondSizeLimit(std::string(maxConfigBytes, '\n') + "x"), static_cast<int>(maxConfigBytes) + 1);
    EXPECT_EQ(LineBeyondSizeLimit("a\nb\n" + std::string(maxConfigBytes, 'x')), 3);
}

TEST(ConfigPrescan, FindsCharactersBeyondAsciiWhereTheLibraryAsksIfTheyAreWhitespace)
{
    struct Case {
        std::string text;
        int line;  // 0: none found
    };
    // U+00E4 (c3 a4) is one of the characters that run into the library's
    // unreachable code.
    const std::string a = "\xc3\xa4";
    const std::vector<Case> cases = {
        {"x = \"W" + a + "rme\"\n", 0},
        {"x = 'W" + a + "rme'\n", 0},
        {"# W" + a + "rme\nx = 1 # " + a + "\n", 0},
        {"x = \"\"\"\nW" + a + "rme\n\"\"\"\n", 0},
        {"x = \"\"\"y\\\n  z" + a + "\"\"\"\n", 0},
        {"x = '''y\\" + a + "'''\n", 0},
        {"x = \"y\\" + a + "\"\n", 0},
        {"\n" + a + " = 1\n", 2},
        {"x" + a + " = 1\n", 1},
        {"x " + a + " = 1\n", 1},
        {"x = 1" + a + "\n", 1},
        {"x = 1 " + a + "\n", 1},
        {"x = \"y\" " + a + "\n", 1},
        {"x = " + a + "\n", 1},
        {"[t" + a + "]\n", 1},
        {"[t] " + a + "\n", 1},
        {"x = [1,\n" + a + "]\n", 2},
        {"x = {b = 1 " + a + "}\n", 1},
        {"x = {" + a + " = 1}\n", 1},
        {"x = \"\"\"y\\" + a + "\"\"\"\n", 1},
        {"x = \"\"\"y\\ \n\n  " + a + "\"\"\"\n", 3},
        {"x = \"\"\"y\\\n\xc2\xa0\"\"\"\n", 2},
        // After the parser stopped, nothing matters.
        {"x = \"unended\n" + a + " = 1\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PrescanFinding finding = PrescanConfig(c.text);
        EXPECT_EQ(finding.problem, c.line > 0 ? PrescanFinding::beyondAscii : PrescanFinding::none);
        EXPECT_EQ(finding.line, c.line);
    }
}
