#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <vector>

#include "ui/start_stop_key.h"
#include "ui/x11_reply.h"

namespace vimora {

using x11::Reply;

namespace {

// The X keysyms of the keys Qt names: Latin-1 characters are their own keysyms (letters
// in lower case, as the unshifted level has them), the rest are looked up.
xcb_keysym_t KeySym(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<xcb_keysym_t>(key - 'A' + 'a');
  if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff))
    return static_cast<xcb_keysym_t>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
    return static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1));
  struct Pair {
    int key;
    xcb_keysym_t sym;
  };
  static constexpr Pair kSyms[] = {
      {Qt::Key_Escape, 0xff1b},
      {Qt::Key_Tab, 0xff09},
      {Qt::Key_Backtab, 0xfe20},
      {Qt::Key_Backspace, 0xff08},
      {Qt::Key_Return, 0xff0d},
      {Qt::Key_Enter, 0xff8d},
      {Qt::Key_Insert, 0xff63},
      {Qt::Key_Delete, 0xffff},
      {Qt::Key_Pause, 0xff13},
      {Qt::Key_Print, 0xff61},
      {Qt::Key_SysReq, 0xff15},
      {Qt::Key_Clear, 0xff0b},
      {Qt::Key_Home, 0xff50},
      {Qt::Key_End, 0xff57},
      {Qt::Key_Left, 0xff51},
      {Qt::Key_Up, 0xff52},
      {Qt::Key_Right, 0xff53},
      {Qt::Key_Down, 0xff54},
      {Qt::Key_PageUp, 0xff55},
      {Qt::Key_PageDown, 0xff56},
      {Qt::Key_Menu, 0xff67},
      {Qt::Key_Help, 0xff6a},
      {Qt::Key_ScrollLock, 0xff14},
      {Qt::Key_MediaPlay, 0x1008ff14},
      {Qt::Key_MediaStop, 0x1008ff15},
      {Qt::Key_MediaPrevious, 0x1008ff16},
      {Qt::Key_MediaNext, 0x1008ff17},
      {Qt::Key_MediaRecord, 0x1008ff1c},
      {Qt::Key_MediaTogglePlayPause, 0x1008ff14},
  };
  for (const Pair& p : kSyms)
    if (p.key == key) return p.sym;
  return 0;
}

// The modifier bits this server gives the keys that carry Alt, Super and Num Lock: read
// from its modifier map, since only Shift, Lock and Control have fixed bits.
struct ModifierBits {
  uint16_t alt = 0;
  uint16_t super = 0;
  uint16_t numLock = 0;
};

ModifierBits ReadModifierBits(xcb_connection_t* c, xcb_key_symbols_t* syms) {
  ModifierBits bits;
  Reply<xcb_get_modifier_mapping_reply_t> map(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!map) return bits;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int mod = 3; mod < 8; ++mod) {  // Mod1 to Mod5
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t code = codes[mod * perModifier + i];
      if (code == 0) continue;
      for (int col = 0; col < 4; ++col) {
        const xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, code, col);
        const auto bit = static_cast<uint16_t>(1u << mod);
        if (sym == 0xffe9 || sym == 0xffea) bits.alt |= bit;    // Alt_L, Alt_R
        if (sym == 0xffeb || sym == 0xffec) bits.super |= bit;  // Super_L, Super_R
        if (sym == 0xff7f) bits.numLock |= bit;                 // Num_Lock
      }
    }
  }
  if (!bits.alt) bits.alt = XCB_MOD_MASK_1;
  if (!bits.super) bits.super = XCB_MOD_MASK_4;
  if (!bits.numLock) bits.numLock = XCB_MOD_MASK_2;
  return bits;
}

