// Files read whole and files written new: what is not a regular file of a
// sensible size is refused without blocking, and a new file never replaces
// one that is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/RegularFile.h"
#include "support/TestFolder.h"

namespace {

std::string Content(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

struct ReadCase {
    const char* name;
    // Makes the thing to read in the folder and returns its path.
    std::string (*make)(const std::filesystem::path& folder);
    bool ok;
    const char* reason;  // part of the failure's text
};

std::string Small(const std::filesystem::path& folder)
{
    std::ofstream(folder / "small") << "secret\n";
    return (folder / "small").string();
}

std::string AtTheLimit(const std::filesystem::path& folder)
{
    std::ofstream(folder / "limit") << std::string(64, 'x');
    return (folder / "limit").string();
}

std::string OneByteOver(const std::filesystem::path& folder)
{
    std::ofstream(folder / "big") << std::string(65, 'x');
    return (folder / "big").string();
}

std::string Fifo(const std::filesystem::path& folder)
{
    const std::string path = (folder / "fifo").string();
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

std::string Zero(const std::filesystem::path&)
{
    return "/dev/zero";
}

std::string Folder(const std::filesystem::path& folder)
{
    return folder.string();
}

std::string Missing(const std::filesystem::path& folder)
{
    return (folder / "missing").string();
}

const ReadCase readCases[] = {
    {"small_file", Small, true, ""},
    {"at_the_limit", AtTheLimit, true, ""},
    {"one_byte_over", OneByteOver, false, "65 bytes, more than the 64 it may have"},
    {"fifo", Fifo, false, "not a regular file but a FIFO"},
    {"dev_zero", Zero, false, "not a regular file but a character device"},
    {"folder", Folder, false, "not a regular file but a directory"},
    {"missing", Missing, false, "No such file or directory"},
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadRegularFileTest : public ::testing::TestWithParam<ReadCase> {};

}  // namespace

TEST_P(ReadRegularFileTest, TakesOnlyRegularFilesWithinTheLimit)
{
    const ReadCase& c = GetParam();
    const std::filesystem::path folder = FreshTestFolder("platform");
    const std::string path = c.make(folder);
    ASSERT_FALSE(path.empty());
    // A FIFO without a writer would hold a blocking open for ever: the test
    // ends only because neither call waits for one.
    std::string content = "before";
    const Status read = ReadRegularFile(path, 64, content);
    const Status checked = CheckRegularFile(path, 64);
    EXPECT_EQ(read.IsOk(), c.ok) << read.Text();
    EXPECT_EQ(checked.IsOk(), c.ok) << checked.Text();
    if (c.ok) {
        EXPECT_EQ(content, Content(path));
    } else {
        EXPECT_TRUE(content.empty());
        EXPECT_NE(read.Text().find(c.reason), std::string::npos) << read.Text();
        EXPECT_EQ(checked.Text(), read.Text());
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadRegularFileTest, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return param.param.name; });

TEST(ReadRegularFileStart, TakesTheStartOfALongerFile)
{
    const std::filesystem::path folder = FreshTestFolder("platform");
    const std::string path = OneByteOver(folder);
    std::string content;
    ASSERT_TRUE(ReadRegularFileStart(path, 10, content).IsOk());
    EXPECT_EQ(content, std::string(10, 'x'));
    EXPECT_FALSE(ReadRegularFileStart("/dev/zero", 10, content).IsOk());
    EXPECT_TRUE(content.empty());
    std::filesystem::remove_all(folder);
}

TEST(WriteNewFile, AFileIsWrittenNewAndNeverOverwritten)
{
    const std::filesystem::path folder = FreshTestFolder("platform");
    const std::string path = (folder / "mqtt.toml").string();
    ASSERT_TRUE(CheckNewFile(path).IsOk());
    const Status first = WriteNewFile(path, "first\n");
    ASSERT_TRUE(first.IsOk()) << first.Text();
    const Status second = WriteNewFile(path, "second\n");
    EXPECT_TRUE(FileExisted(second)) << second.Text();
    EXPECT_TRUE(FileExisted(CheckNewFile(path)));
    EXPECT_EQ(Content(path), "first\n");
    // Nothing is left beside it, of the writing or of the check.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // A dangling link is a name taken too: writing would go where it points.
    const std::string link = (folder / "link.toml").string();
    std::filesystem::create_symlink(folder / "nowhere", link);
    EXPECT_TRUE(FileExisted(CheckNewFile(link)));
    EXPECT_TRUE(FileExisted(WriteNewFile(link, "x\n")));
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    std::filesystem::remove_all(folder);
}

namespace {

struct UnwritableCase {
    const char* name;
    const char* below;  // the file's path below the test's folder
    int error;
};

// Both fail for root too.
const UnwritableCase unwritableCases[] = {
    {"missing_folder", "no-such-folder/mqtt.toml", ENOENT},
    {"below_a_regular_file", "plain/mqtt.toml", ENOTDIR},
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.name;
}

class NewFileTest : public ::testing::TestWithParam<UnwritableCase> {};

}  // namespace

TEST_P(NewFileTest, TheSystemsReasonComesBackAndNothingIsMade)
{
    const std::filesystem::path folder = FreshTestFolder("platform");
    std::ofstream(folder / "plain") << "a file, not a folder\n";
    const std::string path = (folder / GetParam().below).string();
    const Status checked = CheckNewFile(path);
    const Status written = WriteNewFile(path, "x\n");
    for (const Status* failure : {&checked, &written}) {
        EXPECT_FALSE(failure->IsOk());
        EXPECT_FALSE(FileExisted(*failure));
        EXPECT_EQ(failure->SystemError(), GetParam().error) << failure->Text();
        EXPECT_EQ(failure->Text(), strerrordesc_np(GetParam().error));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Paths, NewFileTest, ::testing::ValuesIn(unwritableCases),
                         [](const ::testing::TestParamInfo<UnwritableCase>& param) { return param.param.name; });
