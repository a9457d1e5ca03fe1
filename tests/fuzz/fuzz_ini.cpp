// Any bytes as a settings file: read unchanged it writes back the same bytes; the
// three keys set by the program read back as set, in the file's own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "settings/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  vimora::IniFile ini;
  ini.Parse(bytes);
  if (ini.ToBytes() != bytes) abort();

  for (const char* key : {"Rate1", "Rate2", "Ratio"}) {
    if (const auto value = ini.Value("Param", key)) (void)vimora::ParseProfileInt(*value);
  }
  ini.SetValue("Param", "Rate1", "5");
  ini.SetValue("Param", "Rate2", "4294967295");
  ini.SetValue("Param", "Ratio", "33");

  vimora::IniFile again;
  again.Parse(ini.ToBytes());
  if (again.FileEncoding() != ini.FileEncoding()) abort();
  if (again.Value("Param", "Rate1") != QByteArray("5") ||
      again.Value("Param", "Rate2") != QByteArray("4294967295") ||
      again.Value("Param", "Ratio") != QByteArray("33"))
    abort();
  return 0;
}
