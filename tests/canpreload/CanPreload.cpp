// Preloaded into a program under test, this library stands in for a kernel
// CAN interface on a machine without CAN support: socket(PF_CAN, ...) gives
// a packet socket connected to a peer the test runs, and the calls that set
// such a socket up are answered here. The frame records then pass through
// the real read and write calls.
//
// Environment:
//   THERMGATE_CAN_PEER       path of the peer's listening SOCK_SEQPACKET socket
//   THERMGATE_CAN_STATE      file with one word, read at every call: up (or no
//                            file), down, absent, unsupported
//   THERMGATE_CAN_INTERFACE  the one interface name there is (default can0)
//
// Only calls that concern CAN are taken: a CAN socket family, the CAN socket
// option level, and the interface look-ups on a packet socket. Everything
// else goes on to the next definition (the C library, or a sanitizer's).
#include <dlfcn.h>
#include <errno.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

namespace {

constexpr int fakeIndex = 5;

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The state word from the file; "up" when there is none.
void State(char (&word)[32])
{
    strcpy(word, "up");
    const char* path = getenv("THERMGATE_CAN_STATE");
    if (path == nullptr)
        return;
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return;
    if (fscanf(file, "%31s", word) != 1)
        strcpy(word, "up");
    fclose(file);
}

bool StateIs(const char* wanted)
{
    char word[32];
    State(word);
    return strcmp(word, wanted) == 0;
}

const char* InterfaceName()
{
    const char* name = getenv("THERMGATE_CAN_INTERFACE");
    return name != nullptr && name[0] != '\0' ? name : "can0";
}

// A name the look-ups know: the one interface, while it is not absent.
bool Known(const char* name)
{
    return strncmp(name, InterfaceName(), IFNAMSIZ) == 0 && !StateIs("absent");
}

// The sockets this library handed out are the only packet sockets of the
// programs under test.
bool IsOurs(int fd)
{
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
        return false;
    length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return false;
    return domain == AF_UNIX && type == SOCK_SEQPACKET;
}

}  // namespace

extern "C" {

EXPORT int socket(int domain, int type, int protocol) noexcept
{
    using SocketCall = int (*)(int, int, int);
    static SocketCall next = Next<SocketCall>("socket");
    if (domain != PF_CAN)
        return next(domain, type, protocol);
    if (StateIs("unsupported")) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int fd = next(AF_UNIX, SOCK_SEQPACKET | (type & SOCK_CLOEXEC), 0);
    if (fd < 0)
        return fd;
    const char* path = getenv("THERMGATE_CAN_PEER");
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path != nullptr && strlen(path) < sizeof address.sun_path) {
        strcpy(address.sun_path, path);
        // A peer that does not listen leaves the socket unconnected: its
        // reads then fail as those of a vanished interface do.
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    return fd;
}

EXPORT int ioctl(int fd, unsigned long request, ...) noexcept
{
    using IoctlCall = int (*)(int, unsigned long, void*);
    static IoctlCall next = Next<IoctlCall>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((request != SIOCGIFINDEX && request != SIOCGIFFLAGS) || !IsOurs(fd))
        return next(fd, request, argument);
    ifreq* interface = static_cast<ifreq*>(argument);
    if (!Known(interface->ifr_name)) {
        errno = ENODEV;
        return -1;
    }
    if (request == SIOCGIFINDEX)
        interface->ifr_ifindex = fakeIndex;
    else
        interface->ifr_flags = static_cast<short>(StateIs("down") ? IFF_NOARP : IFF_UP | IFF_RUNNING | IFF_NOARP);
    return 0;
}

EXPORT unsigned int if_nametoindex(const char* name) noexcept
{
    using IndexCall = unsigned int (*)(const char*);
    static IndexCall next = Next<IndexCall>("if_nametoindex");
    if (name != nullptr && Known(name))
        return fakeIndex;
    return next(name);
}

EXPORT int bind(int fd, const sockaddr* address, socklen_t length) noexcept
{
    using BindCall = int (*)(int, const sockaddr*, socklen_t);
    static BindCall next = Next<BindCall>("bind");
    if (address != nullptr && address->sa_family == AF_CAN && IsOurs(fd))
        return 0;
    return next(fd, address, length);
}

EXPORT int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept
{
    using OptionCall = int (*)(int, int, int, const void*, socklen_t);
    static OptionCall next = Next<OptionCall>("setsockopt");
    if (level == SOL_CAN_RAW && IsOurs(fd))
        return 0;
    return next(fd, level, name, value, length);
}

}  // extern "C"
