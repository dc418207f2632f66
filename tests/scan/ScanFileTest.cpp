// The scan-table file reader: line ends, the heading line, entry syntax, bad
// lines and files that cannot be loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ScanFixture.h"
#include "scan/SimulatedDevice.h"

namespace {

std::string JoinLines(const std::vector<std::string>& lines, const std::string& end)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size())
            text += end;  // the last line has no line end
    }
    return text;
}

// A read of element 0x0001 at 0x180, extended form.
const char* const ReadAt180 = "0d 00 03 01 00 fa 00 01 00 00 01 0c";

}  // namespace

class ScanFileLineEnds : public ScanFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScanFileLineEnds, GiveTheSameRowsInFileOrder)
{
    const std::vector<std::string> lines = {
        "Scan of the installation { 0x999, 0x0001, 0x0002 }",
        "{ 0x180, 0x0001, 0x0045},",
        "   {$180,,$c,4660} // outside temperature",
        "",
        "text before { 384 , 2, 241 } and after",
        "  ",
        "{ 0x301, 0xFDC0, 0xFFFF }",
        "{ 0x301, 0x0003, 0x01F8}",
    };
    LoadTable(JoinLines(lines, GetParam()));

    const std::vector<Row> expected = {
        {0x180, 0x0001, 0x0045}, {0x180, 0x000C, 0x1234}, {0x180, 0x0002, 0x00F1},
        {0x301, 0xFDC0, 0xFFFF}, {0x301, 0x0003, 0x01F8},
    };
    EXPECT_EQ(CurrentRows(), expected);
    EXPECT_EQ(table->Bucket(0x30).first, 0);
    EXPECT_EQ(table->Bucket(0x30).count, 3);
    EXPECT_EQ(table->Bucket(0x61).first, 3);
    EXPECT_EQ(table->Bucket(0x61).count, 2);
    EXPECT_EQ(table->Bucket(0x90).first, -1);
    EXPECT_EQ(table->Bucket(0x90).count, 0);
}

std::string LineEndName(const ::testing::TestParamInfo<const char*>& info)
{
    static const char* const names[] = {"LF", "CRLF", "CR", "BlankLines"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Ends, ScanFileLineEnds, ::testing::Values("\n", "\r\n", "\r", "\n\r\n\r\n"), LineEndName);

using ScanFile = ScanFixture;

TEST_F(ScanFile, EntryOnlyOnTheHeadingLineLoadsAnEmptyTable)
{
    for (const char* content : {"{ 0x180, 0x0001, 0x0045}\n", "{ 0x180, 0x0001, 0x0045}"}) {
        SCOPED_TRACE(content);
        LoadTable(content);
        EXPECT_EQ(table->RowCount(), 0);
        EXPECT_EQ(Answer(ReadAt180), "none");
    }
}

TEST_F(ScanFile, LoadedTableHoldsOnlyTheFileRows)
{
    LoadTable("heading\n{ 0x180, 0x0001, 0x0099}\n");
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0099);
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0002, value));  // a built-in row, gone now
    EXPECT_EQ(value, value_not_available);
    EXPECT_FALSE(SimulatedRead(*table, 0x303, 0x0001, value));
}

TEST_F(ScanFile, BadLinesAreSkipped)
{
    const std::vector<std::string> badLines = {
        "{ 0x180,\t0x0003, 0x0001}",  // tab before a number
        "{\t0x180, 0x0003, 0x0001}",
        "{ 0x180, 0x00FA, 0x0001}",  // the extended-form marker as index
        "{ 0x180, 250, 0x0001}",
        "{ 0x8000, 0x0003, 0x0001}",  // id too large
        "{ 32768, 3, 1}",
        "{ 0X180, 0x0003, 0x0001}",  // upper-case X
        "{ 0x180, 0X3, 0x0001}",
        "{ 0x180, 0x0003, 0X1}",
        "{ 0x180, 0x0003}",  // a number missing
        "{ 0x180, 0x0003, }",
        "{ 0x180, 0x10000, 1}",  // index too large
        "{ 0x180, 3, 0x10000}",  // value too large
        "{ 0x180, 3, 65536}",
        "{ -1, 3, 1}",
        "{ 0x180, 3, -1}",
        "0x180, 0x0003, 0x0001",  // no brace
        "{ 0x180; 0x0003; 0x0001}",
        "{ 0x, 3, 1}",
        "{ $, 3, 1}",
        "{ -, 3, 1}",
        "{ 0x180, 0x0003,\n 0x0001}",                   // the value on the next line
        std::string("{ 0x180, 0x0003\0, 0x0001}", 25),  // a zero byte inside the line
    };
    for (const std::string& bad : badLines) {
        SCOPED_TRACE(bad);
        LoadTable("heading\n{ 0x180, 0x0001, 0x0045}\n" + bad + "\n{ 0x180, 0x0002, 0x00F1}\n");
        const std::vector<Row> expected = {{0x180, 0x0001, 0x0045}, {0x180, 0x0002, 0x00F1}};
        EXPECT_EQ(CurrentRows(), expected);
    }
}

