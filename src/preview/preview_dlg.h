#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace vimora {

class CGifexplorer;
class CImageButton;
class PreviewOwner;

// File size in kilobytes (bytes / 1024.0), 0 when the file cannot be opened.
float GetFileSizeKB(const QString& path);

// Writes bytes to the file at to, replacing a file already there. They are written
// beside the target and renamed over it, so a failed write leaves an existing target as
// it was. On failure returns false and, when error is given, says why in a form fit for
// the user.
[[nodiscard]] bool WriteFileReplacing(const QString& to, const QByteArray& bytes,
                                      QString* error = nullptr);

// The folder a copy for chat is kept in, so that a paste after the program has closed
// still finds it: the user's cache folder for Vimora ($XDG_CACHE_HOME/vimora, else
// ~/.cache/vimora; on Windows %LOCALAPPDATA%\Vimora), made for the owner alone when
// missing. Empty when there is none, or when what is there is not a folder of this
// user's that nobody else may enter.
QString CopyFolder();

// Shows a finished GIF animated, its size in pixels and kilobytes, with copy-for-chat
// and save-as buttons. Created hidden; closing only hides it.
class CPreviewDlg : public QDialog {
  Q_OBJECT
 public:
  // The smallest window (frame included) the user can shrink the preview to.
  static constexpr QSize kMinWindowSize{200, 150};
  // Title bar height assumed while the window manager has not yet told us its own.
  static constexpr int kDefaultCaptionHeight = 20;
  // The copy and save buttons: room for a 24-pixel icon and a four-character caption.
  static constexpr QSize kButtonSize{90, 30};
  // Height of the band under the picture that holds the info line and the buttons.
  static constexpr int kBandHeight = 60;

  // owner: reads the GIF path and frame geometry; parent: the toolbar window (may be null).
  CPreviewDlg(PreviewOwner* owner, QWidget* parent = nullptr);
  ~CPreviewDlg() override;

  CGifexplorer& Browser();
  void ShowResult(int width, int height, float sizeKB);

  // Places the picture, the info line and the buttons over the client area.
  void LayoutControls();

  // Puts the picture on display on the clipboard for pasting into chat programs.
  void OnCopyForChat();
  // Asks for a name and writes the GIF on display there: the same bytes a copy for chat
  // offers, whatever has become of the working file since. With nothing on display it
  // says so instead.
  void OnSaveAs();

  // Asks the user where to save; returns the chosen path, or an empty string when the
  // user cancelled. The default runs a save-file dialog.
  using SaveDialogFn = std::function<QString(QWidget* parent)>;
  void SetSaveDialog(SaveDialogFn ask);
  // Tells the user that a save failed or had nothing to save. The default shows a
  // message box.
  using MessageFn = std::function<void(QWidget* parent, const QString& text)>;
  void SetMessageBox(MessageFn show);

  QLabel& Info();
  CImageButton& SaveButton();
  CImageButton& CopyButton();
  // The file the last copy for chat put on the clipboard; empty before the first copy.
  const QString& LastCopyFile() const { return m_copyFile; }

  // The window manager's title bar height for this window when it has told us, else
  // kDefaultCaptionHeight.
  int CaptionHeight() const;

  // True from a showing until the window has come to rest on the screen where it was
  // placed; moves after that are the user's and are kept, and so is a move the program
  // makes at any time.
  bool IsPlacing() const { return m_pendingPlacement.has_value(); }
  // The window's place is looked at once it has rested this long after the last change
  // the window manager made, and no sooner than kSettleMinMs after it was mapped: a busy
  // window manager may answer late.
  static constexpr int kSettleMs = 250;
  static constexpr int kSettleMinMs = 1000;
  // How long a window the window manager framed before may wait to be framed again.
  static constexpr int kSettleMaxMs = 5000;

  // Enter must never close the preview.
  void accept() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // What ShowResult asked for, kept until the shown window has come to rest.
  struct Placement {
    QPoint topLeft;
    int gifWidth = 0;
    int gifHeight = 0;
    int frameHeight = 0;
    bool marginsKnown = false;  // sized with the window manager's real decorations
  };

  // Decorations the window manager puts around the client area: those of the window as
  // it stands, else the last ones seen (a hidden window has none); zero when unknown.
  QMargins FrameMargins() const;
  void NoteFrameMargins();
  // A move or resize of the window: the window manager's, ours or the program's.
  void NoteGeometryChange(const QEvent& e);
  void UpdateMinimumSize();
  // The window's frame rectangle a placement asks for, with the decorations as known now.
  QRect PlacedFrame(const Placement& place) const;
  // Brings QWidget's copy of the decorations up to those the window has now.
  void RefreshFrameStrut();
  void ApplyPlacement(const Placement& place);
  // Once the window rests on the screen: puts it where it was placed if the window
  // manager put it elsewhere when mapping it.
  void SettlePlacement();
  // Writes the displayed bytes to a file of our own in CopyFolder, owner-only, that
  // outlives the working GIF and the program; the copies made before it go, whichever
  // run made them. Empty when no file could be written.
  QString KeepCopyAside(const QByteArray& bytes);

  PreviewOwner* m_owner;
  std::unique_ptr<CGifexplorer> m_browser;
  std::unique_ptr<QLabel> m_info;
  std::unique_ptr<CImageButton> m_saveButton;
  std::unique_ptr<CImageButton> m_copyButton;
  SaveDialogFn m_askSavePath;
  MessageFn m_showMessage;
  QMargins m_knownMargins;
  // From a showing until the window is on the screen: a window manager places a window
  // it maps by its own rules (keeping it on the screen, say), and the first time the
  // window is sized before its decorations are known.
  std::optional<Placement> m_pendingPlacement;
  // Runs SettlePlacement once the mapped window has rested.
  QTimer m_settle;
  QElapsedTimer m_sinceMapped;
  // Set while the preview moves or sizes itself: any other move the program makes is
  // where it wants the window.
  bool m_bPlacingItself = false;

  QString m_copyFile;
  QByteArray m_copyBytes;
};

}  // namespace vimora
