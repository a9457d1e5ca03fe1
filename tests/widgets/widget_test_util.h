#pragma once

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTest>

#include "support/wait_for.h"

namespace vimora::test {

// Counts the double-click events a watched widget receives (install it as an event filter).
struct DoubleClickCounter : QObject {
  explicit DoubleClickCounter(int* count) : n(count) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonDblClick) ++*n;
    return false;
  }
  int* n;
};

// Moves the real pointer to global until pred holds, nudging it by a pixel every half
// second in case the display did not report a move.
template <class Pred>
bool MovePointerUntil(const QPoint& global, Pred pred, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0;; ++i) {
    QCursor::setPos(global + QPoint(i % 2, 0));
    if (WaitFor(pred, 500)) return true;
    if (timer.elapsed() > timeoutMs) return false;
  }
}

// Runs xdotool against the test display; true when it ran and succeeded.
inline bool Xdotool(const QStringList& args) {
  return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Number of pixels of exactly this colour inside area of img.
inline int CountColor(const QImage& img, const QColor& color, const QRect& area) {
  const QRect r = area.intersected(img.rect());
  const QRgb want = color.rgb();
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if ((img.pixel(x, y) | 0xFF000000u) == (want | 0xFF000000u)) ++n;
    }
  }
  return n;
}

inline QColor PixelAt(const QImage& img, int x, int y) {
  return QColor(img.pixel(x, y)).toRgb();
}

}  // namespace vimora::test