TEST_F(ScanFile, LimitsAreInclusiveBelowTheBound)
{
    LoadTable("heading\n{ $7FFF, $FFFF, 65535}\n{0x7fff,0,0}\n");
    const std::vector<Row> expected = {{0x7FFF, 0xFFFF, 0xFFFF}, {0x7FFF, 0x0000, 0x0000}};
    EXPECT_EQ(CurrentRows(), expected);
}

TEST_F(ScanFile, LastLineWithoutLineEndIsRead)
{
    LoadTable("heading\n{ 0x180, 1, 0x4");
    EXPECT_EQ(CurrentRows(), std::vector<Row>({{0x180, 0x0001, 0x0004}}));
    LoadTable("heading\n{ 0x180, 1, 0x");
    EXPECT_EQ(table->RowCount(), 0);
}

TEST_F(ScanFile, FilesThatCannotBeLoadedGiveNoTable)
{
    const std::string empty = WriteFile("empty.txt", "");
    const std::string huge = WriteFile("huge.txt", "heading\n");
    std::filesystem::resize_file(huge, static_cast<uintmax_t>(ScanFileMaxSize) + 1);  // sparse
    const std::string good = WriteFile("good.txt", "heading\n{ 0x180, 0x0001, 0x0077}\n");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing", (directory / "missing.txt").string()},
        {"empty", empty},
        {"directory", directory.string()},
        {"larger than any table", huge},
        {"size cannot be told", "/proc/self/mem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<ScanTable> failed;
        EXPECT_FALSE(ScanTable::Load(c.path.c_str(), failed).IsOk());
        EXPECT_EQ(failed, nullptr);
    }
    std::shared_ptr<ScanTable> failed;
    EXPECT_FALSE(ScanTable::Load(nullptr, failed).IsOk());
    EXPECT_EQ(failed, nullptr);
    // A failed load leaves other tables alone, and a good file still loads.
    LoadTable("heading\n{ 0x180, 0x0001, 0x0077}\n");
    std::shared_ptr<ScanTable> loaded = table;
    EXPECT_FALSE(ScanTable::Load(directory.string().c_str(), failed).IsOk());
    EXPECT_EQ(failed, nullptr);
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*loaded, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0077);
    EXPECT_TRUE(ScanTable::Load(good.c_str(), loaded).IsOk());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(SimulatedRead(*loaded, 0x180, 0x0001, value));
    EXPECT_EQ(value, 0x0077);
}

TEST(ParseScanEntry, FillsAnExtendedFormFrame)
{
    CanFrame frame;
    frame.counter = 99;
    ASSERT_TRUE(ParseScanEntry("{ 0x180, 0x0001, 0x0045},", frame));
    EXPECT_EQ(frame.counter, 0u);
    EXPECT_EQ(frame.canId, 0x180u);
    EXPECT_EQ(frame.length, 7);
    const uint8_t data[8] = {0x00, 0x00, 0xFA, 0x00, 0x01, 0x00, 0x45, 0x00};
    EXPECT_EQ(std::memcmp(frame.data, data, 8), 0);
    EXPECT_EQ(frame.ElementIndex(), 0x0001);
    EXPECT_EQ(frame.Value(), 0x0045);
}

TEST(ParseScanEntry, LooksForTheBraceOnItsOwnLineOnly)
{
    CanFrame frame;
    EXPECT_TRUE(ParseScanEntry("row 7: {1,2,3} {4,5,6}", frame));
    EXPECT_EQ(frame.canId, 1u);
    EXPECT_FALSE(ParseScanEntry("no brace\n{ 1, 2, 3}", frame));
    EXPECT_FALSE(ParseScanEntry("\r{ 1, 2, 3}", frame));
    EXPECT_FALSE(ParseScanEntry("", frame));
    EXPECT_FALSE(ParseScanEntry(nullptr, frame));
}

TEST(ParseScanEntry, NeverReadsPastTheTerminatingZero)
{
    // Each text sits in a heap block of exactly its size, so a read beyond the
    // zero is caught by the address sanitizer.
    const char* texts[] = {"{",   "{ ",  "{ 0x180",        "{ 0x180,",      "{ 0x",
                           "{ $", "{ -", "{ 0x180, 1, 0x", "{ 0x180, 1, 2", "x"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const size_t size = std::strlen(text) + 1;
        std::unique_ptr<char[]> exact(new char[size]);
        std::memcpy(exact.get(), text, size);
        CanFrame frame;
        EXPECT_EQ(ParseScanEntry(exact.get(), frame), std::strcmp(text, "{ 0x180, 1, 2") == 0);
    }
}

TEST(ScanBucket, TakesIdBits10To7And3To0)
{
    EXPECT_EQ(ScanBucket(0x000), 0x00);
    EXPECT_EQ(ScanBucket(0x180), 0x30);
    EXPECT_EQ(ScanBucket(0x303), 0x63);
    EXPECT_EQ(ScanBucket(0x603), 0xC3);
    EXPECT_EQ(ScanBucket(0x7FF), 0xFF);
    EXPECT_EQ(ScanBucket(0x1F0), 0x30);  // bits 6-4 ignored
    EXPECT_EQ(ScanBucket(0xF80), 0xF0);  // bits above 10 ignored
}
