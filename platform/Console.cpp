/*
 * Sends text to standard output or standard error past stdio's buffers, under one process-wide
 * lock. The printf-like calls format into memory first; ConsoleWriteTo then takes the lock,
 * flushes stdio, has ConsoleText add the prefixes if the stream is the journal, and passes the
 * result to WriteAll. Both streams share one line-start flag, so a line begun on one can be
 * continued on the other when both are the journal.
 */
#include "platform/Console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Mutex.h"

namespace {

struct ConsoleState {
    Mutex lock;
    // Where the journal's stream stands. When both standard streams are
    // the journal they are the one stream JOURNAL_STREAM names, and share it.
    bool atLineStart GUARDED_BY(lock) = true;
};

ConsoleState& State()
{
    // Built on first use, under the language's own guard, so printing works even from another
    // file's static initialiser.
    static ConsoleState state;
    return state;
}

// Decided once, before any thread prints; later calls keep the answer.
bool JournalDecided()
{
    static const bool journal = IsJournalStream(STDOUT_FILENO, getenv("JOURNAL_STREAM"));
    return journal;
}

bool ErrorJournalDecided()
{
    static const bool journal = IsJournalStream(STDERR_FILENO, getenv("JOURNAL_STREAM"));
    return journal;
}

}  // namespace

bool ConsoleIsJournal()
{
    return JournalDecided();
}

namespace {

void WriteAll(int descriptor, const char* bytes, size_t length)
{
    // write may take only part of the bytes: if 60 of 100 go out, the loop goes round again with
    // the remaining 40. A signal that interrupts the call just repeats it.
    while (length > 0) {
        ssize_t written = write(descriptor, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // nowhere to tell: the console itself is gone
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace

void PrepareConsole()
{
    // Must run before the first output: setvbuf is only valid on a stream
    // that has not been written to yet.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    JournalDecided();
    ErrorJournalDecided();
}

bool IsJournalStream(int descriptor, const char* journalStream)
{
    if (journalStream == nullptr)
        return false;
    uintmax_t device = 0;
    uintmax_t inode = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "8:1234" converts two fields and passes, "8:1234x"
    // converts three and "8" only one, so both are refused.
    if (sscanf(journalStream, "%ju:%ju%c", &device, &inode, &rest) != 2)
        return false;
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return false;
    return static_cast<uintmax_t>(status.st_dev) == device && static_cast<uintmax_t>(status.st_ino) == inode;
}

std::string ConsoleText(Priority priority, const char* text, size_t length, bool withPrefixes, bool& atLineStart)
{
    if (!withPrefixes) {
        // An empty text ends no line and begins none, so the flag keeps its value.
        if (length > 0)
            atLineStart = text[length - 1] == '\n';
        return std::string(text, length);
    }
    // Holds a single digit, so the priority's number must stay within 0 to 9.
    const char prefix[4] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>', '\0'};
    std::string out;
    out.reserve(length + 8);
    // With priority 4 at a line start, "a\nb" becomes "<4>a\n<4>b" and leaves atLineStart false,
    // so the next text continues that line without a prefix. After a final line end the prefix
    // waits for the next text's first byte.
    for (size_t i = 0; i < length; ++i) {
        if (atLineStart)
            out.append(prefix, 3);
        out.push_back(text[i]);
        atLineStart = text[i] == '\n';
    }
    return out;
}

void ConsoleWriteTo(ConsoleStream stream, Priority priority, const char* text, size_t length)
{
    const bool toError = stream == ConsoleStream::standardError;
    const bool journal = toError ? ErrorJournalDecided() : JournalDecided();
    ConsoleState& state = State();
    MutexLock guard(state.lock);
    // Output that went through stdio first stays before this text.
    fflush(stdout);
    if (toError)
        fflush(stderr);
    // A stream that is not the journal leaves the journal's line alone.
    bool elsewhereAtLineStart = true;
    std::string out = ConsoleText(priority, text, length, journal, journal ? state.atLineStart : elsewhereAtLineStart);
    WriteAll(toError ? STDERR_FILENO : STDOUT_FILENO, out.data(), out.size());
}

void ConsoleWrite(Priority priority, const char* text, size_t length)
{
    ConsoleWriteTo(ConsoleStream::standardOutput, priority, text, length);
}

namespace {

__attribute__((format(printf, 3, 0))) void ConsolePrintArguments(ConsoleStream stream, Priority priority,
                                                                 const char* format, va_list arguments)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up arguments, so a second pass needs its own copy; each way out
    // must end that copy with va_end.
    va_copy(again, arguments);
    int length = vsnprintf(small, sizeof small, format, arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length leaves out the end byte: 511 characters fit in small, while 512 would lose the
    // last one and take the second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        ConsoleWriteTo(stream, priority, small, static_cast<size_t>(length));
        return;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    ConsoleWriteTo(stream, priority, large.data(), static_cast<size_t>(length));
}

}  // namespace

void ConsolePrint(Priority priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ConsolePrintArguments(ConsoleStream::standardOutput, priority, format, arguments);
    va_end(arguments);
}

void ConsolePrintTo(ConsoleStream stream, Priority priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ConsolePrintArguments(stream, priority, format, arguments);
    va_end(arguments);
}

bool IsTerminalStream(int stream)
{
    return isatty(stream) == 1;
}
