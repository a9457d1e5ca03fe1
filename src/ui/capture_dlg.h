#pragma once

#include <QDialog>
#include <QFile>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/screen_source.h"
#include "engine/capture_engine.h"
#include "engine/engine_report.h"
#include "engine/work_folder.h"
#include "preview/preview_owner.h"
#include "ui/capture_workflow.h"
#include "ui/frame_geometry.h"
#include "ui/gif_name.h"

namespace vimora {

class CBottomDialog;
class FrameStacking;
class CLeftDialog;
class CMyBitmapButton;
class CPreviewDlg;
class CRightDialog;

// Control numbers of the toolbar's buttons.
enum ToolbarControl : int {
  IDC_CLOSE = 2,
  IDC_MINIMIZE = 3,
  IDC_BOX = 4,
  IDC_CAPTURE = 1000,
  IDC_MAKEGIF = 1001,
  IDC_MORE = 1002,
};

struct CaptureDlgOptions {
  // Where the engine grabs frames from.
  CCaptureEngine::SourceFactory sourceFactory = CreateScreenSource;
  // False leaves the engine thread unstarted (commands then go nowhere).
  bool startEngine = true;
  // The folders the working folder may go into, in the order they are tried.
  std::function<std::vector<std::string>()> workFolderParents = WorkFolderParents;
};

// The toolbar: the program's main window, top edge of the capture frame. It owns the
// strips, the status bar, the preview window and the engine, turns the buttons into
// engine commands and keeps the workflow state.
class CCaptureDlg : public QDialog, public PreviewOwner, public CaptureWorkflow {
  Q_OBJECT
 public:
  static constexpr int kWidth = 288;
  static constexpr int kHeight = 64;
  static constexpr int kStripWidth = frame::kStripWidth;
  static constexpr int kBottomHeight = frame::kBottomHeight;
  static constexpr int kMinToolbarWidth = frame::kMinToolbarWidth;
  static constexpr int kMinCaptureHeight = frame::kMinCaptureHeight;

  explicit CCaptureDlg(const CaptureDlgOptions& options = {}, QWidget* parent = nullptr);
  ~CCaptureDlg() override;

  // Commands.
  void OnCapture();
  void OnMakeGif();
  void OnMinimize();
  void OnCancel();
  // The close command for a stop from outside (a logout, kill): at once when no GIF is
  // being built, else as soon as it is done, without showing it.
  void CloseWhenIdle();
  // The display went away and the process is about to end: the settings are saved and
  // the working folder goes, touching only files and waiting for nothing.
  void OnDisplayLost();

  // Places the strips and the status bar under the toolbar; newHeight 0 keeps the
  // capture height.
  void OnLayoutFrame(int newHeight);
  // Lays the buttons out for the current width.
  void OnSize();
  // Called when a strip or the status bar reports its real geometry: one that differs
  // from the layout's (a window manager placed it on its own, or a request of ours was
  // lost while the window was being mapped) is asked for again.
  void KeepPartInPlace(QWidget* part);

  // Moves and sizes the toolbar window (logical pixels).
  void MoveToolbar(const QRect& rect);
  // Applies one accepted drag step: the toolbar's new rectangle and the capture height.
  void ApplyStep(const frame::Step& step);
  // The toolbar's window rectangle (logical pixels): where the window manager confirmed
  // it, or where the frame last asked for it since.
  QRect ToolbarRect() const { return m_rcToolbar; }
  // The capture rectangle in logical pixels (m_rcCapture is in physical screen pixels).
  const CaptureRegion& CaptureLogical() const { return m_rcLogical; }

  // The private folder that holds the GIF working files; removed at close.
  QString WorkDir() const override {
    return QFile::decodeName(QByteArray::fromStdString(m_workFolder.path()));
  }
  bool IsGifRequested() const { return m_bGifRequested; }

  CBottomDialog* Bottom() const { return m_pBottom.get(); }
  CLeftDialog* Left() const { return m_pLeft.get(); }
  CRightDialog* Right() const { return m_pRight.get(); }
  CPreviewDlg* Preview() const { return m_pPreview.get(); }
  CMyBitmapButton* Button(int id) const;

  // PreviewOwner
  QString GifPath() const override { return m_strGifPath; }
  QRect OwnerWindowRect() const override { return m_rcToolbar; }
  QRect CaptureRectLogical() const override;