class X11Key : public StartStopKey::Platform, public QAbstractNativeEventFilter {
 public:
  X11Key(StartStopKey* owner, xcb_connection_t* c) : owner_(owner), c_(c) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Qt takes its keyboard's changes from XKB: a client that asks for XKB's map events
    // gets them in place of the core MappingNotify.
    static const char kXkb[] = "XKEYBOARD";
    Reply<xcb_query_extension_reply_t> xkb(xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<uint16_t>(sizeof(kXkb) - 1), kXkb), nullptr));
    if (xkb && xkb->present) xkbEvent_ = xkb->first_event;
  }
  ~X11Key() override { Release(); }

  StartStopKey::Grab Set(const QKeySequence& key) override {
    Release();
    if (key.isEmpty()) return StartStopKey::Grab::kOff;
    // Wanted until released: a key map that comes later may have the key, or free it.
    wanted_ = key;
    QCoreApplication::instance()->installNativeEventFilter(this);
    filtering_ = true;
    return GrabWanted();
  }

  void Release() override {
    if (filtering_) {
      if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
      filtering_ = false;
    }
    wanted_ = QKeySequence();
    Ungrab();
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    // Another keyboard layout or a changed key map may put the key on other key codes,
    // or Alt on another modifier: the key is taken again as the new map has it. Qt needs
    // these events too.
    if (kind == XCB_MAPPING_NOTIFY) {
      if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request !=
          XCB_MAPPING_POINTER)
        GrabAgainLater();
      return false;
    }
    if (xkbEvent_ != 0 && kind == xkbEvent_) {
      constexpr uint8_t kNewKeyboardNotify = 0, kMapNotify = 1;
      const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
      if (xkbType == kNewKeyboardNotify || xkbType == kMapNotify) GrabAgainLater();
      return false;
    }
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->event != root_) return false;
    if (kind == XCB_KEY_RELEASE) {
      // The modifiers may be let go first: the key's release counts in any state.
      if (!HasCode(key->detail)) return false;
      down_ = false;
      lastRelease_ = key->time;
      return true;
    }
    if (!Matches(key)) return false;
    // Held down, the key repeats: as presses alone, or (without detectable repeat) as
    // release and press pairs of one time stamp.
    const bool repeat = down_ || key->time == lastRelease_;
    down_ = true;
    if (repeat) return true;
    // Queued: Start may open a message box, whose loop must not run inside this filter.
    QMetaObject::invokeMethod(owner_, &StartStopKey::Pressed, Qt::QueuedConnection);
    return true;
  }

 private:
  struct Grabbed {
    xcb_keycode_t code;
    uint16_t mask;
  };

  // Grabs wanted_ as the server's key map has it now, on every key code that types it.
  StartStopKey::Grab GrabWanted() {
    Ungrab();
    const QKeyCombination chord = wanted_[0];
    const xcb_keysym_t sym = KeySym(chord.key());
    if (sym == 0) return StartStopKey::Grab::kNoSuchKey;

    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> syms(xcb_key_symbols_alloc(c_),
                                                                          xcb_key_symbols_free);
    if (!syms) return StartStopKey::Grab::kUnavailable;
    const ModifierBits bits = ReadModifierBits(c_, syms.get());
    const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
    uint16_t mask = 0;
    if (mods & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (mods & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (mods & Qt::AltModifier) mask |= bits.alt;
    if (mods & Qt::MetaModifier) mask |= bits.super;

    std::vector<Grabbed> grabs;
    Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), sym));
    for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
      uint16_t codeMask = mask;
      // A character typed with Shift ("Ctrl+!") is that key with Shift held.
      if (xcb_key_symbols_get_keysym(syms.get(), *code, 0) != sym &&
          xcb_key_symbols_get_keysym(syms.get(), *code, 1) == sym)
        codeMask |= XCB_MOD_MASK_SHIFT;
      grabs.push_back({*code, codeMask});
    }
    if (grabs.empty()) return StartStopKey::Grab::kNoSuchKey;

    // The same key with Caps Lock or Num Lock on is still the key.
    locks_ = {0, XCB_MOD_MASK_LOCK, bits.numLock,
              static_cast<uint16_t>(XCB_MOD_MASK_LOCK | bits.numLock)};
    relevant_ = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | bits.alt | bits.super;
    std::vector<xcb_void_cookie_t> cookies;
    for (const Grabbed& g : grabs)
      for (uint16_t lock : locks_)
        cookies.push_back(xcb_grab_key_checked(c_, 0, root_, g.mask | lock, g.code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (const xcb_void_cookie_t& cookie : cookies) {
      Reply<xcb_generic_error_t> error(xcb_request_check(c_, cookie));
      if (error) taken = true;  // BadAccess: another client's grab
    }
    grabs_ = std::move(grabs);
    if (taken) {
      // Not half a key: what was had goes back, and the rest stays the other program's.
      Ungrab();
      return StartStopKey::Grab::kTaken;
    }
    return StartStopKey::Grab::kHeld;
  }

  void Ungrab() {
    // Ungrabbing a combination another client holds leaves that client's grab alone.
    for (const Grabbed& g : grabs_)
      for (uint16_t lock : locks_) xcb_ungrab_key(c_, g.code, root_, g.mask | lock);
    if (!grabs_.empty()) xcb_flush(c_);
    grabs_.clear();
    down_ = false;
  }

  void GrabAgainLater() {
    if (wanted_.isEmpty() || grabAgainQueued_) return;
    grabAgainQueued_ = true;
    // One grab for a burst of map events, after them; a key that the new map has not, or
    // that another program took meanwhile, is off without a word until the next map (the
    // user was told at start, or had the key).
    QMetaObject::invokeMethod(
        owner_,
        [this] {
          grabAgainQueued_ = false;
          if (!wanted_.isEmpty()) GrabWanted();
        },
        Qt::QueuedConnection);
  }

  bool HasCode(xcb_keycode_t code) const {
    for (const Grabbed& g : grabs_)
      if (g.code == code) return true;
    return false;
  }
  bool Matches(const xcb_key_press_event_t* key) const {
    for (const Grabbed& g : grabs_)
      if (g.code == key->detail && (key->state & relevant_) == g.mask) return true;
    return false;
  }

  StartStopKey* owner_;
  xcb_connection_t* c_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::vector<Grabbed> grabs_;
  std::vector<uint16_t> locks_;
  uint16_t relevant_ = 0;
  bool filtering_ = false;
  QKeySequence wanted_;  // the key asked for, held or not
  uint8_t xkbEvent_ = 0;
  bool grabAgainQueued_ = false;
  bool down_ = false;
  xcb_timestamp_t lastRelease_ = 0;
};

}  // namespace

std::unique_ptr<StartStopKey::Platform> MakeStartStopKeyPlatform(StartStopKey* owner) {
  // Qt's own connection: the events come through its event loop, and the grab goes with
  // the program's windows.
  xcb_connection_t* c = x11::QtConnection();
  if (!c) return nullptr;
  return std::make_unique<X11Key>(owner, c);
}

}  // namespace vimora
