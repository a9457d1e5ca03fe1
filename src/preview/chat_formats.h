#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QUrl>

namespace vimora {

// What each desktop's chat programs and file managers read beyond the portable formats
// (the GIF as image/gif, the file as a URL list, an HTML <img> of it) that the copy
// always offers.

// The copied file in the form this desktop's file managers paste.
void AddFileFormats(QMimeData& mime, const QUrl& file);

// The GIF's bytes under the names this desktop's chat programs look for.
void AddGifFormats(QMimeData& mime, const QByteArray& gif);

}  // namespace vimora
