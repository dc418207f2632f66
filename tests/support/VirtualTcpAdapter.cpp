#include "VirtualTcpAdapter.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "LoopbackSocket.h"

VirtualTcpAdapter::VirtualTcpAdapter(VirtualControllers& bus) : AsciiAdapterProtocol(bus)
{}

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
    // The same port again once refusing ends, taken at once.
    LoopbackSocket listener(BindSettings{INADDR_LOOPBACK, port, true});
    if (!listener.Listen(4))
        return false;
    port = listener.Port();
    listenFd = listener.Release();
    return true;
}

std::string VirtualTcpAdapter::Address() const
{
    return "127.0.0.1:" + std::to_string(port);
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
    MutexLock guard(actionsLock);
    actions.push_back(std::move(action));
    uint64_t ticket = ++actionsQueued;
    Wake();
    guard.Wait(actionsDone, [&]() REQUIRES(actionsLock) { return actionsRun >= ticket || stopping; });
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
    RunOnLoop([this, bytes] { Write(bytes); });
}

void VirtualTcpAdapter::InjectPaced(const std::vector<std::string>& lines, int perSecond)
{
    RunOnLoop([this, lines, perSecond] {
        const size_t perBatch = std::max<size_t>(1, static_cast<size_t>(perSecond) / 100);
        for (size_t first = 0; first < lines.size(); first += perBatch) {
            std::string batch;
            for (size_t i = first; i < std::min(lines.size(), first + perBatch); ++i)
                batch += lines[i];
            Schedule(std::move(batch), static_cast<int>(first * 1000 / static_cast<size_t>(perSecond)));
        }
    });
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
    ForgetConnection();
}

void VirtualTcpAdapter::Write(const std::string& bytes)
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

void VirtualTcpAdapter::Loop()
{
    while (!stopping) {
        // Actions of the test, run here so that descriptors have one user.
        std::vector<std::function<void()>> todo;
        {
            MutexLock guard(actionsLock);
            todo.swap(actions);
        }
        for (auto& action : todo)
            action();
        if (!todo.empty()) {
            MutexLock guard(actionsLock);
            actionsRun += todo.size();
            actionsDone.notify_all();
        }

        int timeout = WaitMs(50);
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
        if (connectionAt >= 0 && connectionFd == polledConnection &&
            (fds[connectionAt].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[512];
            ssize_t got = recv(connectionFd, buffer, sizeof buffer, 0);
            if (got <= 0)
                CloseConnection(false);
            else
                Receive(buffer, static_cast<size_t>(got));
        }
        SendDue();
    }
    MutexLock guard(actionsLock);
    actionsRun = actionsQueued;
    actionsDone.notify_all();
}
