#include "AsciiAdapterProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool ReadHex(const std::string& text, size_t& at, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= text.size() || HexValue(text[at]) < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(HexValue(text[at]));
    }
    return true;
}

bool IsFrameLetter(char letter)
{
    return letter != '\0' && strchr("tTrR", letter) != nullptr;
}

// The adapter's own reading of a frame line: t iii l dd.. / T iiiiiiii l dd..
bool ParseFrameLine(const std::string& text, CanFrame& frame)
{
    memset(&frame, 0, sizeof frame);
    if (text.empty())
        return false;
    char letter = text[0];
    bool extended = letter == 'T' || letter == 'R';
    bool remote = letter == 'r' || letter == 'R';
    size_t at = 1;
    uint32_t id = 0;
    if (!ReadHex(text, at, extended ? 8 : 3, id) || at >= text.size() || text[at] < '0' || text[at] > '8')
        return false;
    frame.length = text[at++] - '0';
    frame.canId = id | (extended ? id_extended : 0u) | (remote ? id_remote : 0u);
    for (int i = 0; i < frame.length; ++i) {
        uint32_t byte = 0;
        if (!ReadHex(text, at, 2, byte))
            return false;
        frame.data[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

std::string FrameLine(const CanFrame& frame)
{
    char text[40];
    int n;
    bool extended = (frame.canId & id_extended) != 0;
    bool remote = (frame.canId & id_remote) != 0;
    if (extended)
        n = snprintf(text, sizeof text, "%c%08X%d", remote ? 'R' : 'T', frame.canId & 0x1FFFFFFF, frame.length);
    else
        n = snprintf(text, sizeof text, "%c%03X%d", remote ? 'r' : 't', frame.canId & 0x7FF, frame.length);
    std::string line(text, static_cast<size_t>(n));
    for (int i = 0; i < frame.length && i < 8; ++i) {
        snprintf(text, sizeof text, "%02X", frame.data[i]);
        line += text;
    }
    return line + "\r";
}
}  // namespace

AsciiAdapterProtocol::AsciiAdapterProtocol(VirtualControllers& bus) : controllers(bus)
{}

std::string AsciiAdapterProtocol::LineOf(const CanFrame& frame)
{
    return FrameLine(frame);
}

std::string AsciiAdapterProtocol::Wire() const
{
    MutexLock guard(lock);
    return wire;
}

std::vector<std::string> AsciiAdapterProtocol::Lines() const
{
    std::string all = Wire();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t cr = all.find('\r'); cr != std::string::npos; cr = all.find('\r', start)) {
        lines.push_back(all.substr(start, cr - start));
        start = cr + 1;
    }
    return lines;
}

std::vector<std::string> AsciiAdapterProtocol::FrameLines() const
{
    std::vector<std::string> frames;
    for (const std::string& line : Lines()) {
        if (!line.empty() && IsFrameLetter(line[0]))
            frames.push_back(line);
    }
    return frames;
}

void AsciiAdapterProtocol::SetNoise(const std::string& text)
{
    MutexLock guard(lock);
    noise = text;
}

void AsciiAdapterProtocol::SetAcknowledge(bool on)
{
    MutexLock guard(lock);
    acknowledge = on;
}

void AsciiAdapterProtocol::SetVersionReply(const std::string& line)
{
    MutexLock guard(lock);
    versionReply = line;
}

std::vector<AsciiAdapterProtocol::FrameEvent> AsciiAdapterProtocol::FrameEvents() const
{
    MutexLock guard(lock);
    return frameEvents;
}

void AsciiAdapterProtocol::Receive(const char* bytes, size_t count)
{
    {
        MutexLock guard(lock);
        wire.append(bytes, count);
    }
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\r') {
            std::string line;
            line.swap(lineBuffer);
            OnLine(line);
        } else {
            lineBuffer += bytes[i];
        }
    }
}

int AsciiAdapterProtocol::WaitMs(int atMost) const
{
    int64_t now = NowMs();
    int64_t wait = atMost;
    for (const Pending& p : pending)
        wait = std::max<int64_t>(0, std::min<int64_t>(wait, p.dueMs - now));
    return static_cast<int>(wait);
}

void AsciiAdapterProtocol::SendDue()
{
    int64_t now = NowMs();
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& a, const Pending& b) { return a.dueMs < b.dueMs; });
    while (!pending.empty() && pending.front().dueMs <= now) {
        std::string bytes = pending.front().bytes;
        const size_t event = pending.front().frameEvent;
        pending.erase(pending.begin());
        {
            MutexLock guard(lock);
            if (event < frameEvents.size() && !frameEvents[event].answered)
                frameEvents[event].answered = std::chrono::steady_clock::now();
        }
        Write(bytes);
    }
}

void AsciiAdapterProtocol::Schedule(std::string bytes, int delayMs)
{
    pending.push_back({NowMs() + delayMs, std::move(bytes), SIZE_MAX});
}

void AsciiAdapterProtocol::ForgetConnection()
{
    pending.clear();
    lineBuffer.clear();
    channelOpen = false;
}

void AsciiAdapterProtocol::OnLine(const std::string& line)
{
    bool acknowledging;
    std::string version;
    std::string before;
    {
        MutexLock guard(lock);
        acknowledging = acknowledge;
        version = versionReply;
        before = noise;
    }
    if (line.empty()) {
        Write("\r");
        return;
    }
    char letter = line[0];
    if (IsFrameLetter(letter)) {
        CanFrame frame;
        if (!channelOpen || !ParseFrameLine(line, frame)) {
            Write("\x07");
            return;
        }
        if (acknowledging)
            Write(letter == 'T' || letter == 'R' ? "Z\r" : "z\r");
        size_t event;
        {
            MutexLock guard(lock);
            event = frameEvents.size();
            frameEvents.push_back({line, std::chrono::steady_clock::now(), std::nullopt});
        }
        int64_t now = NowMs();
        for (const VirtualControllers::Output& out : controllers.Handle(frame))
            pending.push_back({now + out.delayMs, before + FrameLine(out.frame), event});
        return;
    }
    if (line == "V") {
        Write(version + "\r");
    } else if (line == "O") {
        channelOpen = true;
        Write("\r");
    } else if (line == "C") {
        channelOpen = false;
        Write("\r");
    } else if (line == "X1" || line == "X0" || (line.size() == 2 && line[0] == 'S')) {
        Write("\r");
    } else {
        Write("\x07");
    }
}
