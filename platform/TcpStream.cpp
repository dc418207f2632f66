#include "platform/TcpStream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/Console.h"

namespace {
// Largest piece handed to one send call.
constexpr int maxSendChunk = 10240;
}  // namespace

TcpStream::TcpStream() = default;

TcpStream::~TcpStream()
{
    Disconnect();
}

bool TcpStream::Connect(int timeoutMs)
{
    Create();
    if (!open || connected)
        return connected;
    sockaddr_in address;
    MakeAddress(&address, remoteHost, remotePort);
    int result =
        CheckResult(connect(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address), "connect");
    connected = result == 0;
    // Only a connect still in progress is worth waiting for; an immediate
    // refusal keeps its error code for the message below.
    bool inProgress = result == -1 && lastError == 0;
    if (!connected && inProgress && mode == SocketMode::nonBlocking && timeoutMs > 0) {
        bool writable = false;
        Wait(nullptr, &writable, nullptr, timeoutMs);
        connected = writable && ConnectSucceeded();
    }
    if (!connected) {
        ConsolePrint(Priority::error, "connect error 0x%x\n", TranslateErrno(lastError));
        Close();
        return false;
    }
    SetNoDelay();
    return true;
}

bool TcpStream::ConnectSucceeded()
{
    // A refused or unreachable peer also makes the socket writable; the
    // outcome of the connect is in SO_ERROR.
    int outcome = 0;
    socklen_t length = sizeof outcome;
    if (CheckResult(getsockopt(socketHandle, SOL_SOCKET, SO_ERROR, &outcome, &length), "getsockopt") != 0)
        return false;
    if (outcome == 0)
        return true;
    errno = outcome;
    CheckResult(-1, "connect");
    return false;
}

void TcpStream::Disconnect()
{
    if (connected) {
        if (open)
            CheckResult(shutdown(socketHandle, SHUT_RDWR), "shutdown");
        connected = false;
    }
    Close();
}

bool TcpStream::ReadBuffer(void* buffer, int count)
{
    char* bytes = static_cast<char*>(buffer);
    if (count <= 0) {
        bytes[0] = '\0';
        return true;
    }
    int done = 0;
    int result = 0;
    do {
        result = Receive(bytes + done, count - done, 0, readTimeout);
        if (result > 0)
            done += result;
    } while (result > 0 && open && done < count);
    if (result <= 0 || !open)
        ReportReadFailure(lastError, count - done, count);
    bytes[done] = '\0';
    if (!open)
        connected = false;
    return result > 0;
}

bool TcpStream::SendBuffer(const void* data, int count, int timeoutMs)
{
    if (data == nullptr || count <= 0)
        return true;
    const char* bytes = static_cast<const char*>(data);
    int done = 0;
    int result = 0;
    do {
        result = Send(bytes + done, std::min(count - done, maxSendChunk), 0, timeoutMs);
        if (result > 0)
            done += result;
    } while (result > 0 && open && done < count);
    if (result <= 0 || !open)
        ConsolePrint(Priority::error, "SendBuffer error 0x%x (bytes to send %d of %d; timeout: %d)\n",
                     TranslateErrno(lastError), count - done, count, timeoutMs);
    if (!open)
        connected = false;
    return result > 0;
}

void TcpStream::ReportReadFailure(int error, int missing, int count) const
{
    ConsolePrint(Priority::error, "ReadBuffer error 0x%x (bytes to read %d of %d; timeout: %d)\n",
                 TranslateErrno(error), missing, count, readTimeout);
}
