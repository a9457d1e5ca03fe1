/*
 * Checks the options menu from both ends: the menu built from a set of app values, and the change
 * a chosen command makes to them. The plain tests call the builder and the command function
 * directly on a local app object. The fixture tests open the real pop-up from a button; because
 * that call blocks until the menu is dismissed, a timer started beforehand sends the keys from
 * inside the menu's own loop. Most checks compare all three settings at once, so a command that
 * disturbs a neighbouring setting fails too.
 */
#include "ui/options_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "settings/capture_app.h"
#include "ui/about_box.h"
#include "widgets/widget_test_util.h"

namespace vimora {
namespace {

using test::WaitFor;

struct Entry {
  int command;
  const char* text;
};

struct Pop {
  const char* title;
  std::vector<Entry> items;
};

// The order is that of the menu, since the layout test matches pop-ups and items by index. Command
// numbers don't follow it: 40%, 30% and 20% count down from 32822 to 32820, and 10% is 32800.
const Pop kPops[] = {
    {"抓取视频的频率",
     {{32786, "20帧/秒"},
      {32787, "15帧/秒"},
      {32788, "10帧/秒"},
      {32789, "5帧/秒"},
      {32790, "1帧/秒"}}},
    {"生成GIF文件的帧频",
     {{32813, "20帧/秒"},
      {32814, "15帧/秒"},
      {32815, "10帧/秒"},
      {32816, "5帧/秒"},
      {32817, "1帧/秒"}}},
    {"缩小GIF文件的尺寸",
     {{32796, "视频尺寸的100%"},
      {32797, "视频尺寸的75%"},
      {32798, "视频尺寸的50%"},
      {32822, "视频尺寸的40%"},
      {32821, "视频尺寸的30%"},
      {32820, "视频尺寸的20%"},
      {32800, "视频尺寸的10%"}}},
};

// Only positions 0 to 2 hold a pop-up; for the separator or the last item, menu() gives null.
QMenu* SubMenu(QMenu& menu, int position) {
  return menu.actions().at(position)->menu();
}

// The command numbers checked in the pop-up at position.
std::vector<int> Checked(QMenu& menu, int position) {
  // Gathers every mark instead of stopping at the first, so comparing with a one-element vector
  // also fails when two items are marked or none is.
  std::vector<int> out;
  for (QAction* a : SubMenu(menu, position)->actions()) {
    if (a->isChecked()) out.push_back(a->data().toInt());
  }
  return out;
}

struct Settings {
  int capture, gif, ratio;
  bool operator==(const Settings&) const = default;
};
Settings Of(const CCaptureApp& app) {
  return {app.m_nCaptureRate, app.m_nGifRate, app.m_nRatio};
}

TEST(OptionsMenu, LayoutTextsAndCommandNumbers) {
  CCaptureApp app;
  std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
  EXPECT_EQ(menu->title(), QStringLiteral("More"));
  const QList<QAction*> top = menu->actions();
  // Must stop the test on a mismatch, because fixed positions up to 4 are indexed below.
  ASSERT_EQ(top.size(), 5);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(top[i]->text(), QString::fromUtf8(kPops[i].title));
    QMenu* sub = top[i]->menu();
    ASSERT_NE(sub, nullptr);
    const QList<QAction*> items = sub->actions();
    ASSERT_EQ(items.size(), qsizetype(kPops[i].items.size()));
    for (size_t k = 0; k < kPops[i].items.size(); ++k) {
      EXPECT_EQ(items[k]->text(), QString::fromUtf8(kPops[i].items[k].text));
      EXPECT_EQ(items[k]->data().toInt(), kPops[i].items[k].command);
      EXPECT_TRUE(items[k]->isCheckable());
    }
  }
  EXPECT_TRUE(top[3]->isSeparator());
  EXPECT_EQ(top[4]->text(), QStringLiteral("关于..."));
  EXPECT_EQ(top[4]->data().toInt(), 32792);
  EXPECT_FALSE(top[4]->isCheckable());
}

TEST(OptionsMenu, DefaultsAreMarked) {
  CCaptureApp app;
  app.m_nCaptureRate = 20;
  app.m_nGifRate = 20;
  app.m_nRatio = 50;
  std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
  EXPECT_EQ(Checked(*menu, 0), std::vector<int>{32786});
  EXPECT_EQ(Checked(*menu, 1), std::vector<int>{32813});
  EXPECT_EQ(Checked(*menu, 2), std::vector<int>{32798});
}

TEST(OptionsMenu, ChosenThirtyPercentIsTheOnlyMarkNextTime) {
  CCaptureApp app;
  app.m_nCaptureRate = 10;
  app.m_nGifRate = 5;
  app.m_nRatio = 50;
  // Starts from 50, so the mark has to move: the command stores 30, and the menu built afterwards
  // must mark 32821 and no longer 32798.
  EXPECT_TRUE(ApplyMenuCommand(ID_RATIO_30, app));
  EXPECT_EQ(Of(app), (Settings{10, 5, 30}));
  std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
  EXPECT_EQ(Checked(*menu, 2), std::vector<int>{32821});
  EXPECT_EQ(Checked(*menu, 0), std::vector<int>{32788});
  EXPECT_EQ(Checked(*menu, 1), std::vector<int>{32816});
}

TEST(OptionsMenu, UnofferedValuesMarkTheDefaultAndStay) {
  CCaptureApp app;
  // None of 7, 0 and 33 is on offer. The menu falls back to marking 20, 20 and 50, but building it
  // must not write those back to the app.
  app.m_nCaptureRate = 7;
  app.m_nGifRate = 0;
  app.m_nRatio = 33;
  std::unique_ptr<QMenu> menu = BuildOptionsMenu(app);
  EXPECT_EQ(Checked(*menu, 0), std::vector<int>{32786});
  EXPECT_EQ(Checked(*menu, 1), std::vector<int>{32813});
  EXPECT_EQ(Checked(*menu, 2), std::vector<int>{32798});
  EXPECT_EQ(Of(app), (Settings{7, 0, 33}));
}

TEST(OptionsMenu, EachCommandSetsOnlyItsSetting) {
  // The starting values 2, 3 and 60 are not offered by any item, so each command has to make a
  // visible change: 32789 turns {2, 3, 60} into {5, 3, 60}.
  const struct {
    int command;
    Settings after;
  } cases[] = {
      {32786, {20, 3, 60}}, {32787, {15, 3, 60}}, {32788, {10, 3, 60}}, {32789, {5, 3, 60}},
      {32790, {1, 3, 60}},  {32813, {2, 20, 60}}, {32814, {2, 15, 60}}, {32815, {2, 10, 60}},
      {32816, {2, 5, 60}},  {32817, {2, 1, 60}},  {32796, {2, 3, 100}}, {32797, {2, 3, 75}},
      {32798, {2, 3, 50}},  {32822, {2, 3, 40}},  {32821, {2, 3, 30}},  {32820, {2, 3, 20}},
      {32800, {2, 3, 10}},
  };
  for (const auto& c : cases) {
    CCaptureApp app;
    app.m_nCaptureRate = 2;
    app.m_nGifRate = 3;
    app.m_nRatio = 60;
    EXPECT_TRUE(ApplyMenuCommand(c.command, app)) << c.command;
    EXPECT_EQ(Of(app), c.after) << c.command;
  }
  // Numbers that set nothing, the About item's 32792 among them, must return false and leave the
  // settings alone.
  for (int other : {0, 32792, 32791, 1002, -1}) {
    CCaptureApp app;
    app.m_nCaptureRate = 2;
    app.m_nGifRate = 3;
    app.m_nRatio = 60;
    EXPECT_FALSE(ApplyMenuCommand(other, app)) << other;
    EXPECT_EQ(Of(app), (Settings{2, 3, 60})) << other;
  }
}

// A toolbar stand-in with a More button, and a way to act on the menu once it is open.
class MoreButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->setGeometry(50, 50, 300, 80);
    more = new QPushButton(QStringLiteral("More"), window.get());  // owned by window
    more->setGeometry(200, 10, 60, 30);
    window->show();
    // Key events need a window that is shown and active; a failed wait here keeps the test body
    // from running.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
    app.m_nCaptureRate = 20;
    app.m_nGifRate = 15;
    app.m_nRatio = 75;
  }

  // Runs action on the open menu from inside its loop, once.
  void WhenMenuOpens(std::function<void(QMenu*)> action) {
    poll.setInterval(20);
    // The action is captured by value because the timer fires after this function has returned.
    QObject::connect(&poll, &QTimer::timeout, [this, action] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      // Stopped before the action runs, since the action may enter another event loop in which the
      // timer would fire again.
      poll.stop();
      // Read before the action, which may close the menu.
      menuPos = menu->pos();
      action(menu);
    });
    poll.start();
  }

  std::unique_ptr<QWidget> window;
  QPushButton* more = nullptr;
  CCaptureApp app;
  QTimer poll;
  QPoint menuPos;
};

