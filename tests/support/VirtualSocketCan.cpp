#include "support/VirtualSocketCan.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "drivers/SocketCanFrame.h"

VirtualSocketCan::VirtualSocketCan(VirtualControllers& controllers) : bus(controllers), worker([this] { Loop(); })
{}

VirtualSocketCan::~VirtualSocketCan()
{
    stop = true;
    wake.Signal();
    worker.join();
    MutexLock guard(lock);
    CloseConnection();
    if (listenFd >= 0) {
        close(listenFd);
        unlink(listenPath.c_str());
    }
}

bool VirtualSocketCan::Listen(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    {
        MutexLock guard(lock);
        listenFd = fd;
        listenPath = path;
    }
    wake.Signal();
    return true;
}

void VirtualSocketCan::Attach(int fd)
{
    {
        MutexLock guard(lock);
        CloseConnection();
        connectionFd = fd;
        ++connections;
    }
    changed.notify_all();
    wake.Signal();
}

void VirtualSocketCan::Drop()
{
    {
        MutexLock guard(lock);
        CloseConnection();
    }
    wake.Signal();
}

void VirtualSocketCan::CloseConnection()
{
    if (connectionFd >= 0)
        close(connectionFd);
    connectionFd = -1;
}

int VirtualSocketCan::Connections() const
{
    MutexLock guard(lock);
    return connections;
}

bool VirtualSocketCan::IsConnected() const
{
    MutexLock guard(lock);
    return connectionFd >= 0;
}

bool VirtualSocketCan::WaitForConnections(int count, int timeoutMs)
{
    MutexLock guard(lock);
    return guard.WaitFor(changed, std::chrono::milliseconds(timeoutMs),
                         [&]() REQUIRES(lock) { return connections >= count; });
}

bool VirtualSocketCan::SendRecord(const uint8_t* record, int size)
{
    MutexLock guard(lock);
    if (connectionFd < 0)
        return false;
    return send(connectionFd, record, static_cast<size_t>(size), MSG_NOSIGNAL) == size;
}

bool VirtualSocketCan::SendFrame(const CanFrame& frame)
{
    uint8_t record[canRecordSize];
    return EncodeCanRecord(frame, record) && SendRecord(record, canRecordSize);
}

bool VirtualSocketCan::SendErrorFrame(uint32_t errorClasses, uint8_t controllerByte)
{
    uint8_t record[canRecordSize] = {};
    uint32_t id = can_record::errorFlag | errorClasses;
    memcpy(record, &id, sizeof id);
    record[can_record::lengthOffset] = 8;
    record[can_record::dataOffset + 1] = controllerByte;
    return SendRecord(record, canRecordSize);
}

void VirtualSocketCan::Serve(const uint8_t* record, int size)
{
    CanFrame frame;
    frame.Clear();
    CanRecordContent content = DecodeCanRecord(record, size, frame);
    if (content.kind != CanRecordKind::frame) {
        ++badRecords;
        return;
    }
    for (const VirtualControllers::Output& output : bus.Handle(frame))
        SendFrame(output.frame);
}

void VirtualSocketCan::Loop()
{
    while (!stop) {
        pollfd set[3];
        nfds_t count = 0;
        int listening;
        int connection;
        {
            MutexLock guard(lock);
            listening = listenFd;
            connection = connectionFd;
        }
        set[count++] = pollfd{wake.Descriptor(), POLLIN, 0};
        if (listening >= 0)
            set[count++] = pollfd{listening, POLLIN, 0};
        if (connection >= 0)
            set[count++] = pollfd{connection, POLLIN, 0};
        if (poll(set, count, -1) < 0 && errno != EINTR)
            return;
        if (set[0].revents != 0) {
            wake.Clear();
            continue;  // the descriptors may have changed
        }
        for (nfds_t i = 1; i < count; ++i) {
            if (set[i].revents == 0)
                continue;
            if (set[i].fd == listening) {
                int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0)
                    Attach(accepted);
                continue;
            }
            uint8_t record[64];
            ssize_t got;
            {
                MutexLock guard(lock);
                if (connectionFd != connection)
                    continue;
                got = recv(connection, record, sizeof record, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    CloseConnection();
                    continue;
                }
            }
            if (got > 0)
                Serve(record, static_cast<int>(got));
        }
    }
}

PairCanSockets::PairCanSockets(VirtualSocketCan& virtualPeer) : peer(virtualPeer)
{}

PairCanSockets::~PairCanSockets() = default;

Status PairCanSockets::Open(int& fd)
{
    if (!supported)
        return CanSocketFailure(EAFNOSUPPORT);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return CanSocketFailure(errno);
    peer.Attach(ends[1]);
    ++opened;
    ++openDescriptors;
    fd = ends[0];
    return Status::Ok();
}

Status PairCanSockets::InterfaceIndex(int, const char* name, int& index)
{
    if (!present || interfaceName != name)
        return CanSocketFailure(ENODEV);
    index = 3;
    return Status::Ok();
}

Status PairCanSockets::InterfaceUp(int, const char* name, bool& isUp)
{
    if (!present || interfaceName != name)
        return CanSocketFailure(ENODEV);
    isUp = up;
    return Status::Ok();
}

Status PairCanSockets::Bind(int, int interfaceIndex)
{
    boundIndex = interfaceIndex;
    return Status::Ok();
}

Status PairCanSockets::SetErrorFilter(int, uint32_t errorClasses)
{
    errorFilter = errorClasses;
    return Status::Ok();
}

Status PairCanSockets::Receive(int fd, void* record, int size, int& received)
{
    return SystemCanSockets().Receive(fd, record, size, received);
}

Status PairCanSockets::Send(int fd, const void* record, int size, int& sent)
{
    int left = fullQueueSends.load();
    while (left > 0) {
        if (fullQueueSends.compare_exchange_weak(left, left - 1)) {
            ++refusedSends;
            return CanSocketFailure(ENOBUFS);
        }
    }
    return SystemCanSockets().Send(fd, record, size, sent);
}

void PairCanSockets::Close(int fd)
{
    --openDescriptors;
    SystemCanSockets().Close(fd);
}
