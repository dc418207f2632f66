#pragma once
// The files a program reads whole (its settings, a password) or writes new
// (a configuration it made). A path named in a settings file can be
// anything: a FIFO would hold the program in open() for ever, a device such
// as /dev/zero never ends. So a file to read is opened without blocking and
// taken only when it is a regular file of a sensible size.
//
//   std::string text;
//   const Status read = ReadRegularFile(path, 4096, text);
//   if (!read.IsOk()) ... read.Text(): "not a regular file but a FIFO"
//
//   if (!CheckNewFile(path).IsOk()) ...   // before the work that makes the text
//   const Status written = WriteNewFile(path, text);
#include <cstddef>
#include <string>

#include "platform/Status.h"

// Reads the whole file. Fails with invalid when it is no regular file or
// larger than maxBytes (the text says which), with ioError and the
// system's error number and text otherwise.
Status ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content);

// At most limit bytes of the start of a regular file; a longer file is no
// failure: the caller judges it by what it got (limit + 1 bytes tell it).
Status ReadRegularFileStart(const std::string& path, size_t limit, std::string& content);

// The checks of ReadRegularFile without the reading: for a file that a
// library opens itself later.
Status CheckRegularFile(const std::string& path, size_t maxBytes);

// Whether a file can be made at path: it must not exist, and its folder must
// take a new file (tried with a file of its own, removed again). Fails with
// the system's reason (EEXIST when something is there, see FileExisted).
Status CheckNewFile(const std::string& path);

// Writes a file that must not exist yet: into a temporary file beside it
// first, which is then linked to the name, so that the name never shows a
// part of the text and a file made there meanwhile is never overwritten.
Status WriteNewFile(const std::string& path, const std::string& text);

// A failure of CheckNewFile or WriteNewFile because the name was taken.
bool FileExisted(const Status& failure);
// A failure to read because nothing is at the path.
bool FileMissing(const Status& failure);
