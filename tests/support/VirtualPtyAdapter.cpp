#include "VirtualPtyAdapter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ReadHex(const std::string& text, size_t& at, int digits, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i, ++at) {
        if (at >= text.size() || !isxdigit(static_cast<unsigned char>(text[at])))
            return false;
        char c = static_cast<char>(tolower(static_cast<unsigned char>(text[at])));
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return true;
}

// The adapter's own reading of a frame line: t iii l dd.. / T iiiiiiii l dd..
bool ParseFrameLine(const std::string& text, KCanFrame& frame)
{
    memset(&frame, 0, sizeof frame);
    bool extended = text[0] == 'T' || text[0] == 'R';
    bool remote = text[0] == 'r' || text[0] == 'R';
    size_t at = 1;
    uint32_t id = 0;
    if (!ReadHex(text, at, extended ? 8 : 3, id) || at >= text.size() || text[at] < '0' || text[at] > '8')
        return false;
    frame.length = text[at++] - '0';
    frame.canId = id | (extended ? 0x80000000u : 0) | (remote ? 0x40000000u : 0);
    for (int i = 0; i < frame.length; ++i) {
        uint32_t byte = 0;
        if (!ReadHex(text, at, 2, byte))
            return false;
        frame.data[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

std::string FrameLine(const KCanFrame& frame)
{
    char text[40];
    bool extended = (frame.canId & 0x80000000u) != 0;
    bool remote = (frame.canId & 0x40000000u) != 0;
    if (extended)
        snprintf(text, sizeof text, "%c%08X%d", remote ? 'R' : 'T', frame.canId & 0x1FFFFFFF, frame.length);
    else
        snprintf(text, sizeof text, "%c%03X%d", remote ? 'r' : 't', frame.canId & 0x7FF, frame.length);
    std::string line(text);
    for (int i = 0; i < frame.length && i < 8; ++i) {
        snprintf(text, sizeof text, "%02X", frame.data[i]);
        line += text;
    }
    return line + "\r";
}
}  // namespace

VirtualPtyAdapter::VirtualPtyAdapter(VirtualControllers& controllers)
    : controllers(controllers)
{
}

VirtualPtyAdapter::~VirtualPtyAdapter()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
}

bool VirtualPtyAdapter::Start()
{
    if (!pty.Ok())
        return false;
    thread = std::thread([this] { Loop(); });
    return true;
}

std::string VirtualPtyAdapter::Wire() const
{
    std::lock_guard<std::mutex> guard(lock);
    return wire;
}

std::vector<std::string> VirtualPtyAdapter::Lines() const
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

std::vector<std::string> VirtualPtyAdapter::FrameLines() const
{
    std::vector<std::string> frames;
    for (const std::string& line : Lines()) {
        if (!line.empty() && strchr("tTrR", line[0]) != nullptr)
            frames.push_back(line);
    }
    return frames;
}

void VirtualPtyAdapter::Send(const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    pty.Write(bytes);
}

void VirtualPtyAdapter::Inject(const std::string& bytes)
{
    Send(bytes);
}

void VirtualPtyAdapter::OnLine(const std::string& line)
{
    if (line.empty()) {
        Send("\r");
        return;
    }
    char letter = line[0];
    if (strchr("tTrR", letter) != nullptr) {
        KCanFrame frame;
        if (!channelOpen || !ParseFrameLine(line, frame)) {
            Send("\x07");
            return;
        }
        Send(letter == 'T' || letter == 'R' ? "Z\r" : "z\r");
        int64_t now = NowMs();
        for (const VirtualControllers::Output& out : controllers.Handle(frame))
            pending.push_back({now + out.delayMs, FrameLine(out.frame)});
        return;
    }
    if (line == "V") {
        Send("V1013\r");
    } else if (line == "O") {
        channelOpen = true;
        Send("\r");
    } else if (line == "C") {
        channelOpen = false;
        Send("\r");
    } else if (line == "X1" || line == "X0" || (line.size() == 2 && line[0] == 'S')) {
        Send("\r");
    } else {
        Send("\x07");
    }
}

void VirtualPtyAdapter::Loop()
{
    while (!stopping) {
        int64_t now = NowMs();
        int timeout = 20;
        for (const Pending& p : pending)
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout, p.dueMs - now)));

        pollfd p{pty.MasterFd(), POLLIN, 0};
        int ready = poll(&p, 1, timeout);
        if (ready > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            ssize_t got = read(pty.MasterFd(), buffer, sizeof buffer);
            if (got > 0) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    wire.append(buffer, static_cast<size_t>(got));
                }
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[i] == '\r') {
                        std::string line;
                        line.swap(lineBuffer);
                        OnLine(line);
                    } else {
                        lineBuffer += buffer[i];
                    }
                }
            }
        } else if (ready > 0) {
            // No slave side open at the moment (hang-up): wait like a quiet line.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        now = NowMs();
        std::vector<Pending> due;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->dueMs <= now) {
                due.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        for (const Pending& d : due)
            Send(d.bytes);
    }
}
