#include "VirtualTcpAdapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

// The adapter's own reading of a frame line: t iii l dd.. / T iiiiiiii l dd..
bool ParseFrameLine(const std::string& text, KCanFrame& frame)
{
    memset(&frame, 0, sizeof frame);
    if (text.empty())
        return false;
    char letter = text[0];
    bool extended = letter == 'T' || letter == 'R';
    bool remote = letter == 'r' || letter == 'R';
    size_t at = 1;
    uint32_t id = 0;
    uint32_t length = 0;
    if (!ReadHex(text, at, extended ? 8 : 3, id) || at >= text.size() || text[at] < '0' || text[at] > '8')
        return false;
    length = static_cast<uint32_t>(text[at++] - '0');
    frame.canId = id | (extended ? 0x80000000u : 0) | (remote ? 0x40000000u : 0);
    frame.length = static_cast<int32_t>(length);
    for (uint32_t i = 0; i < length; ++i) {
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
    int n;
    bool extended = (frame.canId & 0x80000000u) != 0;
    bool remote = (frame.canId & 0x40000000u) != 0;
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

VirtualTcpAdapter::VirtualTcpAdapter(VirtualControllers& controllers)
    : controllers(controllers)
{
}

VirtualTcpAdapter::~VirtualTcpAdapter()
{
    stopping = true;
    Wake();
    if (thread.joinable())
        thread.join();
    if (connectionFd >= 0)
        close(connectionFd);
    if (listenFd >= 0)
        close(listenFd);
    for (int fd : wakePipe) {
        if (fd >= 0)
            close(fd);
    }
}

bool VirtualTcpAdapter::Start()
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (!OpenListener())
        return false;
    thread = std::thread([this] { Loop(); });
    return true;
}

bool VirtualTcpAdapter::OpenListener()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return false;
    }
    port = ntohs(address.sin_port);
    listenFd = fd;
    return true;
}

std::string VirtualTcpAdapter::Address() const
{
    return "127.0.0.1:" + std::to_string(port);
}

std::string VirtualTcpAdapter::Wire() const
{
    std::lock_guard<std::mutex> guard(lock);
    return wire;
}

std::vector<std::string> VirtualTcpAdapter::Lines() const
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

std::vector<std::string> VirtualTcpAdapter::FrameLines() const
{
    std::vector<std::string> frames;
    for (const std::string& line : Lines()) {
        if (!line.empty() && strchr("tTrR", line[0]) != nullptr)
            frames.push_back(line);
    }
    return frames;
}

void VirtualTcpAdapter::Wake()
{
    if (wakePipe[1] >= 0) {
        char one = 1;
        ssize_t ignored = write(wakePipe[1], &one, 1);
        (void)ignored;
    }
}

void VirtualTcpAdapter::RunOnLoop(std::function<void()> action)
{
    std::unique_lock<std::mutex> guard(lock);
    actions.push_back(std::move(action));
    uint64_t ticket = ++actionsQueued;
    Wake();
    actionsDone.wait(guard, [&] { return actionsRun >= ticket || stopping; });
}

void VirtualTcpAdapter::Drop(bool reset)
{
    RunOnLoop([this, reset] { CloseConnection(reset); });
}

void VirtualTcpAdapter::Refuse(bool refuse)
{
    RunOnLoop([this, refuse] {
        if (refuse) {
            CloseConnection(false);
            if (listenFd >= 0)
                close(listenFd);
            listenFd = -1;
        } else if (listenFd < 0) {
            OpenListener();
        }
    });
}

void VirtualTcpAdapter::Inject(const std::string& bytes)
{
    RunOnLoop([this, bytes] { SendNow(bytes); });
}

void VirtualTcpAdapter::SetNoise(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    noise = text;
}

void VirtualTcpAdapter::SetAcknowledge(bool on)
{
    std::lock_guard<std::mutex> guard(lock);
    acknowledge = on;
}

void VirtualTcpAdapter::SetVersionReply(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock);
    versionReply = line;
}

