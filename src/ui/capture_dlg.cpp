#include "ui/capture_dlg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/engine_messages.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/gif_name.h"
#include "ui/options_menu.h"
#include "ui/strip_dialogs.h"
#include "ui/toolbar_texts.h"
#include "ui/x11_toolbar_state.h"
#include "widgets/my_bitmap_button.h"
#include "widgets/resources.h"

namespace vimora {

namespace {

const QColor kTop(78, 161, 220);
const QColor kBottom(65, 111, 181);
const QColor kMark(255, 215, 0);

using frame::ToolbarBand;

Qt::CursorShape BandCursor(ToolbarBand band) {
  switch (band) {
    case ToolbarBand::TopLeft:
      return Qt::SizeFDiagCursor;
    case ToolbarBand::TopRight:
      return Qt::SizeBDiagCursor;
    case ToolbarBand::Left:
    case ToolbarBand::Right:
      return Qt::SizeHorCursor;
    case ToolbarBand::Top:
      return Qt::SizeVerCursor;
    case ToolbarBand::Body:
      break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

// Kept above other programs' windows, as a frame laid over a video must be: a click on
// the video raises its window, which must not bury the toolbar's buttons.
CCaptureDlg::CCaptureDlg(const CaptureDlgOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_engine(options.sourceFactory),
      m_link(options.engineLink ? options.engineLink : &m_ownLink),
      m_options(options) {
  OnInitDialog();
}

CCaptureDlg::~CCaptureDlg() {
  // Companion windows go first, in this order, while the toolbar still exists.
  m_keeper.reset();
  m_pBottom.reset();
  m_pLeft.reset();
  m_pRight.reset();
  m_pPreview.reset();
  m_engine.StopThread();
  CloseGifFile();
  if (!m_strGifPath.isEmpty()) QFile::remove(m_strGifPath);
  RemoveWorkDir();
}

void CCaptureDlg::OnInitDialog() {
  // A layout must never widen the toolbar: its size changes only by the frame drags.
  setFixedSize(kWidth, kHeight);
  move(0, 0);
  setMouseTracking(true);

  m_hIcon = res::Icon(res::IDR_MAINFRAME);
  setWindowIcon(m_hIcon);
  setWindowTitle(QStringLiteral("Vimora"));

  m_pPreview = std::make_unique<CPreviewDlg>(this, this);
  m_pBottom = std::make_unique<CBottomDialog>(this, this);
  m_pLeft = std::make_unique<CLeftDialog>(this, this);
  m_pRight = std::make_unique<CRightDialog>(this, this);
  m_keeper = std::make_unique<FrameKeeper>(
      this, QRect(0, 0, kWidth, kHeight),
      FrameKeeper::Parts{m_pLeft.get(), m_pRight.get(), m_pBottom.get()},
      FrameKeeper::Hooks{[this] { OnSize(); },
                         [this](const CaptureRegion& physical) { m_rcCapture = physical; }});

  auto makeButton = [this](const char* text) {
    auto* button = new CMyBitmapButton(this);  // owned by this window
    button->setText(QString::fromLatin1(text));
    button->setFocusPolicy(Qt::NoFocus);
    // A child shows its parent's cursor unless it has one of its own, and the toolbar
    // sets its bands' cursors also from the moves a button passes on (a button's top
    // rows lie in the top band): over a button the arrow shows, whatever came before.
    button->setCursor(Qt::ArrowCursor);
    return button;
  };
  m_btnClose = makeButton("C");
  m_btnMinimize = makeButton("M");
  m_btnBox = makeButton("A");
  m_btnCapture = makeButton("Capture");
  m_btnMakeGif = makeButton("GIF");
  m_btnMore = makeButton("More");
  m_btnClose->LoadStateBitmaps(res::IDB_CLOSE, res::IDB_CLOSE_HOT, 0, 0, 0, 0);
  m_btnMinimize->LoadStateBitmaps(res::IDB_MINIMIZE, res::IDB_MINIMIZE_HOT, 0, 0, 0, 0);
  m_btnBox->LoadStateBitmaps(res::IDB_BOX, res::IDB_BOX, 0, 0, 0, 0);
  m_btnCapture->LoadStateBitmaps(res::IDB_START, res::IDB_START_HOT, res::IDB_STOP, 0,
                                 res::IDB_STOP_HOT, 0);
  m_btnMakeGif->LoadStateBitmaps(res::IDB_MAKEGIF, res::IDB_MAKEGIF_HOT, 0, 0, 0, 0);
  m_btnMore->LoadStateBitmaps(res::IDB_MORE, res::IDB_MORE_HOT, 0, 0, 0, 0);

  connect(m_btnClose, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  connect(m_btnMinimize, &QAbstractButton::clicked, this, [this] { OnMinimize(); });
  // Button 4 has no command.
  connect(m_btnCapture, &QAbstractButton::clicked, this, [this] { OnCapture(); });
  connect(m_btnMakeGif, &QAbstractButton::clicked, this, [this] { OnMakeGif(); });
  connect(m_btnMore, &QAbstractButton::clicked, this, [this] { OnMore(m_btnMore, theApp()); });

  OnSize();
  QCoreApplication::postEvent(this, new MessageEvent(WM_LAYOUT_FRAME, 0, 0));

  theApp().LoadSettings();

  // The GIF working files live in a folder only this user can enter. Without one no GIF
  // can be made: say so once the toolbar is up, not at the first make GIF.
  std::string why;
  if (!m_workFolder.Create(m_options.workFolderParents(), &why)) {
    const QString workDirError = QFile::decodeName(QByteArray::fromStdString(why));
    QMetaObject::invokeMethod(
        this, [this, workDirError] { ShowMessage(texts::Text(texts::kNoWorkDir) + workDirError); },
        Qt::QueuedConnection);
  }

  m_engine.SetNotifyWindow(this);
  // The recording and the GIF's scaled frames go into the same private folder, removed
  // at close; without one the engine tries to make its own.
  if (!m_workFolder.path().empty()) m_engine.SetWorkFolder(m_workFolder.path());
  if (m_options.startEngine && !m_engine.StartThread())
    std::fprintf(stderr, "vimora: the capture engine could not be started\n");
}

CMyBitmapButton* CCaptureDlg::Button(int id) const {
  switch (id) {
    case IDC_CLOSE:
      return m_btnClose;
    case IDC_MINIMIZE:
      return m_btnMinimize;
    case IDC_BOX:
      return m_btnBox;
    case IDC_CAPTURE:
      return m_btnCapture;
    case IDC_MAKEGIF:
      return m_btnMakeGif;
    case IDC_MORE:
      return m_btnMore;
    default:
      return nullptr;
  }
}

// ---- commands ----

void CCaptureDlg::OnCapture() {
  switch (OnCapturePress()) {
    case Press::kIgnore:
      return;
    case Press::kStart:
      // Vimora is never in its own recording: a preview over the hole goes, and the next
      // GIF shows it again. Gone from the screen before the engine's first grab.
      if (m_pPreview->isVisible() && m_pPreview->frameGeometry().intersects(CaptureRectLogical())) {
        m_pPreview->hide();
        x11::SyncWithServer();
      }
      m_link->SetRegion(m_rcCapture);
      m_link->SetScale(static_cast<float>(theApp().m_nRatio / 100.0));
      if (!m_link->PostThreadMessage(WM_ENGINE_START, 0, 1000 / theApp().m_nCaptureRate)) {
        ShowMessage(texts::Text(texts::kNoEngine));
        return;
      }
      Started();
      m_btnCapture->SetAlternate(true);
      return;
    case Press::kStop:
      m_link->PostThreadMessage(WM_ENGINE_STOP, 0, 0);
      m_btnCapture->SetAlternate(false);
      return;
  }
}

void CCaptureDlg::OnMakeGif() {
  if (!CanMakeGif()) return;
  if (m_nState == Recording) OnCapture();

  CloseGifFile();
  if (!m_strGifPath.isEmpty()) QFile::remove(m_strGifPath);
  m_strGifPath.clear();
  QString error;
  const QString path = CreateGifFile(&m_gifFile, &error);
  if (path.isEmpty()) {
    ShowMessage(texts::Text(texts::kCreateFailed) + error);
    return;
  }
  m_strGifPath = path;

  // The engine writes into the very file made here, so nothing can take its name in
  // between.
  m_link->SetGifParams(theApp().m_nGifRate, static_cast<float>(theApp().m_nRatio / 100.0),
                       m_gifFile.get(), QFile::encodeName(m_strGifPath).toStdString());
  if (!m_link->PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0)) {
    // No engine to write it: nothing may wait for a GIF that never comes.
    CloseGifFile();
    QFile::remove(m_strGifPath);
    m_strGifPath.clear();
    return;
  }
  GifPosted();
  // The progress of this build starts from nothing, not from the last build's 100 %.
  m_pBottom->m_nPercent = 0;
  m_pBottom->update();
}

QString CCaptureDlg::CreateGifFile(UniqueFd* file, QString* error) {
  const QString workDir = WorkDir();
  if (workDir.isEmpty()) {
    *error = QCoreApplication::translate("CCaptureDlg", "没有可用的工作文件夹");
    return {};
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!LocalTime(now, &local)) local = std::tm{};  // a name of zeros is still a name
  // A name already taken (a copy the preview keeps, say) gets another random number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = workDir + QLatin1Char('/') + GifFileName(local, GifNameNumber());
    switch (CreateNewFile(path, file, error)) {
      case NewFile::kCreated:
        return path;
      case NewFile::kFailed:
        return {};
      case NewFile::kExists:
        break;
    }
  }
  *error = QString::fromLocal8Bit(std::strerror(EEXIST));
  return {};
}

void CCaptureDlg::OnMinimize() {
  showMinimized();
  m_keeper->ToolbarMinimizing();
}

void CCaptureDlg::OnCancel() {
  if (m_bClosing) return;
  if (Busy()) {
    ShowMessage(texts::Text(texts::kBusy));
    return;
  }
  if (m_nState == Recording) OnCapture();
  theApp().SaveSettings();
  CloseGifFile();
  if (!m_strGifPath.isEmpty()) QFile::remove(m_strGifPath);
  m_engine.StopThread();
  RemoveWorkDir();
  m_bClosing = true;
  m_keeper->Close();
  m_pPreview->hide();
  QDialog::done(QDialog::Rejected);
}

void CCaptureDlg::CloseWhenIdle() {
  if (CaptureWorkflow::CloseWhenIdle()) {
    OnCancel();
    return;
  }
  // A stop from outside does not wait for a long GIF: the engine gives it up, and its
  // WM_GIF_DONE, which comes at once, closes the toolbar.
  m_link->CancelGif();
}

bool CCaptureDlg::CloseGifFile(QString* error) {
  int why = 0;
  if (m_gifFile.Close(&why)) return true;
  if (error) *error = QString::fromLocal8Bit(std::strerror(why));
  return false;
}

void CCaptureDlg::OnDisplayLost() {
  // The engine is not stopped: its own connection to the display is gone as well, and
  // the process ends right after. What it still writes goes with the folder.
  theApp().SaveSettings();
  RemoveWorkDir();
}

void CCaptureDlg::RemoveWorkDir() {
  m_workFolder.Remove();
}

void CCaptureDlg::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vimora"), text, QMessageBox::Ok, this);
  box.exec();
}

// ---- notifications ----

bool CCaptureDlg::event(QEvent* e) {
  switch (static_cast<int>(e->type())) {
    case WM_LAYOUT_FRAME:
      OnLayoutFrame(static_cast<int>(static_cast<MessageEvent*>(e)->wParam));
      return true;
    case WM_FRAME_CAPTURED:
      OnFrameCaptured(static_cast<MessageEvent*>(e)->lParam);
      return true;
    case WM_CAPTURE_STOPPED:
      OnCaptureStopped(static_cast<MessageEvent*>(e)->report);
      return true;
    case WM_GIF_PROGRESS:
      OnGifProgress(static_cast<MessageEvent*>(e)->lParam);
      return true;
    case WM_GIF_DONE: {
      auto* m = static_cast<MessageEvent*>(e);
      // The engine is done with the file: what it wrote is all there is, unless the
      // close finds that the system lost some of it.
      EngineReport report = m->report;
      QString closeError;
      if (!CloseGifFile(&closeError) && report.empty()) {
        report.code = ReportCode::kGifNotWritten;
        // Piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) on "literal" + string.
        report.text = "cannot write ";
        report.text += QFile::encodeName(m_strGifPath).toStdString();
        report.text += ": ";
        report.text += closeError.toStdString();
      }
      if (m_bCloseAfterGif) {
        GifDone();
        OnCancel();
        return true;
      }
      OnGifDone(static_cast<int>(m->wParam), static_cast<int>(m->lParam), report, m->warning);
      return true;
    }
    default:
      return QDialog::event(e);
  }
}

void CCaptureDlg::RepaintFrame() {
  m_pBottom->update();
  m_pLeft->update();
  m_pRight->update();
  update();
}

void CCaptureDlg::OnFrameCaptured(qintptr frames) {
  FrameCaptured(static_cast<int>(frames), theApp().m_nCaptureRate);
  RepaintFrame();
}

void CCaptureDlg::OnCaptureStopped(const EngineReport& report) {
  CaptureStopped(!report.empty(), report.KeptNoFrame());
  // Also a stop the engine made on its own: Start comes back.
  m_btnCapture->SetAlternate(false);
  RepaintFrame();
  if (report.empty()) return;
  LogDetail(report);
  ShowMessage(texts::StoppedMessage(report, m_bFramesHeld));
}

void CCaptureDlg::OnGifProgress(qintptr percent) {
  GifProgress();
  m_pBottom->m_nPercent = static_cast<int>(percent);
  m_pBottom->update();
}

void CCaptureDlg::OnGifDone(int width, int height, const EngineReport& report, ReportCode warning) {
  GifDone();
  m_pBottom->update();
  // A build that wrote nothing leaves its name empty (no frames) and a failed one may
  // leave part of a file: neither is a GIF to keep.
  if (!report.empty() || QFileInfo(m_strGifPath).size() == 0) QFile::remove(m_strGifPath);
  if (!report.empty()) {
    LogDetail(report);
    ShowMessage(texts::GifFailedMessage(report));
    return;
  }
  m_pPreview->Browser().Navigate(m_strGifPath);
  const float size = GetFileSizeKB(m_strGifPath);
  m_pPreview->ShowResult(width, height, size);
  if (warning != ReportCode::kNone) ShowMessage(texts::GifWarningMessage(warning));
}

void CCaptureDlg::LogDetail(const EngineReport& report) {
  // The message box speaks the user's language; what the screen source or the writer
  // said in its own words goes to the log, for a report.
  if (!report.text.empty()) qWarning("vimora: %s", report.text.c_str());
}

// ---- geometry ----

void CCaptureDlg::OnSize() {
  if (!m_btnClose) return;
  const int W = width();
  const int w2 = m_btnClose->width(), w3 = m_btnMinimize->width(), w4 = m_btnBox->width();
  const int w1000 = m_btnCapture->width(), w1001 = m_btnMakeGif->width();
  m_btnClose->setGeometry(W - w2 - 3, 0, w2, 20);
  m_btnMinimize->setGeometry(W - w2 - w4 - w3 - 5, 0, w3, 20);
  m_btnBox->setGeometry(W - w2 - w4 - 4, 0, w4, 20);
  m_btnCapture->setGeometry(3, 32, w1000, 24);
  m_btnMakeGif->setGeometry(w1000 + 4, 32, w1001, 24);
  m_btnMore->setGeometry(w1000 + w1001 + 5, 32, m_btnMore->width(), 24);
  for (QWidget* b : {static_cast<QWidget*>(m_btnClose), static_cast<QWidget*>(m_btnMinimize),
                     static_cast<QWidget*>(m_btnBox), static_cast<QWidget*>(m_btnCapture),
                     static_cast<QWidget*>(m_btnMakeGif), static_cast<QWidget*>(m_btnMore)})
    b->update();
}

void CCaptureDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  m_keeper->ToolbarShown();
}

void CCaptureDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  OnSize();
  m_keeper->ToolbarMovedOrResized();
}

// Qt reports here the positions the window manager confirms: where it placed the
// toolbar when mapping it (below a panel, say), and every move it made later (a
// keyboard move, Alt+drag, a script).
void CCaptureDlg::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  m_keeper->ToolbarMovedOrResized();
}

