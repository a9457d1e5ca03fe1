#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <memory>

class QDialog;

namespace vimora {

// What the start/stop key drives: the toolbar's window and its Start/Stop command.
class StartStopTarget {
 public:
  virtual ~StartStopTarget() = default;
  // The window the key belongs to: presses count while it is shown, and the key is let
  // go when it is finished.
  virtual QDialog* TargetDialog() = 0;
  // What button 1000 does.
  virtual void OnCapture() = 0;
};

// The key combination a settings text names, in Qt's portable text ("Ctrl+Alt+R"). An
// empty text turns the key off (an empty sequence); text that names no single key, or
// one made of modifiers alone, gives the default.
QKeySequence StartStopKeySequence(const QString& text);

// A key that reaches the program wherever the keyboard focus is: a passive grab on the X
// root window (in every state of the lock keys), a hot key on Windows. Each press is
// Pressed, once: the keyboard's own repeats while it is held down are not.
class StartStopKey : public QObject {
  Q_OBJECT
 public:
  enum class Grab {
    kOff,          // no key asked for
    kHeld,         // the key is ours
    kTaken,        // another program holds it
    kNoSuchKey,    // this keyboard cannot type it
    kUnavailable,  // the window system gives no global keys (Wayland)
  };

  explicit StartStopKey(QObject* parent = nullptr);
  ~StartStopKey() override;  // releases the key

  // Releases the key held before, then takes this one.
  Grab Set(const QKeySequence& key);
  void Release();

  // What a system's part implements.
  class Platform {
   public:
    virtual ~Platform() = default;
    virtual Grab Set(const QKeySequence& key) = 0;
    virtual void Release() = 0;
  };

 signals:
  void Pressed();

 private:
  std::unique_ptr<Platform> platform_;
};

// The system's part; owner's Pressed is emitted from the event loop.
std::unique_ptr<StartStopKey::Platform> MakeStartStopKeyPlatform(StartStopKey* owner);

// Start/Stop from outside the toolbar (the key, vimora --toggle): what button 1000 does,
// in the same states, and nothing while a dialog of the program takes all input (the
// button cannot be clicked then either) or once the toolbar is closed.
void PressStartStop(StartStopTarget* target);

// Gives the toolbar the key the settings name (theApp().m_strStartStopKey): a press is
// PressStartStop. A key another program holds, or one this keyboard has not, is said
// once in a message box, and the buttons work as ever. Released when the toolbar closes.
std::unique_ptr<StartStopKey> AttachStartStopKey(StartStopTarget* target);

}  // namespace vimora
