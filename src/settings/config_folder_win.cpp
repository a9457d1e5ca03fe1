#include <QString>

#include <filesystem>
#include <system_error>

#include "settings/config_folder.h"

namespace vimora {

// A new folder takes the access list of the one it is made in, which under the user's
// profile (where APPDATA points) is already the user's own.
bool MakeConfigFolder(const QString& folder, QString* why) {
  std::error_code ec;
  const std::filesystem::path path = folder.toStdWString();
  if (std::filesystem::is_directory(path, ec)) return true;
  std::filesystem::create_directories(path, ec);
  if (!ec && std::filesystem::is_directory(path, ec)) return true;
  *why = folder + QStringLiteral(": ") + QString::fromLocal8Bit(ec.message().c_str());
  return false;
}

}  // namespace vimora
