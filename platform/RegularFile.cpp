#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace {

Status SystemFailure(int code)
{
    return Status::Failure(StatusCode::ioError, SystemErrorLine(code), code);
}

// What a file that is not regular is, for the reason of its refusal.
const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "something else";
}

Status Judge(const struct stat& status, size_t maxBytes)
{
    if (!S_ISREG(status.st_mode))
        return Status::Failure(StatusCode::invalid, std::string("not a regular file but ") + KindOf(status.st_mode));
    if (maxBytes > 0 && static_cast<unsigned long long>(status.st_size) > maxBytes)
        return Status::Failure(StatusCode::invalid, std::to_string(status.st_size) + " bytes, more than the " +
                                                        std::to_string(maxBytes) + " it may have");
    return Status::Ok();
}

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// Opens a regular file for reading; maxBytes 0: any size. The path is
// looked at before it is opened, so that no device is opened at all, and the
// descriptor once more, in case the path changed in between.
Status OpenRegular(const std::string& path, size_t maxBytes, int& fd)
{
    fd = -1;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return SystemFailure(errno);
    Status judged = Judge(status, maxBytes);
    if (!judged.IsOk())
        return judged;
    const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return SystemFailure(errno);
    if (fstat(opened, &status) != 0) {
        const int code = errno;
        close(opened);
        return SystemFailure(code);
    }
    judged = Judge(status, maxBytes);
    if (!judged.IsOk()) {
        close(opened);
        return judged;
    }
    fd = opened;
    return Status::Ok();
}

// Up to limit bytes; the file may have grown since it was judged.
Status ReadUpTo(int fd, size_t limit, std::string& content)
{
    content.assign(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd, &content[got], limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            content.clear();
            return SystemFailure(code);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    content.resize(got);
    return Status::Ok();
}

}  // namespace

Status ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content)
{
    content.clear();
    int fd = -1;
    const Status opened = OpenRegular(path, maxBytes, fd);
    if (!opened.IsOk())
        return opened;
    Descriptor file(fd);
    // One byte more tells a file that grew beyond the limit.
    const Status read = ReadUpTo(file.Get(), maxBytes + 1, content);
    if (!read.IsOk())
        return read;
    if (content.size() > maxBytes) {
        content.clear();
        return Status::Failure(StatusCode::invalid, "more than the " + std::to_string(maxBytes) + " bytes it may have");
    }
    return Status::Ok();
}

Status ReadRegularFileStart(const std::string& path, size_t limit, std::string& content)
{
    content.clear();
    int fd = -1;
    const Status opened = OpenRegular(path, 0, fd);
    if (!opened.IsOk())
        return opened;
    Descriptor file(fd);
    return ReadUpTo(file.Get(), limit, content);
}

Status CheckRegularFile(const std::string& path, size_t maxBytes)
{
    int fd = -1;
    const Status opened = OpenRegular(path, maxBytes, fd);
    if (opened.IsOk())
        close(fd);
    return opened;
}

Status CheckNewFile(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0)
        return Status::Failure(StatusCode::invalid, "exists already", EEXIST);
    if (errno != ENOENT)
        return SystemFailure(errno);
    // Only a file made there tells: the folder may be missing, read-only, on
    // a read-only file system, or no folder at all.
    const std::string trial = path + ".new-" + std::to_string(getpid());
    const int fd = open(trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return SystemFailure(errno);
    close(fd);
    unlink(trial.c_str());
    return Status::Ok();
}

Status WriteNewFile(const std::string& path, const std::string& text)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0)
        return Status::Failure(StatusCode::invalid, "exists already", EEXIST);
    // Beside the file, so that the link stays within one file system.
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return SystemFailure(errno);
    size_t written = 0;
    int code = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (code == 0 && fsync(fd) != 0)
        code = errno;
    if (close(fd) != 0 && code == 0)
        code = errno;
    if (code != 0) {
        unlink(temporary.c_str());
        return SystemFailure(code);
    }
    // link, unlike rename, never replaces a file that came meanwhile.
    const int linked = link(temporary.c_str(), path.c_str());
    code = errno;
    unlink(temporary.c_str());
    if (linked != 0 && code == EEXIST)
        return Status::Failure(StatusCode::invalid, "exists already", EEXIST);
    if (linked != 0)
        return SystemFailure(code);
    return Status::Ok();
}

bool FileExisted(const Status& failure)
{
    return !failure.IsOk() && failure.SystemError() == EEXIST;
}

bool FileMissing(const Status& failure)
{
    return !failure.IsOk() && failure.SystemError() == ENOENT;
}
