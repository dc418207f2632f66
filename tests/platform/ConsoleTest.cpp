// The console's journal prefixes and its check of the journal's stream.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "support/ConsoleCapture.h"

namespace {

struct PrefixCase {
    const char* what;
    Priority priority;
    const char* text;
    bool startsAtLineStart;
    const char* expected;
    bool endsAtLineStart;
};

class ConsolePrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(ConsolePrefixTest, EveryLineGetsThePriorityOfItsText)
{
    const PrefixCase& c = GetParam();
    bool atLineStart = c.startsAtLineStart;
    const std::string text(c.text);
    EXPECT_EQ(ConsoleText(c.priority, text.data(), text.size(), true, atLineStart), c.expected);
    EXPECT_EQ(atLineStart, c.endsAtLineStart);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsolePrefixTest,
    testing::Values(PrefixCase{"OneLine", Priority::note, "bye-bye\n", true, "<6>bye-bye\n", true},
                    PrefixCase{"LeadingEmptyLine", Priority::note, "\nbye-bye\n", true, "<6>\n<6>bye-bye\n", true},
                    PrefixCase{"EmptyLinesAtTheEnd", Priority::error, "TCP/IP server not established\n\n", true,
                               "<3>TCP/IP server not established\n<3>\n", true},
                    PrefixCase{"TwoLinesOfATrace", Priority::warning, "set param (false)> X\n 180 00 [7]\n", true,
                               "<4>set param (false)> X\n<4> 180 00 [7]\n", true},
                    PrefixCase{"TextWithoutLineEnd", Priority::trace, "recv: 0d", true, "<7>recv: 0d", false},
                    PrefixCase{"RestOfAStartedLine", Priority::trace, " 00\nsend: 55\n", false, " 00\n<7>send: 55\n",
                               true},
                    PrefixCase{"Nothing", Priority::note, "", true, "", true}),
    [](const testing::TestParamInfo<PrefixCase>& param) { return std::string(param.param.what); });

TEST(ConsoleTextTest, WithoutTheJournalTextStaysAsItIs)
{
    const std::string texts[] = {"\nbye-bye\n", "server established: 1.2.3.4:5\n\n", "partial", "<3>looks like one\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        bool atLineStart = true;
        EXPECT_EQ(ConsoleText(Priority::error, text.data(), text.size(), false, atLineStart), text);
        EXPECT_EQ(atLineStart, text.back() == '\n');
    }
}

TEST(ConsoleJournalTest, OnlyTheNamedStreamIsTheJournal)
{
    char path[] = "/tmp/console_journal_XXXXXX";
    const int file = mkstemp(path);
    ASSERT_NE(file, -1);
    unlink(path);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    struct stat fileStatus {};
    ASSERT_EQ(fstat(file, &fileStatus), 0);
    const std::string device = std::to_string(fileStatus.st_dev);
    const std::string inode = std::to_string(fileStatus.st_ino);
    const std::string named = device + ":" + inode;

    struct Case {
        const char* what;
        int descriptor;
        const char* value;
        bool journal;
    };
    const std::string otherInode = device + ":" + std::to_string(fileStatus.st_ino + 1);
    const std::string otherDevice = std::to_string(fileStatus.st_dev + 1) + ":" + inode;
    const std::string trailing = named + "x";
    const Case cases[] = {
        {"the file it names", file, named.c_str(), true},
        {"another file", pipeEnds[1], named.c_str(), false},
        {"another inode", file, otherInode.c_str(), false},
        {"another device", file, otherDevice.c_str(), false},
        {"no variable", file, nullptr, false},
        {"empty", file, "", false},
        {"no colon", file, inode.c_str(), false},
        {"text after the numbers", file, trailing.c_str(), false},
        {"a closed descriptor", -1, named.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsJournalStream(c.descriptor, c.value), c.journal);
    }
    close(file);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

TEST(ConsolePrintTest, LinesOfThreadsPrintingAtOnceStayWhole)
{
    // Each text is two lines written by one call, long enough that a
    // write of pieces would show: the lines of one text stay whole and
    // together.
    constexpr int threads = 4;
    constexpr int texts = 200;
    const std::string filler(300, '.');
    ConsoleCapture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t, &filler] {
            for (int i = 0; i < texts; ++i)
                ConsolePrint(Priority::trace, "thread %d text %d %s\nthread %d end %d\n", t, i, filler.c_str(), t, i);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const std::string output = capture.Stop();

    std::istringstream lines(output);
    std::string first;
    int count = 0;
    while (std::getline(lines, first)) {
        std::string second;
        ASSERT_TRUE(std::getline(lines, second)) << first;
        int t = -1;
        int i = -1;
        ASSERT_EQ(sscanf(first.c_str(), "thread %d text %d", &t, &i), 2) << first;
        EXPECT_EQ(first, "thread " + std::to_string(t) + " text " + std::to_string(i) + " " + filler);
        EXPECT_EQ(second, "thread " + std::to_string(t) + " end " + std::to_string(i));
        ++count;
    }
    EXPECT_EQ(count, threads * texts);
}

}  // namespace
