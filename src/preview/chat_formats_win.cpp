#include "preview/chat_formats.h"

namespace vimora {

// Qt's Windows clipboard already gives the URL list as CF_HDROP (with the
// UniformResourceLocator formats), which Explorer and chat programs paste as the file.
void AddFileFormats(QMimeData&, const QUrl&) {}

// Windows chat programs take an animation from the registered clipboard format "GIF";
// Qt registers a format under the name given in this form and puts the bytes there as
// they are. image/gif alone would reach the clipboard only under the name "image/gif".
void AddGifFormats(QMimeData& mime, const QByteArray& gif) {
  mime.setData(QStringLiteral("application/x-qt-windows-mime;value=\"GIF\""), gif);
}

}  // namespace vimora
