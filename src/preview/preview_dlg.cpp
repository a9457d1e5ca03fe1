#include "preview/preview_dlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMoveEvent>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <string>

#include "platform/follow_links.h"
#include "platform/new_file.h"
#include "preview/chat_formats.h"
#include "preview/gif_explorer.h"
#include "preview/preview_owner.h"
#include "widgets/image_button.h"
#include "widgets/resources.h"

namespace vimora {

namespace {

QString AskSavePathWithDialog(QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Animated Gif File(*.gif)"));
  dialog.setDefaultSuffix(QStringLiteral("gif"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted) return QString();
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

// True when a save to target would land in workDir or a folder inside it, once the
// links a save follows are followed and the folders' own links resolved.
bool LandsIn(const QString& target, const QString& workDir) {
  if (workDir.isEmpty()) return false;
  const QString work = QFileInfo(workDir).canonicalFilePath();
  if (work.isEmpty()) return false;
#ifdef _WIN32
  const FollowedLinks followed =
      FollowLinksForWriting(QDir::toNativeSeparators(target).toStdString());
  const QString end = followed.ok ? QString::fromStdString(followed.path) : target;
#else
  const FollowedLinks followed = FollowLinksForWriting(QFile::encodeName(target).toStdString());
  const QString end =
      followed.ok ? QFile::decodeName(QByteArray::fromStdString(followed.path)) : target;
#endif
  const QString folder = QFileInfo(QFileInfo(end).absolutePath()).canonicalFilePath();
  if (folder.isEmpty()) return false;  // no such folder: the save itself says so
#ifdef _WIN32
  const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
  const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
  return folder.compare(work, cs) == 0 || folder.startsWith(work + QLatin1Char('/'), cs);
}

void ShowMessageBox(QWidget* parent, const QString& text) {
  QMessageBox::warning(parent, QStringLiteral("Vimora"), text);
}

}  // namespace

float GetFileSizeKB(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0.0f;
  return static_cast<float>(static_cast<double>(file.size()) / 1024.0);
}

CPreviewDlg::CPreviewDlg(PreviewOwner* owner, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_owner(owner),
      m_askSavePath(AskSavePathWithDialog),
      m_showMessage(ShowMessageBox) {
  setWindowTitle(QStringLiteral("Preview"));
  setModal(false);

  // Created in tab order: the picture, the info line, copy, save.
  m_browser = std::make_unique<CGifexplorer>(this);
  m_info = std::make_unique<QLabel>(this);
  m_info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_copyButton =
      std::make_unique<CImageButton>(QCoreApplication::translate("CPreviewDlg", "复制到QQ"), this);
  m_saveButton =
      std::make_unique<CImageButton>(QCoreApplication::translate("CPreviewDlg", "保存到..."), this);
  m_copyButton->resize(kButtonSize);
  m_saveButton->resize(kButtonSize);
  // A dialog's push buttons would take Enter for themselves once focused; Enter is to
  // do nothing here, so only a click or the space bar runs a command.
  m_copyButton->setAutoDefault(false);
  m_saveButton->setAutoDefault(false);

  m_saveButton->LoadIcons(res::IDI_SAVE, 0);
  m_saveButton->ShiftStateColor(CImageButton::ColorHotBack, 30, true);
  m_copyButton->LoadIcons(res::IDI_COPY, 0);
  m_copyButton->ShiftStateColor(CImageButton::ColorHotBack, 30, true);
  m_copyButton->SetTipText(QCoreApplication::translate(
                               "CPreviewDlg", "复制后，您可以用 Ctrl+V 将动画粘贴到 QQ 聊天窗口"),
                           true);

  connect(m_saveButton.get(), &QAbstractButton::clicked, this, &CPreviewDlg::OnSaveAs);
  connect(m_copyButton.get(), &QAbstractButton::clicked, this, &CPreviewDlg::OnCopyForChat);

  m_settle.setSingleShot(true);
  m_settle.setInterval(kSettleMs);
  connect(&m_settle, &QTimer::timeout, this, [this] {
    const qint64 left = kSettleMinMs - m_sinceMapped.elapsed();
    if (left > 0) {
      m_settle.start(static_cast<int>(std::min<qint64>(left, kSettleMs)));
      return;
    }
    // A window manager that framed this window before frames it again when it is shown
    // again, and moves it then: until it has, the place is not the one it will have.
    const QWindow* window = windowHandle();
    if (!m_knownMargins.isNull() && window && window->frameMargins().isNull() &&
        m_sinceMapped.elapsed() < kSettleMaxMs) {
      m_settle.start(kSettleMs);
      return;
    }
    SettlePlacement();
  });

  UpdateMinimumSize();
  resize(kMinWindowSize);
  LayoutControls();
}

CPreviewDlg::~CPreviewDlg() = default;

CGifexplorer& CPreviewDlg::Browser() {
  return *m_browser;
}
QLabel& CPreviewDlg::Info() {
  return *m_info;
}
CImageButton& CPreviewDlg::SaveButton() {
  return *m_saveButton;
}
CImageButton& CPreviewDlg::CopyButton() {
  return *m_copyButton;
}

void CPreviewDlg::SetSaveDialog(SaveDialogFn ask) {
  m_askSavePath = std::move(ask);
}
void CPreviewDlg::SetMessageBox(MessageFn show) {
  m_showMessage = std::move(show);
}

void CPreviewDlg::accept() {}

QMargins CPreviewDlg::FrameMargins() const {
  if (const QWindow* window = windowHandle(); window && isVisible()) {
    const QMargins m = window->frameMargins();
    if (!m.isNull() && m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0) {
      return m;
    }
  }
  return m_knownMargins;
}

void CPreviewDlg::NoteFrameMargins() {
  const QWindow* window = windowHandle();
  if (!window || !isVisible()) return;
  const QMargins m = window->frameMargins();
  if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return;
  m_knownMargins = m;
  UpdateMinimumSize();
  // The first time the window is framed its decorations were not known when it was
  // sized; size it again now that they are.
  if (m_pendingPlacement && !m_pendingPlacement->marginsKnown) {
    m_pendingPlacement->marginsKnown = true;
    ApplyPlacement(*m_pendingPlacement);
  }
}

void CPreviewDlg::SettlePlacement() {
  if (!m_pendingPlacement || !isVisible()) return;
  RefreshFrameStrut();
  NoteFrameMargins();
  const Placement place = *m_pendingPlacement;
  // Put back once, not fought over; from here on a move is the user's.
  m_pendingPlacement.reset();
  if (frameGeometry() != PlacedFrame(place)) ApplyPlacement(place);
}

void CPreviewDlg::RefreshFrameStrut() {
  // QWidget keeps its own copy of the decorations, which frameGeometry() and move() go
  // by, taken from the window whenever the window system reports a move. A window
  // manager that frames a shown window anew may be caught with a frame not yet around
  // it (openbox starts one at 1x1), and when the window itself stays put no later move
  // comes to take the copy again. A move sent to the window takes it from the
  // decorations the window has now; the position is the window's own, so nothing moves.
  QWindow* window = windowHandle();
  if (!window || !isVisible()) return;
  const QMargins m = window->frameMargins();
  if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return;
  if (frameGeometry() == geometry().marginsAdded(m)) return;
  const QScopedValueRollback itself(m_bPlacingItself, true);
  QMoveEvent refresh(window->position(), window->position());
  QCoreApplication::sendEvent(window, &refresh);
}

bool CPreviewDlg::eventFilter(QObject* watched, QEvent* e) {
  // A window manager places a window it maps as its rules say, and tells the program
  // when it likes, also after the window is exposed: the place is looked at once the
  // window has rested a while.
  if (e->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed() &&
      m_pendingPlacement && !m_settle.isActive() && !m_sinceMapped.isValid()) {
    m_sinceMapped.start();
    m_settle.start(kSettleMs);
  }
  return QDialog::eventFilter(watched, e);
}

int CPreviewDlg::CaptionHeight() const {
  const int top = FrameMargins().top();
  return top > 0 ? top : kDefaultCaptionHeight;
}

void CPreviewDlg::UpdateMinimumSize() {
  // The limit is on the whole window; Qt's minimum is on the client area inside it.
  const QMargins m = FrameMargins();
  const QSize client(std::max(0, kMinWindowSize.width() - m.left() - m.right()),
                     std::max(0, kMinWindowSize.height() - m.top() - m.bottom()));
  if (minimumSize() != client) setMinimumSize(client);
}

QRect CPreviewDlg::PlacedFrame(const Placement& place) const {
  const int windowWidth = std::max(place.gifWidth + 60, kMinWindowSize.width());
  int windowHeight = std::max(place.gifHeight + CaptionHeight() + 60, kMinWindowSize.height());
  windowHeight = std::max(windowHeight, place.frameHeight);
  return QRect(place.topLeft, QSize(windowWidth, windowHeight));
}

void CPreviewDlg::ApplyPlacement(const Placement& place) {
  const QScopedValueRollback itself(m_bPlacingItself, true);
  const QRect frame = PlacedFrame(place);
  UpdateMinimumSize();
  const QMargins m = FrameMargins();
  resize(frame.width() - m.left() - m.right(), frame.height() - m.top() - m.bottom());
  move(frame.topLeft());
  LayoutControls();
}

void CPreviewDlg::ShowResult(int width, int height, float sizeKB) {
  m_info->setText(QString::asprintf("%d *%d ,  %.1f K", width, height, double(sizeKB)));
  // An open preview keeps the size and place the user gave it.
  if (isVisible()) return;

  QRect ownerRect;
  QRect captureRect;
  if (m_owner) {
    ownerRect = m_owner->OwnerWindowRect();
    captureRect = m_owner->CaptureRectLogical();
  }
  Placement place;
  // Flush against the toolbar's right side, top edges aligned.
  place.topLeft = QPoint(ownerRect.x() + ownerRect.width(), ownerRect.y());
  place.gifWidth = width;
  place.gifHeight = height;
  // Toolbar, capture rectangle and the 40-pixel status bar under it.
  place.frameHeight = ownerRect.height() + captureRect.height() + 40;
  place.marginsKnown = !m_knownMargins.isNull();
  const QScopedValueRollback itself(m_bPlacingItself, true);
  ApplyPlacement(place);
  m_pendingPlacement = place;
  m_sinceMapped.invalidate();
  showNormal();
  raise();
  activateWindow();
}

void CPreviewDlg::LayoutControls() {
  if (!m_saveButton || !m_copyButton) return;
  const int w = width();
  const int h = height();
  m_browser->setGeometry(0, 0, w, h - kBandHeight);
  m_info->setGeometry(1, h - 55, w, 20);
  const QSize save = m_saveButton->size();
  m_saveButton->move(1, h - 35);
  m_copyButton->move(save.width() + 2, h - 35);
  update();
}

void CPreviewDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  LayoutControls();
  NoteGeometryChange(*e);
}

void CPreviewDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Installed again at each showing: the platform window may be a new one.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  NoteFrameMargins();
}

void CPreviewDlg::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  // The window manager moves the window into its frame once it has framed it.
  NoteGeometryChange(*e);
}

void CPreviewDlg::NoteGeometryChange(const QEvent& e) {
  // The window manager's changes come from the window system; the program's own are
  // where it wants the window, and no placement of ours undoes them.
  if (m_pendingPlacement && !e.spontaneous() && !m_bPlacingItself) {
    m_pendingPlacement.reset();
    m_settle.stop();
  }
  NoteFrameMargins();
  if (m_settle.isActive()) m_settle.start(kSettleMs);  // not at rest yet
}

void CPreviewDlg::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  m_settle.stop();
  m_pendingPlacement.reset();
}

