#include "platform/SocketErrors.h"

#include <cerrno>
#include <string>

#include "platform/RepeatLimiter.h"

namespace {

struct CodeName {
    int code;
    const char* name;
};

const CodeName errorNames[] = {
    {10004, "EINTR"},
    {10009, "EBADF"},
    {10013, "EACCES"},
    {10014, "EFAULT"},
    {10022, "EINVAL"},
    {10024, "EMFILE"},
    {10035, "EWOULDBLOCK"},
    {10036, "EINPROGRESS"},
    {10037, "EALREADY"},
    {10038, "ENOTSOCK"},
    {10039, "EDESTADDRREQ"},
    {10040, "EMSGSIZE"},
    {10041, "EPROTOTYPE"},
    {10042, "ENOPROTOOPT"},
    {10043, "EPROTONOSUPPORT"},
    {10044, "ESOCKTNOSUPPORT"},
    {10045, "EOPNOTSUPP"},
    {10046, "EPFNOSUPPORT"},
    {10047, "EAFNOSUPPORT"},
    {10048, "EADDRINUSE"},
    {10049, "EADDRNOTAVAIL"},
    {10050, "ENETDOWN"},
    {10051, "ENETUNREACH"},
    {10052, "ENETRESET"},
    {10053, "ECONNABORTED"},
    {10054, "ECONNRESET"},
    {10055, "ENOBUFS"},
    {10056, "EISCONN"},
    {10057, "ENOTCONN"},
    {10058, "ESHUTDOWN"},
    {10059, "ETOOMANYREFS"},
    {10060, "ETIMEDOUT"},
    {10061, "ECONNREFUSED"},
    {10062, "ELOOP"},
    {10063, "ENAMETOOLONG"},
    {10064, "EHOSTDOWN"},
    {10065, "EHOSTUNREACH"},
    {10066, "ENOTEMPTY"},
    {10067, "EPROCLIM"},
    {10068, "EUSERS"},
    {10069, "EDQUOT"},
    {10070, "ESTALE"},
    {10071, "EREMOTE"},
    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WSANOTINITIALISED"},
    {10101, "EDISCON"},
};

struct ErrnoCode {
    int err;
    int code;
};

// errno -> classic code. EPIPE is a send to a peer that has gone: the classic
// stack reports that as a connection reset, which also closes our socket.
// ENOMEM/ENFILE/EPERM have no classic twin; the nearest one is used.
const ErrnoCode errnoCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},          {EPERM, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},          {EMFILE, 10024},          {ENFILE, 10024},
    {EWOULDBLOCK, 10035},  {EAGAIN, 10035},          {EINPROGRESS, 10036},     {EALREADY, 10037},
    {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},      {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},
    {EDQUOT, 10069},       {ESTALE, 10070},          {EREMOTE, 10071},
};

}  // namespace

const char* ErrorName(int code)
{
    for (const CodeName& entry : errorNames)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

int TranslateErrno(int err)
{
    for (const ErrnoCode& entry : errnoCodes)
        if (entry.err == err)
            return entry.code;
    return err;
}

void ReportSocketFailure(const Status& failure, const char* operation, const char* limitedPeer)
{
    if (failure.IsOk())
        return;
    const int code = TranslateErrno(failure.SystemError());
    const char* op = operation != nullptr ? operation : "?";
    long left = 0;
    if (limitedPeer != nullptr &&
        !ClientLineLimiter().Admit(std::string(op) + ' ' + std::to_string(code) + ' ' + limitedPeer, left))
        return;
    const std::string more = ClientLineLimiter().MoreText(left);
    if (const char* name = ErrorName(code))
        ConsolePrint(Priority::error, "socket error (%s) %d: %s%s\n", op, code, name, more.c_str());
    else
        ConsolePrint(Priority::error, "socket error (%s) %d%s\n", op, code, more.c_str());
}

void ReportConnectFailure(const Status& failure)
{
    if (failure.IsOk())
        return;
    if (failure.Code() == StatusCode::ioError) {
        ReportSocketFailure(failure, "socket");
        return;
    }
    // A connect that ran out of time failed no call: its code is 0.
    const bool timedOut = failure.Code() == StatusCode::timedOut;
    if (!timedOut && failure.SystemError() != 0)
        ReportSocketFailure(failure, "connect");
    ConsolePrint(Priority::error, "connect error 0x%x\n", timedOut ? 0 : TranslateErrno(failure.SystemError()));
}

void ReportSendFailure(const Status& failure, size_t missing, size_t count, int timeoutMs, const char* limitedPeer)
{
    long left = 0;
    if (limitedPeer != nullptr && !ClientLineLimiter().Admit(std::string("SendBuffer ") + limitedPeer, left))
        return;
    ConsolePrint(Priority::error, "SendBuffer error 0x%x (bytes to send %zu of %zu; timeout: %d)%s\n",
                 TranslateErrno(failure.SystemError()), missing, count, timeoutMs,
                 ClientLineLimiter().MoreText(left).c_str());
}

void ReportReadFailure(const Status& failure, size_t missing, size_t count, int timeoutMs, Priority priority)
{
    ConsolePrint(priority, "ReadBuffer error 0x%x (bytes to read %zu of %zu; timeout: %d)\n",
                 TranslateErrno(failure.SystemError()), missing, count, timeoutMs);
}
