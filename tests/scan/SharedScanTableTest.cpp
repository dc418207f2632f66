// One table shared by its holders: a reload swaps in a new table while
// holders of the old one keep reading it, and concurrent requests on one
// table see each other's writes (run under ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScanFixture.h"
#include "support/TelegramText.h"
#include "scan/SimulatedAnswerer.h"
#include "scan/SimulatedDevice.h"

namespace {

// A request from the PC (0x680) for element index at id: a read, or a write
// of value in the extended form.
ComfortTelegram Request(uint16_t id, uint16_t index, bool write = false, uint16_t value = 0)
{
    CanFrame frame;
    frame.BuildRequest(pc_can_id, id, index);
    if (write) {
        frame.data[0] = static_cast<uint8_t>((frame.data[0] & 0xF0) | tt_write);
        frame.SetValue(value);
    }
    ComfortTelegram request{};
    FrameToTelegram(frame, request);
    return request;
}

// The value an answer to a read carries, -1 when it is no answer to a read.
int AnsweredValue(const ComfortTelegram& answer)
{
    CanFrame frame;
    if (!TelegramToFrame(answer, frame) || (frame.data[0] & 0x0F) != tt_answer)
        return -1;
    return frame.Value();
}

}  // namespace

using SharedScanTable = ScanFixture;

TEST_F(SharedScanTable, TheRequestsOfTheseTestsAreTheKnownTelegrams)
{
    EXPECT_EQ(Hex(Request(0x180, 0x0001)),
              "0d0003010"
              "0fa00010000010c");
    EXPECT_EQ(Hex(Request(0x180, 0x0001, true, 0x0050)),
              "0d0003000"
              "0fa00010050015b");
}

TEST_F(SharedScanTable, AReloadLeavesTheOldTableToItsHolders)
{
    LoadTable("heading\n{ 0x180, 0x0001, 0x0011}\n{ 0x180, 0x0002, 0x0012}\n");
    SimulatedAnswerer server(table);
    std::shared_ptr<ScanTable> held = server.ScanTableInUse();  // as a request in progress holds it
    ASSERT_EQ(held, table);
    const std::weak_ptr<ScanTable> old = held;
    table.reset();

    const std::string newFile = WriteFile("new.txt", "heading\n{ 0x180, 0x0001, 0x0022}\n");
    std::shared_ptr<ScanTable> reloaded;
    ASSERT_TRUE(ScanTable::Load(newFile.c_str(), reloaded).IsOk());
    ASSERT_NE(reloaded, nullptr);
    server.SetScanTable(reloaded);
    EXPECT_EQ(server.ScanTableInUse(), reloaded);

    // The new table is served...
    ComfortTelegram reply = server.Answer(Request(0x180, 0x0001));
    EXPECT_EQ(AnsweredValue(reply), 0x0022);
    reply = server.Answer(Request(0x180, 0x0002));
    EXPECT_EQ(AnsweredValue(reply), value_not_available);
    // ...while the holder of the old one still reads and writes its rows.
    ComfortTelegram answer{};
    ASSERT_TRUE(SimulateRequest(*held, Request(0x180, 0x0002), answer));
    EXPECT_EQ(AnsweredValue(answer), 0x0012);
    ASSERT_TRUE(SimulateRequest(*held, Request(0x180, 0x0001, true, 0x0033), answer));
    EXPECT_EQ(Hex(answer), PositiveReplyHex());
    EXPECT_EQ(held->Read(0x180, 0x0001), 0x0033);
    EXPECT_EQ(reloaded->Read(0x180, 0x0001), 0x0022);

    // The old table goes when its last holder lets go.
    EXPECT_FALSE(old.expired());
    held.reset();
    EXPECT_TRUE(old.expired());
    reply = server.Answer(Request(0x180, 0x0001));
    EXPECT_EQ(AnsweredValue(reply), 0x0022);
}

TEST_F(SharedScanTable, WithoutATableTheServerAnswersNegatively)
{
    SimulatedAnswerer server(nullptr);
    EXPECT_EQ(Hex(server.Answer(Request(0x180, 0x0001))), NegativeReplyHex());
}

// Each thread writes rising values to its own row and reads them back, reads
// its neighbour's row (whose values may only rise), and writes one row that
// all threads share.
TEST_F(SharedScanTable, ConcurrentRequestsSeeEachOthersWrites)
{
    constexpr int threads = 4;
    constexpr uint16_t rounds = 3000;
    constexpr uint16_t sharedIndex = 0x0100;
    std::string content = "heading\n";
    for (int t = 0; t < threads; ++t)
        content += "{ 0x180, " + std::to_string(t + 1) + ", 0}\n";
    content += "{ 0x180, " + std::to_string(sharedIndex) + ", 0}\n";
    LoadTable(content);

    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ScanTable& shared = *table;
            const uint16_t own = static_cast<uint16_t>(t + 1);
            const uint16_t neighbour = static_cast<uint16_t>((t + 1) % threads + 1);
            int lastSeen = 0;
            for (uint16_t round = 1; round <= rounds; ++round) {
                ComfortTelegram answer{};
                if (!SimulateRequest(shared, Request(0x180, own, true, round), answer) ||
                    Hex(answer) != PositiveReplyHex())
                    ++failures[t];
                if (!SimulateRequest(shared, Request(0x180, own), answer) || AnsweredValue(answer) != round)
                    ++failures[t];
                if (!SimulateRequest(shared, Request(0x180, neighbour), answer))
                    ++failures[t];
                const int seen = AnsweredValue(answer);
                if (seen < lastSeen || seen > rounds)
                    ++failures[t];
                lastSeen = seen;
                const uint16_t mark = static_cast<uint16_t>((t << 12) | (round & 0x0FFF));
                if (!SimulateRequest(shared, Request(0x180, sharedIndex, true, mark), answer))
                    ++failures[t];
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], 0);
        EXPECT_EQ(table->Read(0x180, static_cast<uint16_t>(t + 1)), rounds);
    }
    const uint16_t last = table->Read(0x180, sharedIndex);
    EXPECT_LT(last >> 12, threads);
    EXPECT_EQ(last & 0x0FFF, rounds & 0x0FFF) << "the last write of some thread";
}