bool VirtualTcpAdapter::WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (NowMs() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void VirtualTcpAdapter::CloseConnection(bool reset)
{
    if (connectionFd < 0)
        return;
    if (reset) {
        linger hard{1, 0};
        setsockopt(connectionFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(connectionFd);
    connectionFd = -1;
    connected = false;
    pending.clear();
    lineBuffer.clear();
    channelOpen = false;
}

void VirtualTcpAdapter::SendNow(const std::string& bytes)
{
    if (connectionFd < 0)
        return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(connectionFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void VirtualTcpAdapter::OnLine(const std::string& line)
{
    std::string ack;
    std::string version;
    std::string before;
    {
        std::lock_guard<std::mutex> guard(lock);
        ack = acknowledge ? "z" : "";
        version = versionReply;
        before = noise;
    }
    if (line.empty()) {
        SendNow("\r");
        return;
    }
    char letter = line[0];
    if (strchr("tTrR", letter) != nullptr) {
        KCanFrame frame;
        if (!channelOpen || !ParseFrameLine(line, frame)) {
            SendNow("\x07");
            return;
        }
        if (!ack.empty())
            SendNow(letter == 'T' || letter == 'R' ? "Z\r" : "z\r");
        int64_t now = NowMs();
        for (const VirtualControllers::Output& out : controllers.Handle(frame))
            pending.push_back({now + out.delayMs, before + FrameLine(out.frame)});
        return;
    }
    if (line == "V") {
        SendNow(version + "\r");
    } else if (line == "O") {
        channelOpen = true;
        SendNow("\r");
    } else if (line == "C") {
        channelOpen = false;
        SendNow("\r");
    } else if (line == "X1" || line == "X0" || (line.size() == 2 && line[0] == 'S')) {
        SendNow("\r");
    } else {
        SendNow("\x07");
    }
}

void VirtualTcpAdapter::OnBytes(const char* bytes, int count)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        wire.append(bytes, static_cast<size_t>(count));
    }
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == '\r') {
            std::string line;
            line.swap(lineBuffer);
            OnLine(line);
        } else {
            lineBuffer += bytes[i];
        }
    }
}

void VirtualTcpAdapter::Loop()
{
    while (!stopping) {
        // Actions of the test, run here so that descriptors have one user.
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard<std::mutex> guard(lock);
            todo.swap(actions);
        }
        for (auto& action : todo)
            action();
        if (!todo.empty()) {
            std::lock_guard<std::mutex> guard(lock);
            actionsRun += todo.size();
            actionsDone.notify_all();
        }

        int64_t now = NowMs();
        int timeout = 50;
        for (const Pending& p : pending)
            timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(timeout, p.dueMs - now)));

        pollfd fds[3];
        int n = 0;
        fds[n++] = {wakePipe[0], POLLIN, 0};
        int listenAt = -1;
        int connectionAt = -1;
        int polledConnection = connectionFd;
        if (listenFd >= 0) {
            listenAt = n;
            fds[n++] = {listenFd, POLLIN, 0};
        }
        if (connectionFd >= 0) {
            connectionAt = n;
            fds[n++] = {connectionFd, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), timeout) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (listenAt >= 0 && (fds[listenAt].revents & POLLIN)) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                CloseConnection(false);
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                connectionFd = fd;
                connected = true;
                ++connections;
            }
        }
        if (connectionAt >= 0 && connectionFd == polledConnection && (fds[connectionAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[512];
            ssize_t got = recv(connectionFd, buffer, sizeof buffer, 0);
            if (got <= 0)
                CloseConnection(false);
            else
                OnBytes(buffer, static_cast<int>(got));
        }
        now = NowMs();
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending& a, const Pending& b) { return a.dueMs < b.dueMs; });
        while (!pending.empty() && pending.front().dueMs <= now) {
            std::string bytes = pending.front().bytes;
            pending.erase(pending.begin());
            SendNow(bytes);
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    actionsRun = actionsQueued;
    actionsDone.notify_all();
}
