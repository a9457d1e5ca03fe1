#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace vimora {

// SIGINT, SIGTERM and SIGHUP (Ctrl-C in its terminal, a logout, kill) as a Qt signal on the thread
// that installs them: the handler itself only writes the signal's number into a pipe, which is all
// that is safe in a handler; the event loop reads it there. One instance per process.
class StopSignals : public QObject {
  Q_OBJECT
 public:
  explicit StopSignals(QObject* parent = nullptr);
  // Puts back the handlers that were there before.
  ~StopSignals() override;

  // False, with the reason, when the pipe or a handler could not be set up: the
  // signals then keep their former handling.
  bool Install(QString* error);

 signals:
  void Received(int signal);

 private:
  void ReadPipe();

  int readFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool installed_ = false;
};

}  // namespace vimora
