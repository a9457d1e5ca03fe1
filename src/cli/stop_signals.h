#pragma once

#include <signal.h>

#include <string>

namespace vimora::cli {

// SIGINT, SIGTERM and SIGHUP end the process as they would by default, after removing
// the working file named with SetPendingFile and the working folder named with
// SetPendingFolder, so that a stopped run leaves nothing behind. A signal that was ignored when the
// process started stays ignored. Installing twice does nothing more.
void InstallStopHandlers();

// The working file to remove on a stop signal: name inside the folder open as dirFd.
// Both stay valid until ClearPendingFile. Signals wait while the name changes.
void SetPendingFile(int dirFd, const std::string& name);
void ClearPendingFile();

// The working folder to remove on a stop signal, with what it holds (files and empty
// folders; nothing deeper): name inside the folder open as parentDirFd, and the folder
// itself open for reading as folderFd. All stay valid until ClearPendingFolder. Signals
// wait while the name changes.
void SetPendingFolder(int parentDirFd, const std::string& name, int folderFd);
void ClearPendingFolder();

// While armed, a SIGINT does not end the process: it disarms and writes one byte to fd,
// so that the program can wind down in its own time and a second SIGINT ends it as
// before.
void ArmInterrupt(int fd);
void DisarmInterrupt();

// Holds SIGINT, SIGTERM and SIGHUP back on the calling thread for its lifetime.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace vimora::cli
