#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/frame_store.h"
#include "platform/unique_fd.h"

// The frame store's file, the part of the store each system does its own way. Errors are
// errno values, as the store reports them.

namespace vimora {

// Creates the store's file in folder, readable and writable by its owner only, and
// returns its descriptor; none with *err set when it cannot. unnamed asks for a file
// without a name where the system offers one; *named says whether the file has a name
// (*path) that CloseFrameFile must remove.
[[nodiscard]] UniqueFd CreateFrameFile(const std::string& folder, bool unnamed, std::string* path,
                                       bool* named, int* err);
// Closes the file and removes it.
void CloseFrameFile(UniqueFd fd, const std::string& path, bool named);

// Writes or reads exactly n bytes at offset, whatever the file position; false with *err
// set when that cannot be done (a read past the end is EIO).
[[nodiscard]] bool WriteAt(int fd, const uint8_t* data, size_t n, uint64_t offset, int* err);
[[nodiscard]] bool ReadAt(int fd, uint8_t* data, size_t n, uint64_t offset, int* err);
// Cuts the file to size bytes, best effort.
void TruncateFrameFile(int fd, uint64_t size);

// The room of the disk that holds the file (path is what CreateFrameFile gave); nothing,
// with *err set, when it cannot be read.
[[nodiscard]] std::optional<DiskRoom> FrameFileRoom(int fd, const std::string& path, int* err);

}  // namespace vimora
