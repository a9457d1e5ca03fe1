#pragma once
// xcb hands replies, errors and events over in malloc'd memory that the caller frees: one
// holder for all of them. Only for files built where X11 is.
#include <cstdlib>
#include <memory>

namespace vimora::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace vimora::x11
