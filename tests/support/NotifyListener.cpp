#include "support/NotifyListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "support/WaitUntil.h"

NotifyListener::NotifyListener(std::string socketName) : name(std::move(socketName))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return;
    memcpy(address.sun_path, name.data(), name.size());
    const bool abstract = name[0] == '@';
    if (abstract)
        address.sun_path[0] = '\0';
    else
        unlink(name.c_str());
    const size_t nameLength = abstract ? name.size() : name.size() + 1;
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + nameLength)) != 0) {
        close(fd);
        fd = -1;
    }
}

NotifyListener::~NotifyListener()
{
    if (fd >= 0)
        close(fd);
    if (!name.empty() && name[0] != '@')
        unlink(name.c_str());
}

bool NotifyListener::ReceiveOne(int timeoutMs)
{
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    char buffer[4096];
    ssize_t length = recv(fd, buffer, sizeof buffer, 0);
    if (length < 0)
        return false;
    messages.emplace_back(buffer, static_cast<size_t>(length));
    return true;
}

bool NotifyListener::WaitForPrefix(const std::string& prefix, std::string& message, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t looked = consumed;
    for (;;) {
        for (; looked < messages.size(); ++looked) {
            if (messages[looked].rfind(prefix, 0) == 0) {
                message = messages[looked];
                // The next wait looks at what came after this one.
                consumed = looked + 1;
                return true;
            }
        }
        if (!ReceiveOne(MsLeft(deadline)))
            return false;
    }
}

bool NotifyListener::WaitFor(const std::string& text, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string message;
    while (WaitForPrefix(text, message, MsLeft(deadline))) {
        if (message == text)
            return true;
    }
    return false;
}

std::string NotifyListener::Seen() const
{
    std::string text;
    for (const std::string& message : messages)
        text += (text.empty() ? "" : " | ") + message;
    return text;
}
