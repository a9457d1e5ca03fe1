#include "preview/chat_formats.h"

namespace vimora {

void AddFileFormats(QMimeData& mime, const QUrl& file) {
  // GNOME's and other file managers' own list, with the verb they paste it by.
  mime.setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + file.toEncoded());
}

// image/gif is the name every X11 chat program reads.
void AddGifFormats(QMimeData&, const QByteArray&) {}

}  // namespace vimora
