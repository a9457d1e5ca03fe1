#include "preview/chat_formats.h"

namespace vimora {

// Qt's Windows clipboard already gives the URL list as CF_HDROP (with the
// UniformResourceLocator formats), which Explorer and chat programs paste as the file.
void AddFileFormats(QMimeData&, const QUrl&) {}

// Windows chat programs take an animation from the registered clipboard format "GIF".
// Qt reads such a format back as application/x-qt-windows-mime;value="GIF", but this Qt
// (6.4) registers a format for writing under the very name it is given, that long form
// included; named "GIF", the bytes land in the format chat programs ask for, unchanged.
void AddGifFormats(QMimeData& mime, const QByteArray& gif) {
  mime.setData(QStringLiteral("GIF"), gif);
}

}  // namespace vimora
