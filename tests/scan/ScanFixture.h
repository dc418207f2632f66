#pragma once
// Shared set-up of the scan tests: every test starts with its own fresh copy
// of the built-in table, and tables loaded from files in its own folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "can/ComfortTelegram.h"
#include "scan/ScanData.h"
#include "scan/ScanTable.h"
#include "scan/SimulatedDevice.h"
#include "support/TestFolder.h"

// One row of a scan table.
struct Row {
    uint16_t canId, index, value;
    bool operator==(const Row& o) const { return canId == o.canId && index == o.index && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& out, const Row& r)
{
    char text[40];
    std::snprintf(text, sizeof(text), "(0x%03X, 0x%04X, 0x%04X)", r.canId, r.index, r.value);
    return out << text;
}

// The rows of a table, in table order.
inline std::vector<Row> RowsOf(const ScanTable& table)
{
    std::vector<Row> rows;
    for (int32_t j = 0; j < table.RowCount(); ++j) {
        const ScanRow& row = table.Row(j);
        rows.push_back({row.canId, row.index, row.value.load()});
    }
    return rows;
}

inline ComfortTelegram Telegram(const char* hex)
{
    ComfortTelegram t{};
    EXPECT_TRUE(TelegramFromHex(hex, t)) << hex;
    return t;
}

inline std::string Hex(const ComfortTelegram& t)
{
    char text[25];
    TelegramToHex(t, text);
    return text;
}

class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = ScanTable::BuiltIn();
        ASSERT_NE(table, nullptr);
        directory = FreshTestFolder("scan_files");
    }

    void TearDown() override { std::filesystem::remove_all(directory); }

    // Writes the bytes of content to a file in this test's own folder.
    std::string WriteFile(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = directory / name;
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path.string();
    }

    // Loads a table from content (heading line included) and expects success;
    // on failure the table in use stays.
    void LoadTable(const std::string& content)
    {
        std::shared_ptr<ScanTable> loaded;
        const Status status = ScanTable::Load(WriteFile("table.txt", content).c_str(), loaded);
        ASSERT_TRUE(status.IsOk()) << status.Text() << ": " << content.substr(0, 200);
        ASSERT_NE(loaded, nullptr) << content.substr(0, 200);
        table = std::move(loaded);
    }

    std::vector<Row> CurrentRows() const { return RowsOf(*table); }

    // The answer to request, or "none" when SimulateRequest gave none (and
    // then also checks that the answer was left as it was).
    std::string Answer(const char* request)
    {
        ComfortTelegram answer = Telegram("11 11 11 11 11 11 11 11 11 11 11 11");
        if (SimulateRequest(*table, Telegram(request), answer))
            return Hex(answer);
        EXPECT_EQ(Hex(answer), "111111111111111111111111");
        return "none";
    }

    std::shared_ptr<ScanTable> table;
    std::filesystem::path directory;
};
