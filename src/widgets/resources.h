#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace vimora::res {

// Images by the numbers the rest of the program uses for them.
enum Id : int {
  IDR_MAINFRAME = 128,  // application icon
  IDB_MINIMIZE = 132,
  IDB_CLOSE = 133,
  IDB_BOX = 134,
  IDB_START = 135,
  IDB_MAKEGIF = 136,
  IDB_MORE = 137,
  IDB_STOP = 138,
  IDB_MAKEGIF_HOT = 139,
  IDB_START_HOT = 141,
  IDB_MORE_HOT = 142,
  IDB_STOP_HOT = 143,
  IDB_MINIMIZE_HOT = 147,
  IDB_CLOSE_HOT = 148,
  IDI_COPY = 149,     // 24 x 24
  IDI_SAVE = 150,     // 24 x 24
  IDB_BANNER = 8100,  // About box banner, 408 x 88
};

// Qt resource path of an image (":/res/..."); empty for an unknown number.
QString ImagePath(int id);
// The toolbar's captioned buttons (Start, Stop, make GIF, More, in both states) and the
// About banner carry their words in the picture: each has a drawing per language. The
// Chinese set is the default; the choice holds for every later lookup.
enum class ImageLanguage { kChinese, kEnglish };
void SetImageLanguage(ImageLanguage language);
ImageLanguage CurrentImageLanguage();
// The image, or a null pixmap / icon for an unknown number. The application icon
// (IDR_MAINFRAME) is drawn at 16, 32, 48, 64 and 256 pixels: Icon() carries every size,
// Pixmap() and ImagePath() give the 256-pixel drawing.
QPixmap Pixmap(int id);
QIcon Icon(int id);

}  // namespace vimora::res
