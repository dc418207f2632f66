#pragma once
// Shared set-up of the scan tests: the scan table and the identification value
// are process-wide, so every test starts from and returns to the built-in
// table and the identification value it found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "can/ComfortTelegram.h"
#include "scan/ScanData.h"
#include "scan/ScanTable.h"

class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        UseBuiltInScanTable();
        savedIdentification = identificationValue;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        directory = std::filesystem::path(TEST_BINARY_DIR) / "scan_files" / name;
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }

    void TearDown() override {
        UseBuiltInScanTable();
        identificationValue = savedIdentification;
        std::filesystem::remove_all(directory);
    }

    // Writes the bytes of content to a file in this test's own folder.
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::filesystem::path path = directory / name;
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path.string();
    }

    // Loads a table from content (heading line included) and expects success.
    void LoadTable(const std::string& content) {
        ASSERT_TRUE(LoadScanTable(WriteFile("table.txt", content).c_str()));
    }

    uint16_t savedIdentification = 0;
    std::filesystem::path directory;
};

inline ComfortTelegram Telegram(const char* hex) {
    ComfortTelegram t{};
    EXPECT_TRUE(TelegramFromHex(hex, t)) << hex;
    return t;
}

inline std::string Hex(const ComfortTelegram& t) {
    char text[25];
    TelegramToHex(t, text);
    return text;
}
