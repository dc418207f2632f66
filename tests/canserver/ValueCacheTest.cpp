#include "canserver/ValueCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/VirtualControllers.h"

namespace {

using Clock = ValueCache::Clock;
using std::chrono::seconds;

CanFrame Frame(uint32_t canId, std::initializer_list<uint8_t> data)
{
    return VirtualControllers::MakeFrame(canId, data);
}

// What the cache holds for one element after one frame, or nothing.
struct Expected {
    uint16_t controller;
    uint16_t index;
    uint16_t value;
    HeardKind kind;
};

TEST(ValueCache, TakesWholeAnswersAndWritesByTheirController)
{
    struct Case {
        const char* name;
        CanFrame frame;
        std::optional<Expected> held;
    };
    const std::vector<Case> cases = {
        {"an answer to this program: the sender's", VirtualControllers::MakeAnswer(0x180, 0x680, 0x000C, 0x0045),
         Expected{0x180, 0x000C, 0x0045, HeardKind::answer}},
        {"an answer to a display", VirtualControllers::MakeAnswer(0x180, 0x301, 0x0011, 0x00D2),
         Expected{0x180, 0x0011, 0x00D2, HeardKind::answer}},
        {"an answer in the short form", Frame(0x500, {0x62, 0x01, 0x0E, 0x01, 0x2C}),
         Expected{0x500, 0x000E, 0x012C, HeardKind::answer}},
        {"\"not available\" is what the controller said", VirtualControllers::MakeAnswer(0x180, 0x301, 0x0112, 0x8000),
         Expected{0x180, 0x0112, 0x8000, HeardKind::answer}},
        {"a write: the receiver's, as told", VirtualControllers::MakeWrite(0x301, 0x180, 0x0112, 0x0154),
         Expected{0x180, 0x0112, 0x0154, HeardKind::write}},
        {"a write of this program", VirtualControllers::MakeWrite(0x680, 0x601, 0x0005, 0x00C8),
         Expected{0x601, 0x0005, 0x00C8, HeardKind::write}},
        {"a read carries no value", VirtualControllers::MakeRead(0x301, 0x180, 0x000C), std::nullopt},
        {"an answer cut after its index", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C}), std::nullopt},
        {"an answer cut inside its value", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00}), std::nullopt},
        {"a short-form answer cut", Frame(0x180, {0x62, 0x01, 0x0C, 0x00}), std::nullopt},
        {"an 8-byte frame", Frame(0x180, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x45, 0x00}), std::nullopt},
        {"an unknown telegram type", Frame(0x180, {0x66, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x45}), std::nullopt},
        {"a 29-bit identifier", Frame(0x180 | id_extended, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x45}), std::nullopt},
        {"a remote request", Frame(0x180 | id_remote, {0x62, 0x01, 0xFA, 0x00, 0x0C, 0x00, 0x45}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueCache cache;
        const Clock::time_point heard = Clock::now();
        EXPECT_EQ(cache.Hear(c.frame, heard, WallTime{1700000000, 5}), c.held.has_value());
        if (!c.held) {
            EXPECT_EQ(cache.Size(), 0u);
            EXPECT_TRUE(cache.Controllers().empty());
            continue;
        }
        ASSERT_EQ(cache.Size(), 1u);
        const auto found = cache.Lookup(c.held->controller, c.held->index, heard + seconds(3));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->value.value, c.held->value);
        EXPECT_EQ(found->value.kind, c.held->kind);
        EXPECT_EQ(found->value.wallTime.seconds, 1700000000);
        EXPECT_EQ(found->age, seconds(3));
        const auto controllers = cache.Controllers();
        ASSERT_EQ(controllers.size(), 1u);
        EXPECT_EQ(controllers[0].id, c.held->controller);
        EXPECT_EQ(controllers[0].values, 1u);
    }
}

TEST(ValueCache, TheLatestFrameOfAnElementHolds)
{
    ValueCache cache;
    const Clock::time_point t0 = Clock::now();
    cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x301, 0x0112, 0x00C8), t0, WallTime{});
    // A write seen later is what the controller was told: it replaces the
    // answer, marked as a write, until an answer says what it holds.
    cache.Hear(VirtualControllers::MakeWrite(0x301, 0x180, 0x0112, 0x00D2), t0 + seconds(1), WallTime{});
    auto found = cache.Lookup(0x180, 0x0112, t0 + seconds(1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value.value, 0x00D2);
    EXPECT_EQ(found->value.kind, HeardKind::write);
    EXPECT_EQ(found->age, Clock::duration::zero());
    cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x680, 0x0112, 0x00C8), t0 + seconds(2), WallTime{});
    found = cache.Lookup(0x180, 0x0112, t0 + seconds(2));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value.value, 0x00C8);
    EXPECT_EQ(found->value.kind, HeardKind::answer);
    EXPECT_EQ(cache.Size(), 1u);
    // The same index at another controller is another element.
    EXPECT_FALSE(cache.Lookup(0x500, 0x0112));
}