void CCaptureDlg::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && m_keeper) m_keeper->ToolbarStateChanged();
}

// ---- painting ----

void CCaptureDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect rc = rect();
  QLinearGradient gradient(0, 0, 0, rc.height());
  gradient.setColorAt(0, kTop);
  gradient.setColorAt(1, kBottom);
  p.fillRect(rc, gradient);

  p.setFont(CellHeightFont(
      {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")}, 14,
      QFont::ExtraBold));
  p.setPen(Qt::white);
  p.drawText(QRect(8, 7, 300 - 8, 24 - 7), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QStringLiteral("Vimora"));

  if (m_bBlink && m_nState == Recording) {
    p.fillRect(0, rc.height() - 5, 25, 5, kMark);
    p.fillRect(rc.width() - 25, rc.height() - 5, 25, 5, kMark);
  }
}

// ---- keyboard and mouse ----

void CCaptureDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();  // OK does nothing
      return;
    case Qt::Key_Escape:
      e->accept();
      OnCancel();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void CCaptureDlg::ClearDragFlags() {
  m_bSizeLeft = m_bSizeRight = m_bSizeTop = m_bSizeTopLeft = m_bSizeTopRight = false;
}

void CCaptureDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QDialog::mousePressEvent(e);
  const QPoint pos = e->position().toPoint();
  const ToolbarBand band = frame::HitToolbar(pos, width(), height());
  ClearDragFlags();
  m_keeper->ResetDrag();
  switch (band) {
    case ToolbarBand::TopLeft:
      m_bSizeTopLeft = true;
      break;
    case ToolbarBand::TopRight:
      m_bSizeTopRight = true;
      break;
    case ToolbarBand::Left:
      m_bSizeLeft = true;
      break;
    case ToolbarBand::Right:
      m_bSizeRight = true;
      break;
    case ToolbarBand::Top:
      m_bSizeTop = true;
      break;
    case ToolbarBand::Body:
      m_ptDrag = pos;
      m_keeper->BeginBodyDrag();
      return;
  }
  setCursor(BandCursor(band));
}