TEST_F(MoreButtonTest, EscapeLeavesAllSettings) {
  WhenMenuOpens([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
  // Zero is the result when the menu closes without a choice.
  EXPECT_EQ(OnMore(more, app), 0);
  EXPECT_EQ(Of(app), (Settings{20, 15, 75}));
  EXPECT_EQ(menuPos, more->mapToGlobal(QPoint(0, more->height())))
      << "the menu opens just below the button, left edges aligned";
}

TEST_F(MoreButtonTest, ChoosingFiveFpsForCaptureChangesOnlyTheCaptureRate) {
  WhenMenuOpens([](QMenu* menu) {
    QTest::keyClick(menu, Qt::Key_Down);   // the capture-rate pop-up
    QTest::keyClick(menu, Qt::Key_Right);  // open it on its first item
    // Put off until control returns to the event loop, when the opened pop-up is the active one
    // instead of its parent menu.
    QTimer::singleShot(0, [] {
      auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!sub) return;
      // Three steps down from the first item: 20, 15, 10, then 5 frames per second.
      for (int i = 0; i < 3; ++i) QTest::keyClick(sub, Qt::Key_Down);
      QTest::keyClick(sub, Qt::Key_Return);
    });
  });
  EXPECT_EQ(OnMore(more, app), ID_CAPTURE_5);
  EXPECT_EQ(Of(app), (Settings{5, 15, 75}));
}

TEST_F(MoreButtonTest, AboutItemRunsTheAboutBoxAndChangesNothing) {
  bool aboutSeen = false;
  QTimer aboutPoll;
  aboutPoll.setInterval(20);
  // The About box runs modally before OnMore returns, so it too has to be closed from a timer, or
  // the test would wait in it.
  QObject::connect(&aboutPoll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<CAboutBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    aboutSeen = true;
    aboutPoll.stop();
    box->OkButton()->click();
  });
  WhenMenuOpens([&](QMenu* menu) {
    QTest::keyClick(menu, Qt::Key_Up);  // wraps round to the last item, About
    // Started before Return is sent, as the box may already be open by the time that call comes
    // back.
    aboutPoll.start();
    QTest::keyClick(menu, Qt::Key_Return);
  });
  EXPECT_EQ(OnMore(more, app), ID_APP_ABOUT);
  EXPECT_TRUE(aboutSeen);
  EXPECT_EQ(Of(app), (Settings{20, 15, 75}));
}

}  // namespace
}  // namespace vimora
