#pragma once

// The Windows check programs' tally: a failed check prints what it found, and the
// program closes with "N passed, N failed" and exits 0 only when none failed. Plain
// code, as Debian ships no GoogleTest built for mingw.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <string>

namespace vimora::test {

inline int g_passed = 0;
inline int g_failed = 0;

inline void Check(bool ok, const std::string& what) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// A file's bytes; empty when it cannot be read.
inline QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Prints the tally; the program's exit status.
inline int Tally() {
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

}  // namespace vimora::test
