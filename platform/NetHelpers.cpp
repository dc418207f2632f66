#include "platform/NetHelpers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void ResolveAddress(const char* name, char* output, int outputSize)
{
    if (outputSize > 0)
        output[0] = '\0';
    // From here on there is room for the longest dotted address, 15 characters and the terminator,
    // and for the fallback text.
    if (outputSize < 32)
        return;
    if (name != nullptr && name[0] != '\0') {
        if (isdigit(static_cast<unsigned char>(name[0]))) {
            if (inet_addr(name) != INADDR_NONE && strlen(name) < static_cast<size_t>(outputSize))
                strcpy(output, name);
        } else {
            addrinfo hints{};
            // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in valid.
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
                // s_addr is in network order, so its bytes in memory already run from the first
                // number to the last on any host.
                const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
                snprintf(output, outputSize, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
            }
            if (found != nullptr)
                freeaddrinfo(found);
        }
    }
    if (output[0] == '\0')
        strcpy(output, "0.0.0.0");
}

void MakeAddress(sockaddr_in* address, const char* hostText, uint16_t port)
{
    char dotted[256];
    ResolveAddress(hostText, dotted, sizeof dotted);
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = inet_addr(dotted);
    address->sin_port = htons(port);
}

int GetHostName(char* buffer, int size)
{
    if (size < 1)
        return -1;
    int result = gethostname(buffer, size);
    if (result != 0)
        buffer[0] = '\0';
    else
        buffer[size - 1] = '\0';  // a truncated name need not be terminated
    return result;
}

void GetLocalAddress(char* output, int outputSize)
{
    char host[256];
    GetHostName(host, sizeof host);
    ResolveAddress(host, output, outputSize);
}

bool IsIpHost(const char* text)
{
    if (text == nullptr || strlen(text) > 200)
        return false;
    char host[201];
    strcpy(host, text);
    if (char* colon = strchr(host, ':'))
        *colon = '\0';
    char dotted[64];
    ResolveAddress(host, dotted, sizeof dotted);
    return strcmp(dotted, "0.0.0.0") != 0;
}

void ShutdownConnection(int handle)
{
    if (handle >= 0)
        shutdown(handle, SHUT_RDWR);
}

bool IsDottedIPv4(const char* text)
{
    in_addr address{};
    return text != nullptr && inet_pton(AF_INET, text, &address) == 1;
}

PeerInput PeekPeerInput(int handle)
{
    if (handle < 0)
        return PeerInput::ended;
    for (;;) {
        char byte;
        const ssize_t got = recv(handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0)
            return PeerInput::bytes;
        if (got == 0)
            return PeerInput::ended;
        // A signal interrupted the call and says nothing about the peer, so ask again.
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? PeerInput::none : PeerInput::ended;
    }
}

namespace {

enum class RangeFault { none, form, hostBits };

// Reads text into range; what is wrong with it otherwise. range holds the
// network meant (the address with its host bits cleared) after hostBits.
RangeFault ReadAddressRange(const char* text, AddressRange& range)
{
    if (text == nullptr)
        return RangeFault::form;
    char address[32];
    const char* slash = strchr(text, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - text) : strlen(text);
    if (length == 0 || length >= sizeof address)
        return RangeFault::form;
    memcpy(address, text, length);
    address[length] = '\0';
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return RangeFault::form;
    int bits = 32;
    if (slash != nullptr) {
        // Decimal as the address's numbers are: "08" is refused there too.
        const char* digits = slash + 1;
        const size_t count = strlen(digits);
        if (count == 0 || count > 2 || (count == 2 && digits[0] == '0'))
            return RangeFault::form;
        bits = 0;
        for (const char* p = digits; *p != '\0'; ++p) {
            if (!isdigit(static_cast<unsigned char>(*p)))
                return RangeFault::form;
            bits = bits * 10 + (*p - '0');
        }
        if (bits > 32)
            return RangeFault::form;
    }
    range.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    const uint32_t host = ntohl(parsed.s_addr);
    range.network = host & range.mask;
    return host == range.network ? RangeFault::none : RangeFault::hostBits;
}

std::string DottedText(uint32_t hostOrder)
{
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

int PrefixBits(uint32_t mask)
{
    int bits = 0;
    while (bits < 32 && (mask & (0x80000000u >> bits)) != 0)
        ++bits;
    return bits;
}

}  // namespace

bool ParseAddressRange(const char* text, AddressRange& range)
{
    AddressRange read;
    if (ReadAddressRange(text, read) != RangeFault::none)
        return false;
    range = read;
    return true;
}

std::string AddressRangeProblem(const char* text)
{
    AddressRange read;
    const std::string given = text != nullptr ? text : "";
    switch (ReadAddressRange(text, read)) {
        case RangeFault::none:
            return std::string();
        case RangeFault::hostBits:
            return "not an address range: " + given + " has host bits set; the network is " + DottedText(read.network) +
                   "/" + std::to_string(PrefixBits(read.mask));
        case RangeFault::form:
            break;
    }
    return "not an address range: " + given;
}

bool InAddressRange(const sockaddr_in& peer, const AddressRange& range)
{
    return (ntohl(peer.sin_addr.s_addr) & range.mask) == range.network;
}

bool InAddressRange(const char* address, const AddressRange& range)
{
    in_addr parsed{};
    if (address == nullptr || inet_pton(AF_INET, address, &parsed) != 1)
        return false;
    return (ntohl(parsed.s_addr) & range.mask) == range.network;
}

std::vector<std::string> InterfaceAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            continue;
        // An interface with aliases lists an address once per alias.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    freeifaddrs(list);
    return addresses;
}

void PeerAddressText(const sockaddr_in& peer, char* output, int outputSize)
{
    if (outputSize <= 0)
        return;
    output[0] = '\0';
    // inet_ntop fails when the buffer is too short for the text; the caller then gets an empty
    // string.
    if (inet_ntop(AF_INET, &peer.sin_addr, output, static_cast<socklen_t>(outputSize)) == nullptr)
        output[0] = '\0';
}

std::string SocketAddressText(const sockaddr* address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return std::string();
    sockaddr_in peer;
    std::memcpy(&peer, address, sizeof peer);
    char text[INET_ADDRSTRLEN];
    PeerAddressText(peer, text, sizeof text);
    return text;
}

void CloseDescriptor(int handle)
{
    if (handle >= 0)
        close(handle);
}
