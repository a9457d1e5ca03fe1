#pragma once

#include <QObject>

#include <memory>
#include <string>

namespace vimora {

// "vimora --toggle" tells the running program of the same user to start or stop, for
// desktops where no program may grab a key for itself (Wayland): the user binds the
// command to a key in the desktop's own settings. It goes through a local socket in the
// user's runtime folder; both ends check that the other is the same user.

// The socket's path: "vimora-toggle" in XDG_RUNTIME_DIR, which must be a folder of this
// user that nobody else may write to. When that is unset, in a folder of the user's own
// under TMPDIR (else /tmp), "vimora-run-<uid>", owner-only; create makes it when missing.
// Empty, with the reason, when there is no such place (a folder that is not the user's
// own, or open to others, is never used).
[[nodiscard]] std::string ToggleSocketPath(bool create, std::string* error);

enum class ToggleResult {
  kDone,         // the program took the command
  kNoneRunning,  // nothing listens
  kRefused,      // something listens that is not this user's program, or it refused
  kFailed,       // no safe socket path, or the program did not answer in time
};

// Sends the command; message says what went wrong, in English.
[[nodiscard]] ToggleResult SendToggle(std::string* message);

// "vimora --toggle" as a command: says on stderr what went wrong; the exit status.
int RunToggleCommand();

// The program's end: while it listens, each command of this user becomes Toggled, on
// the event loop. Commands of other users are refused and dropped.
class ToggleServer : public QObject {
  Q_OBJECT
 public:
  explicit ToggleServer(QObject* parent = nullptr);
  ~ToggleServer() override;  // stops listening and removes the socket

  // False with the reason when it cannot listen: no safe folder, or another program of
  // this user answers already (which it keeps doing). An empty reason: this system has
  // no such command.
  [[nodiscard]] bool Listen(std::string* error);
  // The path it listens on; empty when it does not.
  const std::string& Path() const;
  // Stops listening and removes the socket now, as the destructor does, for a program
  // that ends without its destructors.
  void Close();

 signals:
  void Toggled();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