QString CPreviewDlg::KeepCopyAside(const QByteArray& bytes) {
  if (!m_copyFile.isEmpty() && m_copyBytes == bytes && QFileInfo(m_copyFile).isFile()) {
    return m_copyFile;
  }
  const QString folderPath = CopyFolder();
  if (folderPath.isEmpty()) return QString();
  const QDir folder(folderPath);
  // Named by the time of the copy, which a chat program may show as the file's name.
  const QString stem = QStringLiteral("copy-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name;
  for (int tries = 1; tries <= 100 && name.isEmpty(); ++tries) {
    const QString candidate =
        folder.filePath(tries == 1 ? stem + QStringLiteral(".gif")
                                   : QStringLiteral("%1-%2.gif").arg(stem).arg(tries));
    QString why;
    switch (CreateNewFile(candidate, &why)) {
      case NewFile::kCreated:
        name = candidate;
        break;
      case NewFile::kExists:
        continue;
      case NewFile::kFailed:
        return QString();
    }
  }
  if (name.isEmpty()) return QString();
  QFile file(name);
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) &&
                       file.write(bytes) == bytes.size() && file.flush();
  file.close();
  if (!written || file.error() != QFileDevice::NoError) {
    QFile::remove(name);
    return QString();
  }
  // Only the latest copy is kept: a paste can only ask for what the clipboard names now.
  // Only regular files named as ours go; the folder is the user's alone.
  static const QRegularExpression ours(QStringLiteral("^copy-\\d{8}-\\d{6}(-\\d+)?\\.gif$"));
  const QString kept = QFileInfo(name).fileName();
  for (const QFileInfo& old : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (old.fileName() != kept && ours.match(old.fileName()).hasMatch() && !old.isSymLink() &&
        old.isFile())
      QFile::remove(old.filePath());
  }
  m_copyFile = name;
  m_copyBytes = bytes;
  return name;
}

