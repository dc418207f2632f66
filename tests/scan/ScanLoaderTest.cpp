// The loader reads a file in pieces: entries must come out exactly as
// ParseScanEntry reads each line after the heading, wherever a piece ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScanFixture.h"

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// The rows a file of this text must give: ParseScanEntry on every line after
// the first, read from its first character.
std::vector<Row> ReferenceRows(const std::string& text)
{
    std::vector<Row> rows;
    size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && !IsLineEnd(text[p]))
            ++p;
        while (p < text.size() && IsLineEnd(text[p]))
            ++p;
        if (p >= text.size())
            break;
        CanFrame frame;
        if (ParseScanEntry(text.c_str() + p, frame)) {
            rows.push_back({static_cast<uint16_t>(frame.canId), static_cast<uint16_t>(frame.ElementIndex()),
                            static_cast<uint16_t>(frame.Value())});
        }
    }
    return rows;
}

constexpr size_t Piece = ScanTable::ReadPieceSize;

// A heading of `length` characters and its line end.
std::string Heading(size_t length)
{
    return std::string(length, 'h') + "\n";
}

}  // namespace

using ScanLoader = ScanFixture;

// Every piece size from one byte to the whole file, so that pieces end at
// every character of every line: the line end and the next line's start
// included.
TEST_F(ScanLoader, ALineAcrossPiecesReadsAsInOnePiece)
{
    const std::string lines[] = {
        "  { 0x180, 0x000C, 0x1234 },  // outside temperature\r\n",
        "{$180,,$c,4660}\r",
        "{ 32767, 65535, 65535}\n",
        "{ 0x180, 0x0003, 0X1}\n",         // refused: a glued upper-case X
        "{ 0x180, 0x00FA, 0x0001}\n",      // refused: the marker as index
        "{ 0x8000, 0x0003, 0x0001}\n",     // refused: id too large
        "{ 0x180, 0x0003, 0x00010000}\n",  // refused: value too large
        "{ 0x180, -1, 3}\n",               // refused: negative index
        "{ 0x180, 0x0003,\n 0x0001}\n",    // refused: the value on the next line
        "text { 0x0, 0x0, 0x0 }\n\n\n",
        "{ 0x180, 0x" + std::string(40, '0') + "7, 99999999999}\n",  // low 32 bits of long numbers
    };
    const std::string after = "{ 0x301, 0x0002, 0x00F1}";
    for (const std::string& line : lines) {
        const std::string content = "heading {1,2,3}\r\n" + line + after;
        const std::vector<Row> expected = ReferenceRows(content);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(expected.back(), (Row{0x301, 0x0002, 0x00F1}));
        const std::string path = WriteFile("table.txt", content);
        for (size_t piece = 1; piece <= content.size(); ++piece) {
            SCOPED_TRACE(testing::Message() << "line " << testing::PrintToString(line) << ", pieces of " << piece);
            std::shared_ptr<ScanTable> loaded;
            ASSERT_TRUE(ScanTable::Load(path.c_str(), loaded, piece).IsOk());
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(RowsOf(*loaded), expected);
        }
    }
}

// With the pieces the programs use: a line across the first boundary.
TEST_F(ScanLoader, ALineAcrossTheFirstFullPiece)
{
    const std::string line = "  { 0x180, 0x000C, 0x1234 },  // outside temperature\r\n";
    for (size_t split : {size_t{0}, size_t{3}, size_t{9}, size_t{26}, line.size() - 1}) {
        SCOPED_TRACE(split);
        const std::string content = Heading(Piece - split - 1) + line + "{ 0x301, 0x0002, 0x00F1}\n";
        LoadTable(content);
        EXPECT_EQ(CurrentRows(), (std::vector<Row>{{0x180, 0x000C, 0x1234}, {0x301, 0x0002, 0x00F1}}));
    }
}

TEST_F(ScanLoader, LongLinesAcrossSeveralPieces)
{
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"heading longer than a piece", Heading(2 * Piece + 7) + "{ 0x180, 1, 2}\n"},
        {"entry after spaces longer than a piece", "heading\n{" + std::string(Piece + 3, ' ') + "0x180, 1, 2}\n"},
        {"number of more digits than a piece holds",
         "heading\n{ 0x180, 0x" + std::string(Piece + 5, '0') + "1, 2}\n{ 0x180, 3, 4}\n"},
        {"comment longer than two pieces",
         "heading\n{ 0x180, 1, 2} //" + std::string(2 * Piece, 'c') + "\n{ 0x180, 3, 4}"},
        {"line without entry longer than a piece", "heading\n" + std::string(Piece + 1, 'x') + "\n{ 0x180, 3, 4}"},
        {"run of line ends across a piece", "heading\n" + std::string(Piece, '\n') + "{ 0x180, 3, 4}"},
        {"zero bytes in a line",
         std::string("heading\n{ 0x180, 1, 2}\0\n", 24) + std::string("{ 0\0x180, 3, 4}\n", 16) + "{ 5, 6, 7}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoadTable(c.content);
        const std::vector<Row> expected = ReferenceRows(c.content);
        EXPECT_EQ(CurrentRows(), expected);
        EXPECT_FALSE(expected.empty());
    }
}

// A file of many pieces: every row, in order, and the index over them.
TEST_F(ScanLoader, ManyPiecesKeepEveryRowInOrder)
{
    std::string content = "CAN id, element index, value\r\n";
    std::vector<Row> expected;
    char line[64];
    for (uint32_t i = 0; content.size() < 3 * Piece + 100; ++i) {
        const uint16_t id = static_cast<uint16_t>(0x100 + ((i / 40000) << 7));
        const uint16_t index = static_cast<uint16_t>(i % 40000 == 0xFA ? 0xFB : i % 40000);
        const uint16_t value = static_cast<uint16_t>(i * 7);
        std::snprintf(line, sizeof line, "  { 0x%03x, 0x%04x, %u },  // row %u\r\n", id, index, value, i);
        content += line;
        expected.push_back({id, index, value});
    }
    LoadTable(content);
    ASSERT_EQ(table->RowCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(CurrentRows(), expected);
    EXPECT_EQ(table->Bucket(ScanBucket(0x100)).first, 0);
    EXPECT_EQ(table->Bucket(ScanBucket(0x100)).count, 40000);
    EXPECT_EQ(table->Bucket(ScanBucket(0x180)).first, 40000);
    uint16_t value = 0;
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 0x0002, value));
    EXPECT_EQ(value, static_cast<uint16_t>(40002 * 7));
    // Rows are kept in blocks of ScanTable::BlockRows: this bucket spans two.
    ASSERT_GT(table->RowCount(), 70000);
    static_assert(ScanTable::BlockRows > 40000 && ScanTable::BlockRows < 70000, "the bucket spans a block end");
    EXPECT_TRUE(SimulatedRead(*table, 0x180, 30000, value));
    EXPECT_EQ(value, static_cast<uint16_t>(70000 * 7));
}
