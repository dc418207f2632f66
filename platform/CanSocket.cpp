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

#include "platform/SystemError.h"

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

Status CanSocketFailure(int systemError)
{
    StatusCode code = StatusCode::ioError;
    switch (systemError) {
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
            code = StatusCode::notSupported;
            break;
        case ENODEV:
        case ENXIO:
            code = StatusCode::noDevice;
            break;
        case ENETDOWN:
            code = StatusCode::networkDown;
            break;
        case EPIPE:
        case ECONNRESET:
        case ENOTCONN:
            code = StatusCode::ended;
            break;
        case ENOBUFS:
            code = StatusCode::noBuffers;
            break;
        case EAGAIN:
            code = StatusCode::wouldBlock;
            break;
        default:
            break;
    }
    const char* text = SystemErrorText(systemError);
    return Status::Failure(code, text != nullptr ? text : "unknown error", systemError);
}

namespace {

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
    Status Open(int& fd) override
    {
        fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
        return fd < 0 ? CanSocketFailure(errno) : Status::Ok();
    }

    Status InterfaceIndex(int fd, const char* name, int& index) override
    {
        ifreq request;
        if (!NameRequest(request, name))
            return CanSocketFailure(ENODEV);
        if (::ioctl(fd, SIOCGIFINDEX, &request) < 0)
            return CanSocketFailure(errno);
        index = request.ifr_ifindex;
        return Status::Ok();
    }

    Status InterfaceUp(int fd, const char* name, bool& up) override
    {
        ifreq request;
        if (!NameRequest(request, name))
            return CanSocketFailure(ENODEV);
        if (::ioctl(fd, SIOCGIFFLAGS, &request) < 0)
            return CanSocketFailure(errno);
        up = (request.ifr_flags & IFF_UP) != 0;
        return Status::Ok();
    }

    Status Bind(int fd, int interfaceIndex) override
    {
        sockaddr_can address;
        memset(&address, 0, sizeof address);
        address.can_family = AF_CAN;
        address.can_ifindex = interfaceIndex;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
            return CanSocketFailure(errno);
        return Status::Ok();
    }

    Status SetErrorFilter(int fd, uint32_t errorClasses) override
    {
        can_err_mask_t mask = errorClasses;
        if (::setsockopt(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &mask, sizeof mask) < 0)
            return CanSocketFailure(errno);
        return Status::Ok();
    }

    Status Receive(int fd, void* record, int size, int& received) override
    {
        ssize_t got;
        do {
            got = ::recv(fd, record, static_cast<size_t>(size), MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return CanSocketFailure(errno);
        received = static_cast<int>(got);
        return Status::Ok();
    }

    Status Send(int fd, const void* record, int size, int& sent) override
    {
        ssize_t count;
        do {
            count = ::send(fd, record, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            return CanSocketFailure(errno);
        sent = static_cast<int>(count);
        return Status::Ok();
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