// The bound drops the element heard longest ago; hearing one again makes it
// the newest.
TEST(ValueCache, TheBoundDropsTheOldestFirst)
{
    ValueCache cache(3);
    const Clock::time_point t0 = Clock::now();
    auto hear = [&](uint16_t index, int at) {
        cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x301, index, index), t0 + seconds(at), WallTime{});
    };
    hear(1, 0);
    hear(2, 1);
    hear(3, 2);
    hear(1, 3);  // 2 is now the oldest
    hear(4, 4);
    auto indices = [&] {
        std::vector<uint16_t> held;
        for (const ValueCache::Value& v : cache.Snapshot())
            held.push_back(v.index);
        return held;
    };
    EXPECT_EQ(indices(), (std::vector<uint16_t>{3, 1, 4}));
    EXPECT_FALSE(cache.Lookup(0x180, 2));
    hear(5, 5);
    hear(6, 6);
    EXPECT_EQ(indices(), (std::vector<uint16_t>{4, 5, 6}));
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_EQ(cache.Capacity(), 3u);
}

TEST(ValueCache, ListsTheControllersHeardWithTheirValues)
{
    ValueCache cache(3);
    const Clock::time_point t0 = Clock::now();
    cache.Hear(VirtualControllers::MakeAnswer(0x500, 0x680, 0x000E, 1), t0, WallTime{10, 0});
    cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x301, 0x000C, 1), t0 + seconds(1), WallTime{11, 0});
    cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x301, 0x0011, 1), t0 + seconds(2), WallTime{12, 0});
    // Heard again: no second value, but heard later.
    cache.Hear(VirtualControllers::MakeAnswer(0x180, 0x301, 0x000C, 2), t0 + seconds(3), WallTime{13, 0});
    // A read is no value: it does not make its sender or receiver heard.
    cache.Hear(VirtualControllers::MakeRead(0x301, 0x601, 0x000C), t0 + seconds(4), WallTime{14, 0});

    struct Listed {
        uint16_t id;
        size_t values;
        int lastHeardSecond;
    };
    auto check = [&](const std::vector<Listed>& expected) {
        const auto listed = cache.Controllers();
        ASSERT_EQ(listed.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(listed[i].id, expected[i].id);
            EXPECT_EQ(listed[i].values, expected[i].values);
            EXPECT_EQ(listed[i].lastHeard, t0 + seconds(expected[i].lastHeardSecond));
            EXPECT_EQ(listed[i].lastHeardWall.seconds, 10 + expected[i].lastHeardSecond);
        }
    };
    check({{0x180, 2, 3}, {0x500, 1, 0}});
    // A write to a new controller drops 0x500's one value: 0x500 stays
    // listed as heard, with none held.
    cache.Hear(VirtualControllers::MakeWrite(0x301, 0x601, 0x0005, 7), t0 + seconds(5), WallTime{15, 0});
    check({{0x180, 2, 3}, {0x500, 0, 0}, {0x601, 1, 5}});
}

// The receive thread hears while others read: every copy is a whole table,
// within the bound and the oldest first.
TEST(ValueCache, ReadersOnOtherThreadsSeeWholeTables)
{
    ValueCache cache(64);
    const Clock::time_point t0 = Clock::now();
    std::atomic<bool> done{false};
    std::thread hearing([&] {
        for (int i = 0; i < 20000; ++i) {
            const auto index = static_cast<uint16_t>(i % 100);
            cache.Hear(VirtualControllers::MakeAnswer(static_cast<uint16_t>(0x180 + i % 3), 0x301, index, index),
                       t0 + std::chrono::microseconds(i), WallTime{});
        }
        done = true;
    });
    int copies = 0;
    while (!done || copies == 0) {
        const std::vector<ValueCache::Value> values = cache.Snapshot();
        ASSERT_LE(values.size(), 64u);
        for (size_t i = 1; i < values.size(); ++i)
            ASSERT_LE(values[i - 1].heard, values[i].heard);
        size_t listed = 0;
        for (const ValueCache::Controller& c : cache.Controllers())
            listed += c.values;
        ASSERT_LE(listed, 64u);
        (void)cache.Lookup(0x180, 3);
        ++copies;
    }
    hearing.join();
    EXPECT_EQ(cache.Size(), 64u);
}

}  // namespace
