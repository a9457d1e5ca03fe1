/*
 * Builds the pop-up menu of recording and GIF settings, shows it at a button and writes the choice
 * back into the application object. Three constant tables drive both directions: building turns
 * each row into a checkable action carrying its command number, and applying looks that number up
 * again to find the value to store. The menu is rebuilt from the current settings each time it is
 * opened, so the check marks need no updating afterwards. Nothing here saves the settings; the
 * chosen command is returned to the caller.
 */
#include "ui/options_menu.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QWidget>
#include <array>

#include "settings/capture_app.h"
#include "ui/about_box.h"

namespace vimora {

namespace {

// The text is the untranslated source string; it is looked up when the menu is built, since these
// tables are compile-time constants.
struct Item {
  int command;
  int value;
  const char* text;
};

constexpr std::array kCaptureItems{
    Item{ID_CAPTURE_20, 20, QT_TRANSLATE_NOOP("OptionsMenu", "20帧/秒")},
    Item{ID_CAPTURE_15, 15, QT_TRANSLATE_NOOP("OptionsMenu", "15帧/秒")},
    Item{ID_CAPTURE_10, 10, QT_TRANSLATE_NOOP("OptionsMenu", "10帧/秒")},
    Item{ID_CAPTURE_5, 5, QT_TRANSLATE_NOOP("OptionsMenu", "5帧/秒")},
    Item{ID_CAPTURE_1, 1, QT_TRANSLATE_NOOP("OptionsMenu", "1帧/秒")},
};

// The texts equal those of the capture table and share its translation context, so one translation
// serves both; only the command tells the two menus' items apart.
constexpr std::array kGifItems{
    Item{ID_GIF_20, 20, QT_TRANSLATE_NOOP("OptionsMenu", "20帧/秒")},
    Item{ID_GIF_15, 15, QT_TRANSLATE_NOOP("OptionsMenu", "15帧/秒")},
    Item{ID_GIF_10, 10, QT_TRANSLATE_NOOP("OptionsMenu", "10帧/秒")},
    Item{ID_GIF_5, 5, QT_TRANSLATE_NOOP("OptionsMenu", "5帧/秒")},
    Item{ID_GIF_1, 1, QT_TRANSLATE_NOOP("OptionsMenu", "1帧/秒")},
};

constexpr std::array kRatioItems{
    Item{ID_RATIO_100, 100, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的100%")},
    Item{ID_RATIO_75, 75, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的75%")},
    Item{ID_RATIO_50, 50, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的50%")},
    Item{ID_RATIO_40, 40, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的40%")},
    Item{ID_RATIO_30, 30, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的30%")},
    Item{ID_RATIO_20, 20, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的20%")},
    Item{ID_RATIO_10, 10, QT_TRANSLATE_NOOP("OptionsMenu", "视频尺寸的10%")},
};

// One pop-up of settings: the item equal to current is checked; a value the menu does
// not offer checks the default item (and the setting itself stays as it is).
template <size_t N>
void AddSettingMenu(QMenu& parent, const char* title, const std::array<Item, N>& items, int current,
                    int defaultCommand) {
  QMenu* sub = parent.addMenu(QCoreApplication::translate("OptionsMenu", title));
  bool offered = false;
  // A full pass first, because the default may be checked only once no row matches: a capture rate
  // of 12 checks the 20 item, while 15 checks its own.
  for (const Item& item : items) offered = offered || item.value == current;
  for (const Item& item : items) {
    QAction* action = sub->addAction(QCoreApplication::translate("OptionsMenu", item.text));
    action->setData(item.command);
    action->setCheckable(true);
    action->setChecked(offered ? item.value == current : item.command == defaultCommand);
  }
}

// Leaves the setting untouched when the command is not in this table, which lets the tables be
// tried one after another.
template <size_t N>
bool ApplyFrom(const std::array<Item, N>& items, int command, int& setting) {
  for (const Item& item : items) {
    if (item.command == command) {
      setting = item.value;
      return true;
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<QMenu> BuildOptionsMenu(const CCaptureApp& app) {
  auto menu = std::make_unique<QMenu>(QStringLiteral("More"));
  AddSettingMenu(*menu, QT_TRANSLATE_NOOP("OptionsMenu", "抓取视频的频率"), kCaptureItems,
                 app.m_nCaptureRate, ID_CAPTURE_20);
  AddSettingMenu(*menu, QT_TRANSLATE_NOOP("OptionsMenu", "生成GIF文件的帧频"), kGifItems,
                 app.m_nGifRate, ID_GIF_20);
  AddSettingMenu(*menu, QT_TRANSLATE_NOOP("OptionsMenu", "缩小GIF文件的尺寸"), kRatioItems,
                 app.m_nRatio, ID_RATIO_50);
  menu->addSeparator();
  QAction* about = menu->addAction(QCoreApplication::translate("OptionsMenu", "关于..."));
  about->setData(int(ID_APP_ABOUT));
  return menu;
}

// Stops at the first table that knows the command, so one command changes at most one setting;
// false means that none did.
bool ApplyMenuCommand(int command, CCaptureApp& app) {
  return ApplyFrom(kCaptureItems, command, app.m_nCaptureRate) ||
         ApplyFrom(kGifItems, command, app.m_nGifRate) ||
         ApplyFrom(kRatioItems, command, app.m_nRatio);
}

int OnMore(QWidget* button, CCaptureApp& app) {
  // Just below the button, left edges aligned.
  const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
  // Stays 0 when the menu is dismissed without a choice.
  int command = 0;
  {
    // The chosen action belongs to the menu, so its command is read before this scope destroys
    // both; the menu is gone before the about box opens.
    std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
    if (const QAction* chosen = menu->exec(at)) command = chosen->data().toInt();
  }
  ApplyMenuCommand(command, app);
  if (command == ID_APP_ABOUT) {
    CAboutBox about(button ? button->window() : nullptr);
    about.exec();
  }
  return command;
}

}  // namespace vimora
