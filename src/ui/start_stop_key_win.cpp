#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <memory>

#include "ui/start_stop_key.h"

namespace vimora {

namespace {

// The hot key's number for this thread (0x0000 to 0xBFFF are a program's own).
constexpr int kHotKeyId = 0x5653;

// The virtual-key code of a key Qt names; 0 when Windows has none.
UINT VirtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return static_cast<UINT>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
  struct Pair {
    int key;
    UINT vk;
  };
  static constexpr Pair kKeys[] = {
      {Qt::Key_Space, VK_SPACE},
      {Qt::Key_Escape, VK_ESCAPE},
      {Qt::Key_Tab, VK_TAB},
      {Qt::Key_Backspace, VK_BACK},
      {Qt::Key_Return, VK_RETURN},
      {Qt::Key_Enter, VK_RETURN},
      {Qt::Key_Insert, VK_INSERT},
      {Qt::Key_Delete, VK_DELETE},
      {Qt::Key_Pause, VK_PAUSE},
      {Qt::Key_Print, VK_SNAPSHOT},
      {Qt::Key_Home, VK_HOME},
      {Qt::Key_End, VK_END},
      {Qt::Key_Left, VK_LEFT},
      {Qt::Key_Up, VK_UP},
      {Qt::Key_Right, VK_RIGHT},
      {Qt::Key_Down, VK_DOWN},
      {Qt::Key_PageUp, VK_PRIOR},
      {Qt::Key_PageDown, VK_NEXT},
      {Qt::Key_Menu, VK_APPS},
      {Qt::Key_Help, VK_HELP},
      {Qt::Key_ScrollLock, VK_SCROLL},
      {Qt::Key_Clear, VK_CLEAR},
      {Qt::Key_MediaPlay, VK_MEDIA_PLAY_PAUSE},
      {Qt::Key_MediaTogglePlayPause, VK_MEDIA_PLAY_PAUSE},
      {Qt::Key_MediaStop, VK_MEDIA_STOP},
      {Qt::Key_MediaNext, VK_MEDIA_NEXT_TRACK},
      {Qt::Key_MediaPrevious, VK_MEDIA_PREV_TRACK},
  };
  for (const Pair& p : kKeys)
    if (p.key == key) return p.vk;
  // Punctuation: the key of the current layout that types it.
  if (key > 0x20 && key <= 0xff) {
    const SHORT scan = VkKeyScanW(static_cast<WCHAR>(key));
    if (scan != -1 && (scan & 0x0600) == 0) return static_cast<UINT>(scan & 0xff);
  }
  return 0;
}

class WinKey : public StartStopKey::Platform, public QAbstractNativeEventFilter {
 public:
  explicit WinKey(StartStopKey* owner) : owner_(owner) {}
  ~WinKey() override { Release(); }

  StartStopKey::Grab Set(const QKeySequence& key) override {
    Release();
    if (key.isEmpty()) return StartStopKey::Grab::kOff;
    const QKeyCombination chord = key[0];
    const UINT vk = VirtualKey(chord.key());
    if (vk == 0) return StartStopKey::Grab::kNoSuchKey;
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    // MOD_NOREPEAT: a key held down is one press.
    UINT flags = MOD_NOREPEAT;
    if (mods & Qt::ShiftModifier) flags |= MOD_SHIFT;
    if (mods & Qt::ControlModifier) flags |= MOD_CONTROL;
    if (mods & Qt::AltModifier) flags |= MOD_ALT;
    if (mods & Qt::MetaModifier) flags |= MOD_WIN;
    // Without a window the hot key comes to this thread's queue as WM_HOTKEY.
    if (!RegisterHotKey(nullptr, kHotKeyId, flags, vk)) {
      return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? StartStopKey::Grab::kTaken
                                                               : StartStopKey::Grab::kUnavailable;
    }
    registered_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    return StartStopKey::Grab::kHeld;
  }

  void Release() override {
    if (!registered_) return;
    UnregisterHotKey(nullptr, kHotKeyId);
    registered_ = false;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    // A thread message has no window: Qt's event dispatcher shows it as
    // windows_dispatcher_MSG; a window's messages come as windows_generic_MSG.
    if (type != "windows_dispatcher_MSG" && type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_HOTKEY || msg->wParam != kHotKeyId) return false;
    // Queued: Start may open a message box, whose loop must not run inside this filter.
    QMetaObject::invokeMethod(owner_, &StartStopKey::Pressed, Qt::QueuedConnection);
    return true;
  }

 private:
  StartStopKey* owner_;
  bool registered_ = false;
};

}  // namespace

std::unique_ptr<StartStopKey::Platform> MakeStartStopKeyPlatform(StartStopKey* owner) {
  return std::make_unique<WinKey>(owner);
}

}  // namespace vimora
