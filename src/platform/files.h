#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/unique_fd.h"

// The file calls that code shared by every system makes, each with the same meaning on
// each system. Paths are as the C runtime takes them (on Windows in the narrow encoding
// the program's arguments come in). Errors are errno values.

namespace vimora {

enum class FileKind { kRegular, kFolder, kFifo, kSocket, kDevice, kLink, kOther };

// Which file a descriptor or name leads to: the device and inode on POSIX, the volume
// and file index on Windows. Two equal ids are the same file.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

struct FileStatus {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;  // in bytes, for a regular file
  FileId id;          // from a descriptor; from a path only on POSIX
};

// The status of the file open as fd.
[[nodiscard]] bool StatusOf(int fd, FileStatus* status, int* err);
// The status of what path leads to, links followed. Nothing is opened to find it out (a
// FIFO is never waited on).
[[nodiscard]] bool StatusAt(const std::string& path, FileStatus* status, int* err);

// Opens path to read bytes, never waiting for a writer (a FIFO put in the file's place
// opens at once, and the caller's check of its kind refuses it), never taking a terminal,
// kept from child processes. Invalid, with *err set, when it cannot.
[[nodiscard]] UniqueFd OpenForReading(const std::string& path, int* err);
// Creates the file at path (mode 0666 less the umask) or empties the one there, to
// write bytes; never through a link in the last part of path: a symbolic link, or on
// Windows any reparse point, is refused with ELOOP and left as it is.
[[nodiscard]] UniqueFd OpenForWritingNoFollow(const std::string& path, int* err);

// Reads exactly n bytes from the file position on. False when it cannot: *err is the
// system's error, or 0 when the file ended first.
[[nodiscard]] bool ReadFull(int fd, void* data, size_t n, int* err);
// Writes all n bytes at the file position. False when it cannot: *err is the system's
// error, or 0 when the system took nothing and said no error.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t n, int* err);

// Whether standard error goes to a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// Removes the name path when it still is the file id, not a link nor another file put
// there since. True when it was removed.
bool RemoveIfStillOurs(const std::string& path, const FileId& id);

// The local time at when; false when the system cannot give it.
[[nodiscard]] bool LocalTime(std::time_t when, std::tm* out);

}  // namespace vimora
