#include "platform/CanSocket.h"

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

static_assert(sizeof(can_frame) == can_record::size, "classic frame record");
static_assert(offsetof(can_frame, can_id) == can_record::idOffset, "identifier word");
static_assert(offsetof(can_frame, can_dlc) == can_record::lengthOffset, "length byte");
static_assert(offsetof(can_frame, data) == can_record::dataOffset, "data bytes");
static_assert(CAN_EFF_FLAG == can_record::extendedFlag && CAN_RTR_FLAG == can_record::remoteFlag &&
                  CAN_ERR_FLAG == can_record::errorFlag,
              "identifier flags");
static_assert(CAN_SFF_MASK == can_record::standardMask && CAN_EFF_MASK == can_record::extendedMask, "id masks");
static_assert(CAN_ERR_TX_TIMEOUT == can_record::errorTxTimeout && CAN_ERR_CRTL == can_record::errorController &&
                  CAN_ERR_ACK == can_record::errorNoAck && CAN_ERR_BUSOFF == can_record::errorBusOff &&
                  CAN_ERR_RESTARTED == can_record::errorRestarted,
              "error classes");
static_assert(CAN_ERR_CRTL_RX_WARNING == can_record::controllerRxWarning &&
                  CAN_ERR_CRTL_TX_WARNING == can_record::controllerTxWarning &&
                  CAN_ERR_CRTL_RX_PASSIVE == can_record::controllerRxPassive &&
                  CAN_ERR_CRTL_TX_PASSIVE == can_record::controllerTxPassive &&
                  CAN_ERR_CRTL_ACTIVE == can_record::controllerActive,
              "controller states");
static_assert(IFNAMSIZ == canInterfaceNameMax + 1, "interface name length");

namespace {

CanSocketResult Done(int value)
{
    CanSocketResult result;
    result.value = value;
    return result;
}

CanSocketResult Failed(int code)
{
    CanSocketResult result;
    result.systemError = code;
    switch (code) {
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            result.error = CanSocketError::notSupported;
            break;
        case ENODEV:
        case ENXIO:
            result.error = CanSocketError::noDevice;
            break;
        case ENETDOWN:
            result.error = CanSocketError::networkDown;
            break;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            result.error = CanSocketError::ended;
            break;
        case ENOBUFS:
            result.error = CanSocketError::noBuffers;
            break;
        case EAGAIN:
            result.error = CanSocketError::wouldBlock;
            break;
        default:
            result.error = CanSocketError::other;
            break;
    }
    return result;
}

bool NameRequest(ifreq& request, const char* name)
{
    memset(&request, 0, sizeof request);
    if (name == nullptr || strlen(name) > static_cast<size_t>(canInterfaceNameMax))
        return false;
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return true;
}

class SystemCalls : public CanSocketCalls {
public:
    CanSocketResult Open() override
    {
        int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        return fd < 0 ? Failed(errno) : Done(fd);
    }

    CanSocketResult InterfaceIndex(int fd, const char* name) override
    {
        ifreq request;
        if (!NameRequest(request, name))
            return Failed(ENODEV);
        if (::ioctl(fd, SIOCGIFINDEX, &request) < 0)
            return Failed(errno);
        return Done(request.ifr_ifindex);
    }

    CanSocketResult InterfaceUp(int fd, const char* name) override
    {
        ifreq request;
        if (!NameRequest(request, name))
            return Failed(ENODEV);
        if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0)
            return Failed(errno);
        return Done((request.ifr_flags & IFF_UP) != 0 ? 1 : 0);
    }

    CanSocketResult Bind(int fd, int interfaceIndex) override
    {
        sockaddr_can address;
        memset(&address, 0, sizeof address);
        address.can_family = AF_CAN;
        address.can_ifindex = interfaceIndex;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            return Failed(errno);
        return Done(0);
    }

    CanSocketResult SetErrorFilter(int fd, uint32_t errorClasses) override
    {
        can_err_mask_t mask = errorClasses;
        if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &mask, sizeof mask) < 0)
            return Failed(errno);
        return Done(0);
    }

    CanSocketResult Receive(int fd, void* record, int size) override
    {
        ssize_t got;
        do {
            got = ::recv(fd, record, static_cast<size_t>(size), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        return got < 0 ? Failed(errno) : Done(static_cast<int>(got));
    }

    CanSocketResult Send(int fd, const void* record, int size) override
    {
        ssize_t sent;
        do {
            sent = ::send(fd, record, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        return sent < 0 ? Failed(errno) : Done(static_cast<int>(sent));
    }

    void Close(int fd) override
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

CanSocketCalls::~CanSocketCalls() = default;

CanSocketCalls& SystemCanSockets()
{
    static SystemCalls calls;
    return calls;
}