  QIcon m_hIcon;
  CaptureRegion m_rcCapture{0, 0, 250, 250};  // physical screen pixels
  QPoint m_ptDrag;
  // A move-drag needs a press on the toolbar's own body: a button that is held and
  // dragged off passes its mouse moves on to the toolbar, with no drag point set.
  bool m_bBodyDrag = false;
  // A move-drag that the window manager carries out: where it turns the toolbar's own
  // move requests down (sway), it still moves the window when asked to take the drag.
  bool m_bWmMove = false;
  bool m_bSizeLeft = false;
  bool m_bSizeRight = false;
  bool m_bSizeTop = false;
  bool m_bSizeTopLeft = false;
  bool m_bSizeTopRight = false;
  QString m_strGifPath;

 public slots:
  // Enter does nothing; Esc and the system close come here as reject.
  void accept() override {}
  void reject() override { OnCancel(); }

 protected:
  // The engine as the toolbar drives it; a test build can watch or replace these.
  virtual void EngineSetRegion(const CaptureRegion& region);
  virtual void EngineSetGifParams(int rate, float ratio, const QString& path);
  virtual bool EnginePost(int message, qintptr wParam, qintptr lParam);

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void OnInitDialog();
  void OnFrameCaptured(qintptr frames);
  // failure: the kind of the screen source's failure behind error.
  void OnCaptureStopped(const EngineReport& report);
  void OnGifProgress(qintptr percent);
  void OnGifDone(int width, int height, const EngineReport& report, ReportCode warning);
  // Writes the English details of a report to the log.
  static void LogDetail(const EngineReport& report);
  void RepaintFrame();
  void ClearDragFlags();
  // A new, exclusively created empty file in the working folder; empty on failure.
  QString CreateGifFile(QString* error);
  void RemoveWorkDir();
  void ShowMessage(const QString& text);
  // Takes the toolbar's real rectangle, wherever the window manager put it, and lays
  // the frame out under it.
  void FollowToolbarWindow();
  // Some time after a move or a minimise the toolbar asked for: where the X server has
  // the window then, and whether it really is minimised.
  void CheckToolbarOnServer();
  // Some time after the first step of a move-drag: whether the window manager let the
  // toolbar go where the steps asked. One that did not is handed this drag, if the
  // button is still held, and every later one.
  void ProbeDragOnServer();
  // Hands the move-drag under way to the window manager; false where it cannot take it.
  bool HandMoveToWindowManager();

  CCaptureEngine m_engine;
  std::unique_ptr<CPreviewDlg> m_pPreview;
  std::unique_ptr<CBottomDialog> m_pBottom;
  std::unique_ptr<CRightDialog> m_pRight;
  std::unique_ptr<CLeftDialog> m_pLeft;
  // Keeps the strips and the status bar directly over the toolbar.
  std::unique_ptr<FrameStacking> m_stacking;
  // Children of this window (Qt deletes them with it).
  CMyBitmapButton* m_btnClose = nullptr;
  CMyBitmapButton* m_btnMinimize = nullptr;
  CMyBitmapButton* m_btnBox = nullptr;
  CMyBitmapButton* m_btnCapture = nullptr;
  CMyBitmapButton* m_btnMakeGif = nullptr;
  CMyBitmapButton* m_btnMore = nullptr;

  // The toolbar's window rectangle in logical pixels: what the frame last asked for, and
  // from the moment the window manager confirms a position or size, what it confirmed.
  QRect m_rcToolbar{0, 0, kWidth, kHeight};
  // Set while MoveToolbar applies a rectangle: the size and the position change in two
  // steps, and the half-done geometry between them is not a window manager's answer.
  bool m_bMovingToolbar = false;
  // Runs CheckToolbarOnServer once the window manager has had time to answer; a minimise
  // not yet answered is looked at a few times before the frame takes it as refused.
  QTimer m_serverCheck;
  int m_nIconicChecks = 0;
  // The move-drag's first steps, looked at by m_dragProbe once, and whether the window
  // manager has been seen to keep the toolbar from every one of them.
  QTimer m_dragProbe;
  std::vector<QPoint> m_dragAsked;
  bool m_bDragProbed = false;
  bool m_bMovesRefused = false;
  static constexpr int kServerCheckMs = 250;
  static constexpr int kMaxIconicChecks = 4;
  // Where the last layout put the strips and the status bar, and how often since then a
  // part had to be put back.
  frame::Layout m_layout;
  int m_nPartCorrections = 0;
  static constexpr int kMaxPartCorrections = 6;
  CaptureRegion m_rcLogical{0, 0, 250, 250};

  CaptureDlgOptions m_options;
  WorkFolder m_workFolder;
  bool m_bClosing = false;
  bool m_bLaidOut = false;
};

}  // namespace vimora