void CPreviewDlg::OnCopyForChat() {
  const QByteArray bytes = m_browser->DisplayedBytes();
  if (bytes.isEmpty()) return;

  // No still image on purpose: programs that find one take it first and paste a
  // single frame.
  auto mime = std::make_unique<QMimeData>();
  mime->setData(QStringLiteral("image/gif"), bytes);
  // The working GIF is replaced by the next make GIF and goes at close, so the file
  // offered to paste targets is a copy of our own that outlives the program.
  const QString kept = KeepCopyAside(bytes);
  if (!kept.isEmpty()) {
    const QUrl url = QUrl::fromLocalFile(kept);
    const QByteArray encoded = url.toEncoded();
    mime->setUrls({url});
    AddFileFormats(*mime, url);
    mime->setHtml(
        QStringLiteral("<img src=\"%1\">").arg(QString::fromUtf8(encoded).toHtmlEscaped()));
  }
  AddGifFormats(*mime, bytes);
  QApplication::clipboard()->setMimeData(mime.release(), QClipboard::Clipboard);
}

void CPreviewDlg::OnSaveAs() {
  // Taken before the dialog: a GIF that finishes while the user picks a name must not
  // replace the one they chose to save.
  const QByteArray bytes = m_browser->DisplayedBytes();
  if (bytes.isEmpty()) {
    if (m_showMessage)
      m_showMessage(this, QCoreApplication::translate("CPreviewDlg", "没有可保存的GIF动画。"));
    return;
  }
  const QString target = m_askSavePath ? m_askSavePath(this) : QString();
  if (target.isEmpty()) return;
  // Everything in the working folder goes at close, a GIF saved there with it.
  if (const QString work = m_owner ? m_owner->WorkDir() : QString(); LandsIn(target, work)) {
    if (m_showMessage)
      m_showMessage(this,
                    QCoreApplication::translate("CPreviewDlg",
                                                "保存失败：“%1”位于 Vimora 的临时工作文件夹“%2”中，"
                                                "该文件夹在程序关闭时会被删除，请保存到其他文件夹")
                        .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(work)));
    return;
  }
  QString why;
  if (!WriteFileReplacing(target, bytes, &why) && m_showMessage) {
    m_showMessage(this, QCoreApplication::translate("CPreviewDlg", "保存失败：") + why);
  }
}

}  // namespace vimora
