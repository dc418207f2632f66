#pragma once
// One IPv4 stream socket: addresses of both ends as text and port, waits with
// time-outs, and one console report form for every failed socket call.
// Error codes stored in lastError use the classic socket numbering (10054 for
// a connection reset, 10035 for would-block, ...), translated from errno.
#include <cstdint>
#include <netinet/in.h>

struct sockaddr_in;

// Classic socket error codes used by lastError and the console reports.
enum : int {
    se_wouldblock = 10035,
    se_inprogress = 10036,
    se_connreset = 10054,
    se_notinitialised = 10093,
};

void StartNetwork();
void StopNetwork();
// Name of a classic socket error code, or nullptr.
const char* ErrorName(int code);
// Translates an errno value into the classic socket error code (0 stays 0).
int TranslateErrno(int err);
void ResolveAddress(const char* name, char* output, int outputSize);
void MakeAddress(sockaddr_in* address, const char* hostText, uint16_t port);
int GetHostName(char* buffer, int size);
void GetLocalAddress(char* output, int outputSize);
// True when the part of the text before the first ':' resolves to an IPv4 host.
bool IsIpHost(const char* text);

class KNetEndpoint {
public:
    KNetEndpoint();
    virtual ~KNetEndpoint();
    KNetEndpoint(const KNetEndpoint&) = delete;
    KNetEndpoint& operator=(const KNetEndpoint&) = delete;

    bool Create();
    void Close();
    int CheckResult(int result, const char* operation);
    bool Wait(bool* readable, bool* writable, bool* error, int timeoutMs);
    int Receive(void* buffer, int size, int flags, int timeoutMs);
    int Send(const void* data, int length, int flags, int timeoutMs);
    void SetMode(int newMode);
    virtual bool Bind();

    uint16_t GetLocalPort() const { return localPort; }
    void SetLocalPort(uint16_t port);
    void SetRemotePort(uint16_t port);
    void SetRemoteHost(const char* text);
    bool SetRemoteAddress(const sockaddr_in& address);

    bool IsOpenSocket() const { return open; }
    int Handle() const { return socketHandle; }
    int LastError() const { return lastError; }
    int Mode() const { return mode; }
    const char* RemoteHost() const { return remoteHost; }
    uint16_t RemotePort() const { return remotePort; }

    // Takes over an accepted socket (the listening server fills its client).
    void AdoptSocket(int handle, int family, int kind, uint16_t proto);

protected:
    bool open = false;
    int socketHandle = -1;
    int addressFamily = 2;
    int socketKind = 0;
    uint16_t protocol = 0;
    int mode = 1;
    int lastError = 0;
    char localAddress[256] = {};
    uint16_t localPort = 0;
    char remoteHost[256] = {};
    uint16_t remotePort = 0;
};