void CCaptureDlg::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) {
    setCursor(BandCursor(frame::HitToolbar(e->position().toPoint(), width(), height())));
    return;
  }
  ToolbarBand band;
  if (m_bSizeTopLeft) {
    band = ToolbarBand::TopLeft;
  } else if (m_bSizeTopRight) {
    band = ToolbarBand::TopRight;
  } else if (m_bSizeLeft) {
    band = ToolbarBand::Left;
  } else if (m_bSizeRight) {
    band = ToolbarBand::Right;
  } else if (m_bSizeTop) {
    band = ToolbarBand::Top;
  } else if (m_keeper->BodyDrag()) {
    band = ToolbarBand::Body;
  } else {
    return;
  }
  const auto step =
      frame::ToolbarStep(band, m_keeper->ToolbarRect(), m_keeper->CaptureLogical().Height(),
                         e->globalPosition().toPoint(), m_ptDrag);
  if (!step) return;
  if (band == ToolbarBand::Body) m_keeper->NoteBodyStep(step->toolbar.topLeft());
  ApplyStep(*step);
}

void CCaptureDlg::mouseReleaseEvent(QMouseEvent* e) {
  ClearDragFlags();
  m_keeper->ResetDrag();
  setCursor(Qt::ArrowCursor);
  QDialog::mouseReleaseEvent(e);
}

}  // namespace vimora
