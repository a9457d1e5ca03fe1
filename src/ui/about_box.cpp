#include "ui/about_box.h"

#include <QFile>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "settings/capture_app.h"
#include "settings/ini_file.h"
#include "version.h"
#include "widgets/app_strings.h"
#include "widgets/link_label.h"
#include "widgets/resources.h"

namespace vimora {

namespace {

// The box is laid out in dialog units of an 8-point dialog font: 4 units across are
// 6 pixels, 8 units down are 13 pixels (so the 272 x 54 banner area is the 408 x 88
// banner picture).
int DuX(int du) {
  return int(std::lround(du * 6.0 / 4.0));
}
int DuY(int du) {
  return int(std::lround(du * 13.0 / 8.0));
}
QRect DuRect(int x, int y, int w, int h) {
  return QRect(DuX(x), DuY(y), DuX(w), DuY(h));
}

constexpr int kDialogW = 270;
constexpr int kDialogH = 198;

constexpr char kNoVersion[] = "<failed to retrieve version info>";
constexpr char kNoLegal[] = "<failed to retrieve legal info>";

// Pure blue, written the Windows way (0x00BBGGRR).
constexpr std::uint32_t kLinkBlue = 0xFF0000;

QLabel* StaticText(QWidget* parent, const QString& text, const QRect& r) {
  auto* label = new QLabel(text, parent);  // owned by parent
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(r);
  return label;
}

// Fonts here are often wider than the one the layout was measured with; a caption is
// widened to its text rather than cut off.
void FitWidth(QLabel* label) {
  const int needed = label->fontMetrics().horizontalAdvance(label->text());
  if (needed > label->width()) label->resize(needed, label->height());
}

}  // namespace

CAboutBox::CAboutBox(QWidget* parent) : CAboutBox(BuildVersion(), parent) {}

CAboutBox::CAboutBox(const std::optional<VersionInfo>& version, QWidget* parent)
    : QDialog(parent), m_versionSource(version) {
  BuildControls();
  OnInitDialog();
}

CAboutBox::~CAboutBox() = default;

std::optional<VersionInfo> CAboutBox::BuildVersion() {
  VersionInfo v;
  v.major = VIMORA_VERSION_MAJOR;
  v.minor = VIMORA_VERSION_MINOR;
  v.patch = VIMORA_VERSION_PATCH;
  v.tweak = VIMORA_VERSION_TWEAK;
  v.legal = QStringLiteral(VIMORA_LEGAL_STRING);
  return v;
}

void CAboutBox::ReadVersionStrings(const std::optional<VersionInfo>& source, QString& version,
                                   QString& legal) {
  version = QString::fromLatin1(kNoVersion);
  legal = QString::fromLatin1(kNoLegal);
  if (!source) return;
  version = QStringLiteral("%1 Version %2.%3.%4.%5")
                .arg(QString::fromUtf8(str::kAppTitle))
                .arg(source->major)
                .arg(source->minor)
                .arg(source->patch)
                .arg(source->tweak);
  if (!source->legal.isEmpty()) legal = source->legal;
}

QString CAboutBox::ProfilePath() {
  const QString folder = ConfigFolder();
  return folder.isEmpty() ? QString() : folder + QStringLiteral("/vimora.ini");
}

QString CAboutBox::ReadProfileString(const QString& path, const QString& section,
                                     const QString& key, const QString& def, QString* why) {
  if (path.isEmpty()) return def;
  IniFile ini;
  if (!ini.Load(path, why)) return def;
  const std::optional<QByteArray> raw = ini.Value(section.toUtf8(), key.toUtf8());
  if (!raw) return def;
  // IniFile already drops one pair of quotes around a value, as the Windows reader does.
  return QString::fromUtf8(*raw);
}

void CAboutBox::SetupLink(CLinkLabel& link, const QString& text, const QString& target) {
  link.setText(text);
  link.SetTarget(target);
  const QColor blue = CLinkLabel::ColorFromRef(kLinkBlue);
  link.SetLinkColors(blue, blue, blue);
  link.EnableTip(false);
}

void CAboutBox::BuildControls() {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(DuX(kDialogW), DuY(kDialogH));
  // The layout is measured for an 8-point dialog font.
  QFont dialogFont = font();
  dialogFont.setPointSize(8);
  setFont(dialogFont);

  // The banner is drawn at its own size from the top-left corner; the label clips it.
  m_banner = new QLabel(this);
  m_banner->setObjectName(QStringLiteral("banner"));
  m_banner->setPixmap(res::Pixmap(res::IDB_BANNER));
  m_banner->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_banner->setScaledContents(false);
  m_banner->setGeometry(DuRect(0, 0, 272, 54));

  m_icon = new QLabel(this);
  m_icon->setObjectName(QStringLiteral("icon"));
  m_icon->setPixmap(res::Icon(res::IDR_MAINFRAME).pixmap(QSize(32, 32)));
  m_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_icon->setGeometry(DuRect(14, 67, 20, 20));

  m_version = StaticText(this, QStringLiteral("ProductVersion"), DuRect(50, 66, 213, 10));
  m_legal = StaticText(this, QString(), DuRect(50, 78, 213, 10));
  m_customInfo = StaticText(this, QStringLiteral("CustomInfo"), DuRect(50, 90, 213, 9));

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(DuX(50), DuY(139), DuX(213), 2);

  FitWidth(StaticText(this, QStringLiteral("Website:"), DuRect(50, 144, 30, 8)));
  m_webLink = new CLinkLabel(QStringLiteral("url"), this);
  m_webLink->setGeometry(DuRect(85, 144, 141, 8));
  FitWidth(StaticText(this, QStringLiteral("Support:"), DuRect(50, 156, 29, 8)));
  m_mailLink = new CLinkLabel(QStringLiteral("email"), this);
  m_mailLink->setGeometry(DuRect(85, 156, 141, 8));

  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setGeometry(DuRect(213, 177, 50, 14));
  m_ok->setDefault(true);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  m_ok->setFocus();

  // Centred over the owner, or on the screen without one.
  const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  QRect area;
  if (owner && owner->isVisible()) {
    area = owner->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  if (area.isValid()) move(area.center() - rect().center());
}

void CAboutBox::OnInitDialog() {
  QString version, legal;
  ReadVersionStrings(m_versionSource, version, legal);
  m_version->setText(version);
  m_legal->setText(legal);

  const QString profile = ProfilePath();
  QString why;
  QString webTarget = ReadProfileString(profile, QStringLiteral("Custom"),
                                        QStringLiteral("ProductLink"), QString(), &why);
  // Said once for the box, which then shows its own texts.
  if (!why.isEmpty())
    std::fprintf(stderr, "vimora: the About box's texts could not be read from %s: %s\n",
                 QFile::encodeName(profile).constData(), why.toLocal8Bit().constData());
  if (webTarget.isEmpty()) webTarget = QString::fromUtf8(str::kWebSiteTarget);
  SetupLink(*m_webLink, QString::fromUtf8(str::kWebSiteText), webTarget);
  SetupLink(*m_mailLink, QString::fromUtf8(str::kSupportMailText),
            QString::fromUtf8(str::kSupportMailTarget));

  ResizeBanner();

  m_customInfo->setText(
      ReadProfileString(profile, QStringLiteral("Custom"), QStringLiteral("CustomInfo")));
}

// The banner spans the box's outer width less 3 pixels and keeps the proportions of its
// area; the picture inside stays at its own size.
void CAboutBox::ResizeBanner() {
  const QRect area = m_banner->geometry();
  if (area.width() <= 0) return;
  const int newWidth = frameGeometry().width() - 3;
  const int newHeight = area.height() * newWidth / area.width();
  m_banner->setGeometry(area.x(), area.y(), newWidth, newHeight);
}

void CAboutBox::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!m_shownOnce) {
    m_shownOnce = true;
    // The window frame may be known only now; size the banner from its first area.
    m_banner->setGeometry(DuRect(0, 0, 272, 54));
    ResizeBanner();
  }
}

}  // namespace vimora
