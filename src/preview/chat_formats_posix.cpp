#include "preview/chat_formats.h"

namespace vimora {

void AddFileFormats(QMimeData& mime, const QUrl& file) {
  // GNOME's and other file managers' own list, with the verb they paste it by.
  mime.setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + file.toEncoded());
}

// X11 programs ask for the GIF by its own type, image/gif, which the copy always offers.
void AddGifFormats(QMimeData&, const QByteArray&) {}

}  // namespace vimora
