#include "widgets/resources.h"

#include <array>

namespace vimora::res {
namespace {

struct Entry {
  int id;
  const char* path;
  const char* englishPath = nullptr;  // where the picture has words in it
};

// Every image by its number. The toolbar bitmaps are opaque and drawn to blend with the
// toolbar's gradient; res/draw_images.py draws them all.
constexpr std::array kImages{
    Entry{IDR_MAINFRAME, ":/res/app_256.png"},
    Entry{IDB_MINIMIZE, ":/res/minimize.png"},
    Entry{IDB_CLOSE, ":/res/close.png"},
    Entry{IDB_BOX, ":/res/box.png"},
    Entry{IDB_START, ":/res/start.png", ":/res/en/start.png"},
    Entry{IDB_MAKEGIF, ":/res/make_gif.png", ":/res/en/make_gif.png"},
    Entry{IDB_MORE, ":/res/more.png", ":/res/en/more.png"},
    Entry{IDB_STOP, ":/res/stop.png", ":/res/en/stop.png"},
    Entry{IDB_MAKEGIF_HOT, ":/res/make_gif_hot.png", ":/res/en/make_gif_hot.png"},
    Entry{IDB_START_HOT, ":/res/start_hot.png", ":/res/en/start_hot.png"},
    Entry{IDB_MORE_HOT, ":/res/more_hot.png", ":/res/en/more_hot.png"},
    Entry{IDB_STOP_HOT, ":/res/stop_hot.png", ":/res/en/stop_hot.png"},
    Entry{IDB_MINIMIZE_HOT, ":/res/minimize_hot.png"},
    Entry{IDB_CLOSE_HOT, ":/res/close_hot.png"},
    Entry{IDI_COPY, ":/res/copy.png"},
    Entry{IDI_SAVE, ":/res/save.png"},
    Entry{IDB_BANNER, ":/res/banner.png", ":/res/en/banner.png"},
};

// The application icon comes drawn at several sizes so that small ones stay sharp.
constexpr std::array kAppIconSizes{
    ":/res/app_16.png", ":/res/app_32.png",  ":/res/app_48.png",
    ":/res/app_64.png", ":/res/app_256.png",
};

ImageLanguage g_language = ImageLanguage::kChinese;

}  // namespace

void SetImageLanguage(ImageLanguage language) {
  g_language = language;
}

ImageLanguage CurrentImageLanguage() {
  return g_language;
}

QString ImagePath(int id) {
  for (const Entry& e : kImages) {
    if (e.id != id) continue;
    if (g_language == ImageLanguage::kEnglish && e.englishPath)
      return QString::fromLatin1(e.englishPath);
    return QString::fromLatin1(e.path);
  }
  return {};
}

QPixmap Pixmap(int id) {
  const QString path = ImagePath(id);
  if (path.isEmpty()) return {};
  return QPixmap(path);
}

QIcon Icon(int id) {
  if (id == IDR_MAINFRAME) {
    QIcon icon;
    for (const char* path : kAppIconSizes) icon.addFile(QString::fromLatin1(path));
    return icon;
  }
  const QString path = ImagePath(id);
  if (path.isEmpty()) return {};
  return QIcon(path);
}

}  // namespace vimora::res
