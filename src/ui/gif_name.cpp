#include "ui/gif_name.h"

#include <cstdio>
#include <cstdlib>

namespace vimora {

int GifNameNumber() {
  // The high bits where the generator gives more than 15 (glibc: 31), all of them where
  // it gives exactly 15.
  return std::rand() / (RAND_MAX / 32768 + 1);
}

QString GifFileName(const std::tm& local, int r) {
  char name[64];
  std::snprintf(name, sizeof name, "%d-%d-%d %d-%d-%d %d", local.tm_hour, local.tm_min,
                local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900, r);
  return QString::fromLatin1(name) + QStringLiteral(".gif");
}

}  // namespace vimora
