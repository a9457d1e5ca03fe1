#include "imaging/gif_to_path.h"

#include <cstring>

#include "platform/files.h"

namespace vimora {

MakeGifResult ToPath(const std::string& path, const ProgressFn& progress,
                     const std::function<MakeGifResult(int fd)>& write) {
  int err = 0;
  UniqueFd fd = OpenForWritingNoFollow(path, &err);
  if (!fd) {
    if (progress) progress(100);
    return MakeGifResult::Failure("cannot create " + path + ": " + std::strerror(err));
  }
  FileStatus info;
  const bool regular = StatusOf(fd.get(), &info, &err) && info.kind == FileKind::kRegular;
  MakeGifResult result = write(fd.get());
  // A close that fails may have lost data the system still held for us (NFS, quota).
  if (!fd.Close(&err) && result.ok)
    result = MakeGifResult::Failure("cannot write " + path + ": " + std::strerror(err));
  if (!result.ok && regular) RemoveIfStillOurs(path, info.id);
  return result;
}

}  // namespace vimora
