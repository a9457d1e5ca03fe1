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
#include "platform/unique_fd.h"
#include "preview/preview_owner.h"
#include "ui/capture_workflow.h"
#include "ui/engine_link.h"
#include "ui/frame_geometry.h"
#include "ui/frame_keeper.h"
#include "ui/frame_owner.h"
#include "ui/gif_name.h"
#include "ui/start_stop_key.h"

namespace vimora {

class CBottomDialog;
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
  // Where the toolbar's engine commands go instead of its own engine (a test's record
  // of them, say); the caller keeps it alive for the toolbar's life. Null: its engine.
  EngineLink* engineLink = nullptr;
};

// The toolbar: the program's main window, top edge of the capture frame. It owns the
// strips, the status bar, the preview window and the engine, turns the buttons into
// engine commands and keeps the workflow state. Its FrameKeeper keeps the four windows
// together.
class CCaptureDlg : public QDialog,
                    public PreviewOwner,
                    public FrameOwner,
                    public StartStopTarget,
                    public CaptureWorkflow {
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
  void OnCapture() override;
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
  void OnLayoutFrame(int newHeight) { m_keeper->LayOut(newHeight); }
  // Lays the buttons out for the current width.
  void OnSize();

  // Moves and sizes the toolbar window (logical pixels).
  void MoveToolbar(const QRect& rect) { m_keeper->MoveToolbar(rect); }
  // The capture rectangle in logical pixels (m_rcCapture is in physical screen pixels).
  const CaptureRegion& CaptureLogical() const { return m_keeper->CaptureLogical(); }
  const FrameKeeper& Keeper() const { return *m_keeper; }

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

  // StartStopTarget
  QDialog* TargetDialog() override { return this; }

  // PreviewOwner
  QString GifPath() const override { return m_strGifPath; }
  QRect OwnerWindowRect() const override { return m_keeper->ToolbarRect(); }
  // PreviewOwner and FrameOwner
  QRect CaptureRectLogical() const override { return m_keeper->CaptureRectLogical(); }
  // FrameOwner
  QRect ToolbarRect() const override { return m_keeper->ToolbarRect(); }
  CaptureRegion CaptureRectPhysical() const override { return m_rcCapture; }
  const CaptureWorkflow& Workflow() const override { return *this; }
  void ApplyStep(const frame::Step& step) override { m_keeper->ApplyStep(step); }
  void KeepPartInPlace(QWidget* part) override {
    // The parts go after the keeper, and may still report their geometry on the way.
    if (m_keeper) m_keeper->KeepPartInPlace(part);
  }

  QIcon m_hIcon;
  CaptureRegion m_rcCapture{0, 0, 250, 250};  // physical screen pixels
  QPoint m_ptDrag;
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
  // A new, exclusively created empty file in the working folder, open for writing in
  // *file; empty on failure.
  QString CreateGifFile(UniqueFd* file, QString* error);
  // Closes the working GIF's descriptor, once the engine is done with it; false, with
  // the system's words, when the close says data was lost.
  bool CloseGifFile(QString* error = nullptr);
  void RemoveWorkDir();
  void ShowMessage(const QString& text);

  CCaptureEngine m_engine;
  CaptureEngineLink m_ownLink{m_engine};
  // Every command goes this way: to m_engine, or where the options said.
  EngineLink* m_link = nullptr;
  // The working GIF m_strGifPath, open from its exclusive creation until its WM_GIF_DONE:
  // the engine writes the GIF through it, the toolbar closes it.
  UniqueFd m_gifFile;
  std::unique_ptr<CPreviewDlg> m_pPreview;
  std::unique_ptr<CBottomDialog> m_pBottom;
  std::unique_ptr<CRightDialog> m_pRight;
  std::unique_ptr<CLeftDialog> m_pLeft;
  // Lays the strips and the status bar out around the toolbar and keeps them there.
  std::unique_ptr<FrameKeeper> m_keeper;
  // Children of this window (Qt deletes them with it).
  CMyBitmapButton* m_btnClose = nullptr;
  CMyBitmapButton* m_btnMinimize = nullptr;
  CMyBitmapButton* m_btnBox = nullptr;
  CMyBitmapButton* m_btnCapture = nullptr;
  CMyBitmapButton* m_btnMakeGif = nullptr;
  CMyBitmapButton* m_btnMore = nullptr;

  CaptureDlgOptions m_options;
  WorkFolder m_workFolder;
  bool m_bClosing = false;
};

}  // namespace vimora
