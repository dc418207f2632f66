#include "scan/ScanFileFormat.h"

#include <ctime>
#include <fstream>
#include <sstream>

#include "can/IdTexts.h"

namespace {

std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

const char* SkipToLineEnd(const char* p, const char* end)
{
    while (p < end && !IsScanLineEnd(*p))
        ++p;
    return p;
}

// The last entry of a file's text, the heading line left out.
bool LastEntry(const std::string& text, scan_data& last)
{
    bool found = false;
    const char* const end = text.data() + text.size();  // the string's zero ends every reading
    const char* p = SkipToLineEnd(text.data(), end);
    while (p < end) {
        while (p < end && IsScanLineEnd(*p))
            ++p;
        if (p == end)
            break;
        scan_data row{};
        bool accepted = false;
        p = SkipToLineEnd(ParseScanLine(p, row, accepted), end);
        if (accepted) {
            last = row;
            found = true;
        }
    }
    return found;
}

}  // namespace

bool ParseScanEntry(const char* text, CanFrame& frame)
{
    frame.Clear();
    if (text == nullptr)
        return false;
    scan_data row{};
    bool accepted = false;
    ParseScanLine(text, row, accepted);
    if (!accepted)
        return false;
    frame.canId = row.canId;
    frame.SetExtendedIndex(row.index);
    frame.SetValue(row.value);
    return true;
}

std::string ScanEntryLine(const scan_data& row, const std::string& comment)
{
    return "{ " + IdText(row.canId) + ", " + IndexText(row.index) + ", " + RawText(row.value) + " },  // " + comment;
}

std::string ScanHeadingLine(const std::string& date, const std::string& source,
                            const std::vector<uint16_t>& controllers)
{
    std::string heading = "scan of " + date + " from " + source + ", controllers";
    for (uint16_t controller : controllers)
        heading += " " + IdText(controller);
    return heading;
}

bool PrepareScanFileResume(const std::string& path, ScanFileEnd& end)
{
    end = ScanFileEnd{};
    std::ifstream file(path, std::ios::binary);
    end.exists = static_cast<bool>(file);
    if (!end.exists)
        return true;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    file.close();
    const size_t lastLineEnd = text.rfind('\n');
    const size_t whole = lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1;
    if (whole != text.size()) {
        text.erase(whole);
        std::ofstream rewrite(path, std::ios::binary | std::ios::trunc);
        rewrite << text;
        if (!rewrite)
            return false;
    }
    end.hasEntry = LastEntry(text, end.last);
    return true;
}

ScanFileWriter::~ScanFileWriter()
{
    if (owned)
        std::fclose(out);
}

bool ScanFileWriter::Open(const std::string& path, bool append)
{
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr)
        return false;
    if (owned)
        std::fclose(out);
    out = file;
    owned = true;
    return true;
}

void ScanFileWriter::WriteHeading(const std::string& source, const std::vector<uint16_t>& controllers)
{
    WriteLine(ScanHeadingLine(Today(), source, controllers));
}

void ScanFileWriter::WriteEntry(const scan_data& row, const std::string& comment)
{
    WriteLine(ScanEntryLine(row, comment));
}

bool ScanFileWriter::Close()
{
    if (!owned)
        return true;
    owned = false;
    const bool stored = std::fclose(out) == 0;
    out = stdout;
    return stored;
}

void ScanFileWriter::WriteLine(const std::string& line)
{
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}
