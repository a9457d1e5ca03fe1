#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine_messages.h"
#include "message_box_guard.h"
#include "support/scoped_env.h"
#include "support/wait_for.h"

namespace vimora::test {

// Keeps the settings of a test in a folder of its own.
class ScopedSettingsFolder {
 public:
  QString IniPath() const { return dir_.path() + "/pelasi.ini"; }

 private:
  QTemporaryDir dir_;
  ScopedEnv appData_{"APPDATA", dir_.path().toLocal8Bit().toStdString()};
};

// Points XDG_CACHE_HOME, where copies for chat are kept, at a folder of the test's own
// for its lifetime.
class ScopedCacheFolder {
 public:
  // Where the copies go.
  QString CopyFolder() const { return dir_.path() + "/vimora"; }

 private:
  QTemporaryDir dir_;
  ScopedEnv cache_{"XDG_CACHE_HOME", dir_.path().toLocal8Bit().toStdString()};
};

// Answers the next message box that opens (from a modal loop), recording its title and
// text. Done() says whether one was seen.
class MessageBoxCloser {
 public:
  MessageBoxCloser() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      title_ = box->windowTitle();
      text_ = box->text();
      buttons_ = box->standardButtons();
      seen_ = true;
      timer_.stop();
      box->accept();
    });
    timer_.start();
  }
  bool Done() const { return seen_; }
  const QString& Title() const { return title_; }
  const QString& Text() const { return text_; }
  QMessageBox::StandardButtons Buttons() const { return buttons_; }

 private:
  QTimer timer_;
  bool seen_ = false;
  QString title_, text_;
  QMessageBox::StandardButtons buttons_;
  ExpectMessageBoxes expected_;
};

// Counts the finished() signals of a dialog.
class FinishedCounter {
 public:
  explicit FinishedCounter(QDialog* dlg) {
    connection_ = QObject::connect(dlg, &QDialog::finished, [this](int) { ++count_; });
  }
  ~FinishedCounter() { QObject::disconnect(connection_); }
  int Count() const { return count_; }

 private:
  QMetaObject::Connection connection_;
  int count_ = 0;
};

inline void Notify(QObject* target, int message, qintptr wParam, qintptr lParam,
                   const EngineReport& report = {}) {
  MessageEvent e(message, wParam, lParam);
  e.report = report;
  QApplication::sendEvent(target, &e);
}

inline EngineReport Report(ReportCode code, const std::string& text = {}) {
  EngineReport report;
  report.code = code;
  report.text = text;
  return report;
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint local, QPoint global,
                      Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A press at local, moves to each global point with the button held, then a release.
inline void Drag(QWidget* w, QPoint local, QPoint origin, std::initializer_list<QPoint> to) {
  SendMouse(w, QEvent::MouseButtonPress, local, origin + local, Qt::LeftButton, Qt::LeftButton);
  QPoint last = origin + local;
  for (QPoint g : to) {
    SendMouse(w, QEvent::MouseMove, g - origin, g, Qt::NoButton, Qt::LeftButton);
    last = g;
  }
  SendMouse(w, QEvent::MouseButtonRelease, last - origin, last, Qt::LeftButton, Qt::NoButton);
}

inline bool IsWhite(QRgb c) {
  return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
}
inline bool IsYellow(QRgb c) {
  return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 100;
}

// Pixels in r of img that satisfy pred.
inline int CountPixels(const QImage& img, QRect r, bool (*pred)(QRgb)) {
  int n = 0;
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += pred(img.pixel(x, y)) ? 1 : 0;
  return n;
}

}  // namespace vimora::test
