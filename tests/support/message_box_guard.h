#pragma once

// A message box that the running test did not ask for fails that test at once, with the
// box's text, and is closed. Without this, a box opened from a modal loop that nothing
// answers (QDialog::exec) blocks the test program until it is killed.
//
// A test that means to answer boxes holds an ExpectMessageBoxes while they may open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>

namespace vimora::test {

inline int& ExpectedMessageBoxScopes() {
  static int count = 0;
  return count;
}

class ExpectMessageBoxes {
 public:
  ExpectMessageBoxes() { ++ExpectedMessageBoxScopes(); }
  ~ExpectMessageBoxes() { --ExpectedMessageBoxScopes(); }
  ExpectMessageBoxes(const ExpectMessageBoxes&) = delete;
  ExpectMessageBoxes& operator=(const ExpectMessageBoxes&) = delete;
};

class UnexpectedMessageBoxGuard : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && ExpectedMessageBoxScopes() == 0) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        ADD_FAILURE() << "a message box opened that the test did not expect: \""
                      << box->text().toStdString() << "\"";
        // Queued: the box's own modal loop runs it, so exec() returns.
        QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace vimora::test
