#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace vimora::test {

// Processes events until pred holds or timeoutMs pass; the answer is pred's last. The
// default is generous: the test machine is shared and may be busy.
//
// Unlike QTest::qWait it does not send the deferred deletes posted outside any event
// handler: with them, the preview under openbox (ui_frame_wm_test) misses its place far
// more often on a loaded machine, which is yet to be understood.
template <class Pred>
bool WaitFor(Pred&& pred, int timeoutMs = 20000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A breath between two looks, so that a long wait does not take a whole core.
    if (!pred()) QThread::msleep(1);
  }
  return true;
}

}  // namespace vimora::test
