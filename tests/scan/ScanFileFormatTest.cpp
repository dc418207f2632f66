// The text of a scan-table file: the one reader of its entry lines, line by
// line and through ParseScanEntry, the lines a scan writes, and a stopped
// scan's file made ready to go on.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ScanFixture.h"
#include "scan/ScanFileFormat.h"

namespace {

struct LineCase {
    const char* text;
    bool accepted;
    Row row;           // when accepted
    const char* rest;  // the text from where the reading stopped
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.text));
}

class ScanLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ScanLine, IsReadUpToTheCharacterThatDecidesIt)
{
    const LineCase& c = GetParam();
    scan_data row{0x1111, 0x2222, 0x3333};
    bool accepted = !c.accepted;
    const char* stop = ParseScanLine(c.text, row, accepted);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(std::string(stop), c.rest);
    if (c.accepted) {
        EXPECT_EQ((Row{row.canId, row.index, row.value}), c.row);
    }

    // The same reading for ParseScanEntry, which a line ends at its zero.
    CanFrame frame{};
    ASSERT_EQ(ParseScanEntry(c.text, frame), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(frame.canId, c.row.canId);
        EXPECT_EQ(frame.length, 7);
        EXPECT_EQ(frame.ElementIndex(), c.row.index);
        EXPECT_EQ(frame.Value(), c.row.value);
    } else {
        EXPECT_EQ(frame.canId, 0u);
        EXPECT_EQ(frame.length, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ScanLine,
    ::testing::Values(
        // As a scan writes them, and the other spellings of numbers.
        LineCase{
            "{ 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2", true, {0x180, 0x000C, 0x0002}, " },  // AUSSENTEMP 0.2"},
        LineCase{"{ 0x180, 0x0001, 0x0045},", true, {0x180, 0x0001, 0x0045}, "},"},
        LineCase{"{$180,,$c,4660} // text", true, {0x180, 0x000C, 0x1234}, "} // text"},
        LineCase{"text before { 384 , 2, 241 } and after", true, {0x180, 0x0002, 0x00F1}, " } and after"},
        LineCase{"{0,0,0}", true, {0, 0, 0}, "}"}, LineCase{"{ -0, 1, 2 }", true, {0, 1, 2}, " }"},
        LineCase{"{1,2,3", true, {1, 2, 3}, ""}, LineCase{"row 7: {1,2,3} {4,5,6}", true, {1, 2, 3}, "} {4,5,6}"},
        LineCase{"{1,2,3\r\n{4,5,6}", true, {1, 2, 3}, "\r\n{4,5,6}"},
        // The limits, and the indices beside 0x00FA.
        LineCase{"{ 0x7FFF, 0xFFFF, 0xFFFF }", true, {0x7FFF, 0xFFFF, 0xFFFF}, " }"},
        LineCase{"{ 32767, 65535, 65535}", true, {0x7FFF, 0xFFFF, 0xFFFF}, "}"},
        LineCase{"{ 1, 0xF9, 2 }", true, {1, 0x00F9, 2}, " }"}, LineCase{"{ 1, 0xFB, 2 }", true, {1, 0x00FB, 2}, " }"},
        // A number counts by its low 32 bits.
        LineCase{"{ 0x100000180, 1, 2 }", true, {0x180, 1, 2}, " }"},
        LineCase{"{ 4294967680, 1, 2 }", true, {0x180, 1, 2}, " }"},
        // No entry: no brace on the line.
        LineCase{"", false, {}, ""}, LineCase{"no brace", false, {}, ""},
        LineCase{"no brace\n{ 1, 2, 3}", false, {}, "\n{ 1, 2, 3}"},
        LineCase{"\r{ 1, 2, 3}", false, {}, "\r{ 1, 2, 3}"},
        // A number missing.
        LineCase{"{", false, {}, ""}, LineCase{"{ 0x180 }", false, {}, "}"}, LineCase{"{ 0x180, 1 }", false, {}, "}"},
        LineCase{"{ 0x, 1, 2 }", false, {}, ", 1, 2 }"}, LineCase{"{ $g, 1, 2 }", false, {}, "g, 1, 2 }"},
        LineCase{"{ - 1, 2, 3 }", false, {}, " 1, 2, 3 }"}, LineCase{"{ 1; 2; 3 }", false, {}, "; 2; 3 }"},
        LineCase{"{\t1, 2, 3}", false, {}, "\t1, 2, 3}"}, LineCase{"{ 1, 2 \n, 3 }", false, {}, "\n, 3 }"},
        // A number beyond its limit.
        LineCase{"{ 0x8000, 1, 2 }", false, {}, ", 1, 2 }"}, LineCase{"{ 32768, 1, 2 }", false, {}, ", 1, 2 }"},
        LineCase{"{ -1, 2, 3 }", false, {}, ", 2, 3 }"}, LineCase{"{ 1, 0x10000, 2 }", false, {}, ", 2 }"},
        LineCase{"{ 1, 0x00FA, 2 }", false, {}, ", 2 }"}, LineCase{"{ 1, 250, 2 }", false, {}, ", 2 }"},
        LineCase{"{ 1, 2, 0x10000 }", false, {}, " }"}, LineCase{"{ 1, 2, -1 }", false, {}, " }"},
        // A value glued to a letter, digit or '_'.
        LineCase{"{ 1, 2, 0X1F }", false, {}, "X1F }"}, LineCase{"{ 1, 2, 12a }", false, {}, "a }"},
        LineCase{"{ 1, 2, 3_x }", false, {}, "_x }"}));

TEST(ScanFileText, EntryAndHeadingLinesAsAScanWritesThem)
{
    EXPECT_EQ(ScanEntryLine({0x180, 0x000C, 0x0002}, "AUSSENTEMP 0.2"),
              "{ 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2");
    EXPECT_EQ(ScanEntryLine({0x000, 0xFDC0, 0x8000}, "? not available"),
              "{ 0x000, 0xfdc0, 0x8000 },  // ? not available");
    EXPECT_EQ(ScanHeadingLine("2024-01-31", "localhost:5524", {0x180, 0x301}),
              "scan of 2024-01-31 from localhost:5524, controllers 0x180 0x301");
    EXPECT_EQ(ScanHeadingLine("2024-01-31", "[::1]:5524", {}), "scan of 2024-01-31 from [::1]:5524, controllers");
}

struct ResumeCase {
    const char* name;
    const char* content;  // null: no file
    bool hasEntry;
    Row last;           // when it has one
    const char* after;  // the file then
};

void PrintTo(const ResumeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ScanFileResume : public ScanFixture, public ::testing::WithParamInterface<ResumeCase> {
protected:
    static std::string Content(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
};

TEST_P(ScanFileResume, CutsAHalfLineAndFindsTheLastEntry)
{
    const ResumeCase& c = GetParam();
    const std::string path = (directory / "scan.txt").string();
    if (c.content != nullptr)
        WriteFile("scan.txt", c.content);
    ScanFileEnd end;
    end.hasEntry = !c.hasEntry;
    ASSERT_TRUE(PrepareScanFileResume(path, end));
    EXPECT_EQ(end.exists, c.content != nullptr);
    EXPECT_EQ(end.hasEntry, c.hasEntry);
    if (c.hasEntry) {
        EXPECT_EQ((Row{end.last.canId, end.last.index, end.last.value}), c.last);
    }
    if (c.content == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(path));
    } else {
        EXPECT_EQ(Content(path), c.after);
    }
}

std::string ResumeCaseName(const ::testing::TestParamInfo<ResumeCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScanFileResume,
    ::testing::Values(ResumeCase{"NoFile", nullptr, false, {}, ""}, ResumeCase{"Empty", "", false, {}, ""},
                      ResumeCase{"HeadingOnly", "scan of 2024-01-31\n", false, {}, "scan of 2024-01-31\n"},
                      ResumeCase{"HalfAHeading", "scan of 20", false, {}, ""},
                      ResumeCase{"TheHeadingIsNoEntry", "heading { 1, 2, 3 }\n", false, {}, "heading { 1, 2, 3 }\n"},
                      ResumeCase{"WholeLines",
                                 "h\n{ 0x180, 0x0001, 0x0045 },  // A 69\n{ 0x180, 0x0002, 0x00f1 },  // B 24.1\n",
                                 true,
                                 {0x180, 0x0002, 0x00F1},
                                 "h\n{ 0x180, 0x0001, 0x0045 },  // A 69\n{ 0x180, 0x0002, 0x00f1 },  // B 24.1\n"},
                      ResumeCase{"HalfALine",
                                 "h\n{ 0x180, 0x0001, 0x0045 },\n{ 0x180, 0x00",
                                 true,
                                 {0x180, 0x0001, 0x0045},
                                 "h\n{ 0x180, 0x0001, 0x0045 },\n"},
                      // Without its line end a line may have been cut anywhere, even
                      // where it still reads as an entry.
                      ResumeCase{"AnEntryWithoutItsLineEnd",
                                 "h\n{ 0x180, 0x0001, 0x0045 },\n{ 0x180, 0x0002, 0x00f",
                                 true,
                                 {0x180, 0x0001, 0x0045},
                                 "h\n{ 0x180, 0x0001, 0x0045 },\n"},
                      ResumeCase{"BadLinesAfterTheLastEntry",
                                 "h\n{1,2,3}\nno entry\n{ 0x180, 0x00FA, 1 }\n\n",
                                 true,
                                 {1, 2, 3},
                                 "h\n{1,2,3}\nno entry\n{ 0x180, 0x00FA, 1 }\n\n"},
                      ResumeCase{"CrLf", "h\r\n{1,2,3}\r\n{4,5,6}\r\n", true, {4, 5, 6}, "h\r\n{1,2,3}\r\n{4,5,6}\r\n"},
                      ResumeCase{"HeadingEndedByCr", "h\r{1,2,3}\n", true, {1, 2, 3}, "h\r{1,2,3}\n"}),
    ResumeCaseName);

class ScanFileWriting : public ScanFixture {};

// The file a scan writes, stopped and continued: every line is in the file
// as soon as it is written, the file loads with the rows written, and a
// resume finds the last of them.
TEST_F(ScanFileWriting, LinesReachTheFileAtOnceAndLoadAsTheRowsWritten)
{
    const std::string path = (directory / "scan.txt").string();
    const auto content = [&] {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    {
        ScanFileWriter writer;
        ASSERT_TRUE(writer.Open(path, false));
        writer.WriteHeading("localhost:5524", {0x180, 0x301});
        writer.WriteEntry({0x180, 0x000C, 0x0002}, "AUSSENTEMP 0.2");
        const std::string written = content();
        const std::string heading = written.substr(0, written.find('\n'));
        // "scan of YYYY-MM-DD from ...", today's date
        ASSERT_EQ(heading.size(), std::string("scan of 2024-01-31 from localhost:5524, controllers 0x180 0x301").size())
            << heading;
        EXPECT_EQ(heading.substr(0, 8), "scan of ");
        for (size_t i : {8u, 9u, 10u, 11u, 13u, 14u, 16u, 17u})
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(heading[i]))) << heading;
        EXPECT_EQ(heading.substr(18), " from localhost:5524, controllers 0x180 0x301");
        EXPECT_EQ(written.substr(heading.size()), "\n{ 0x180, 0x000c, 0x0002 },  // AUSSENTEMP 0.2\n");
        EXPECT_TRUE(writer.Close());
    }
    {
        ScanFileWriter writer;
        ASSERT_TRUE(writer.Open(path, true));
        writer.WriteEntry({0x301, 0x0001, 0x8000}, "FEHLERMELDUNG not available");
        const std::string line = "{ 0x301, 0x0001, 0x8000 },  // FEHLERMELDUNG not available\n";
        const std::string written = content();
        ASSERT_GT(written.size(), line.size());
        EXPECT_EQ(written.substr(written.size() - line.size()), line);
        writer.WriteEntry({0x301, 0xFDC0, 0xFFFF}, "?");
    }  // closed by its end

    LoadTable(content());
    EXPECT_EQ(CurrentRows(),
              (std::vector<Row>{{0x180, 0x000C, 0x0002}, {0x301, 0x0001, 0x8000}, {0x301, 0xFDC0, 0xFFFF}}));
    ScanFileEnd end;
    ASSERT_TRUE(PrepareScanFileResume(path, end));
    EXPECT_TRUE(end.exists);
    ASSERT_TRUE(end.hasEntry);
    EXPECT_EQ((Row{end.last.canId, end.last.index, end.last.value}), (Row{0x301, 0xFDC0, 0xFFFF}));
}

TEST_F(ScanFileWriting, AFileThatCannotBeOpenedIsAFailure)
{
    ScanFileWriter writer;
    EXPECT_FALSE(writer.Open((directory / "no such folder" / "scan.txt").string(), false));
    EXPECT_FALSE(writer.Open(directory.string(), true));
    EXPECT_TRUE(writer.Close());  // nothing of its own to close
}

}  // namespace
