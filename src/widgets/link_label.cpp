/*
 * Shows a text as a link, sizes itself to it and hands its target to a replaceable opener on a
 * left press. The opener's number decides what follows: above 32 the link becomes visited,
 * otherwise a warning box explains the code, and LinkClicked then reports the number. The hover
 * look starts with a mouse move, but a polling timer ends it. Fonts are prepared once in Setup(),
 * since both the fitting and the hover switch depend on them.
 */
#include "widgets/link_label.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QUrl>

#include "widgets/app_strings.h"

namespace vimora {

namespace {

// The hover look can outlast the pointer's departure by about this long.
constexpr int kHoverCheckMs = 100;

// Reasons for the error codes a shell "open" reports.
const char* KnownOpenError(int code) {
  switch (code) {
    case 0:
      return "The operating system is out\nof memory or resources.";
    case 2:
      return "The specified file was not found.";
    case 3:
      return "The specified path was not found.";
    case 5:
      return "The operating system denied\naccess to the specified file.";
    case 8:
      return "There was not enough memory to complete the operation.";
    case 11:
      return "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).";
    case 26:
      return "A sharing violation occurred. ";
    case 27:
      return "The filename association is\nincomplete or invalid.";
    case 28:
      return "The DDE transaction could not\nbe completed because the request timed out.";
    case 29:
      return "The DDE transaction failed.";
    case 30:
      return "The DDE transaction could not\nbe completed because other DDE "
             "transactions\nwere being processed.";
    case 31:
      return "There is no application associated\nwith the given filename extension.";
    case 32:
      return "The specified dynamic-link library was not found.";
    default:
      // OpenErrorMessage() then puts the number into its text: 7 gives "Unknown Error (7)
      // occurred."
      return nullptr;
  }
}

}  // namespace

CLinkLabel::CLinkLabel(QWidget* parent) : CLinkLabel(QString(), QString(), parent) {}

CLinkLabel::CLinkLabel(const QString& text, QWidget* parent)
    : CLinkLabel(text, QString(), parent) {}

CLinkLabel::CLinkLabel(const QString& text, const QString& target, QWidget* parent)
    : QLabel(text, parent), m_target(target), m_opener(DefaultOpener()) {
  Setup();
}

CLinkLabel::~CLinkLabel() {
  m_hoverTimer.stop();
}

QColor CLinkLabel::ColorFromRef(std::uint32_t colorref) {
  // Red sits in the lowest byte and blue in the third: 0x00FF8000 gives red 0, green 128, blue
  // 255.
  return QColor(int(colorref & 0xFF), int((colorref >> 8) & 0xFF), int((colorref >> 16) & 0xFF));
}

CLinkLabel::Opener CLinkLabel::DefaultOpener() {
  // The desktop reports only success or failure; a failure is reported as the missing
  // association, which is what it nearly always is here (no handler for the scheme).
  return [](const QString& target) {
    // fromUserInput() also accepts what people type, such as a web address without its scheme.
    return QDesktopServices::openUrl(QUrl::fromUserInput(target)) ? kOpenSucceeded
                                                                  : kOpenNoAssociation;
  };
}

void CLinkLabel::SetOpener(Opener opener) {
  // An empty opener brings the default back, so OpenTarget() can call m_opener without checking
  // it.
  m_opener = opener ? std::move(opener) : DefaultOpener();
}

void CLinkLabel::Setup() {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setMouseTracking(true);

  // Without a target the label opens what it says; without a text it says its target.
  if (m_target.isEmpty()) m_target = text();
  if (text().isEmpty()) setText(m_target);

  // Both fonts must exist before FitToText() measures and SetUnderlineMode() switches. They are
  // copies: a font set on the label later gives way to one of them at the next hover.
  m_normalFont = font();
  m_underlineFont = font();
  m_underlineFont.setUnderline(true);

  FitToText();
  LoadHandCursor();
  SetUnderlineMode(UnderlineOnHover);
  m_tipEnabled = true;

  m_hoverTimer.setInterval(kHoverCheckMs);
  connect(&m_hoverTimer, &QTimer::timeout, this, &CLinkLabel::OnHoverTimer);
}

void CLinkLabel::SetTarget(const QString& target) {
  // Must come before the new target is stored, because the tip is recognised by the old target's
  // text.
  HideOwnTip();
  m_target = target;
  FitToText();
}

void CLinkLabel::SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover) {
  m_linkColor = link;
  m_visitedColor = visited;
  // An invalid hover colour stands for the palette's highlight colour, looked up once, here.
  m_hoverColor = hover.isValid() ? hover : palette().color(QPalette::Highlight);
  update();
}

void CLinkLabel::SetVisited(bool visited) {
  m_visited = visited;
  update();
}

void CLinkLabel::SetHandCursor(const std::optional<QCursor>& cursor) {
  m_cursor = cursor;
  // An empty optional restores the pointing hand, since LoadHandCursor() fills m_cursor only while
  // it is empty.
  if (!m_cursor) {
    LoadHandCursor();
  } else {
    setCursor(*m_cursor);
  }
}

void CLinkLabel::LoadHandCursor() {
  if (!m_cursor) m_cursor = QCursor(Qt::PointingHandCursor);
  setCursor(*m_cursor);
}

void CLinkLabel::SetUnderlineMode(int mode) {
  if (mode == m_underlineMode) return;
  setFont(mode == UnderlineAlways ? m_underlineFont : m_normalFont);
  update();
  m_underlineMode = mode;
}

void CLinkLabel::SetFitToText(bool fit) {
  m_fitToText = fit;
  FitToText();
}

void CLinkLabel::EnableTip(bool enable) {
  m_tipEnabled = enable;
  if (!enable) HideOwnTip();
}

void CLinkLabel::FitToText() {
  if (!m_fitToText) return;
  QRect r = geometry();
  const QRect client = contentsRect();
  // Measured with the underlined font even when it is not in use, so hovering needs no new size.
  const QSize extent = QFontMetrics(m_underlineFont).size(0, text());
  // The difference between the widget and its contents is frame and margin: an 80 pixel text with
  // 2 pixels of frame on each side needs 84.
  const int cx = extent.width() + (width() - client.width());
  const int cy = extent.height() + (height() - client.height());

  const Qt::Alignment align = alignment();
  if (align & Qt::AlignVCenter) {
    // Takes the same amount off both ends, so the centre stays put: 40 high with 20 needed moves
    // each edge in by 10. A negative d makes the label grow instead.
    const int d = (r.height() - cy) / 2;
    r.setTop(r.top() + d);
    r.setBottom(r.bottom() - d);
  } else {
    r.setHeight(cy);
  }
  if (align & Qt::AlignHCenter) {
    const int d = (r.width() - cx) / 2;
    r.setLeft(r.left() + d);
    r.setRight(r.right() - d);
  } else if (align & Qt::AlignRight) {
    // QRect's right() is the last column inside, hence the + 1: with right at 99 and a width of
    // 40, left becomes 60.
    r.setLeft(r.right() + 1 - cx);
  } else {
    r.setWidth(cx);
  }
  setGeometry(r);
}

void CLinkLabel::HideOwnTip() {
  // The application has one tooltip for all widgets; comparing the text avoids hiding another
  // widget's.
  if (QToolTip::isVisible() && QToolTip::text() == m_target) QToolTip::hideText();
}

QColor CLinkLabel::CurrentTextColor() const {
  // Hovering hides the visited colour, which is why OnLinkClicked() clears m_hovering first.
  if (m_hovering) return m_hoverColor;
  if (m_visited) return m_visitedColor;
  return m_linkColor;
}

void CLinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  drawFrame(&p);
  p.setFont(font());
  p.setPen(CurrentTextColor());
  p.drawText(contentsRect(), int(alignment()), text());
}

void CLinkLabel::mouseMoveEvent(QMouseEvent* e) {
  // Only the first move of a visit switches the look and starts the timer; later ones change
  // nothing.
  if (!m_hovering) {
    m_hovering = true;
    if (m_underlineMode == UnderlineOnHover) setFont(m_underlineFont);
    update();
    m_hoverTimer.start();
  }
  QLabel::mouseMoveEvent(e);
}

void CLinkLabel::OnHoverTimer() {
  // Asks for the pointer's real position, so hovering ends even when no further mouse event
  // reaches the label. While the pointer is inside, the timer simply runs on.
  const QPoint pos = mapFromGlobal(QCursor::pos());
  if (rect().contains(pos)) return;
  m_hovering = false;
  m_hoverTimer.stop();
  if (m_underlineMode != UnderlineAlways) setFont(m_normalFont);
  update();
}

bool CLinkLabel::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      // The press is the click, as for a static text that reports clicks.
      auto* me = static_cast<QMouseEvent*>(e);
      if (me->button() == Qt::LeftButton) {
        OnLinkClicked();
        // Leaves without touching the label again, which may have been destroyed while the warning
        // box was open.
        return true;
      }
      break;
    }
    case QEvent::MouseButtonDblClick:
      // The second press of a double click is not another click.
      return true;
    case QEvent::ToolTip: {
      auto* help = static_cast<QHelpEvent*>(e);
      if (m_tipEnabled && !m_target.isEmpty()) {
        // Passing rect() makes Qt hide the tip once the pointer leaves the label.
        QToolTip::showText(help->globalPos(), m_target, this, rect());
      } else {
        QToolTip::hideText();
        e->ignore();
      }
      return true;
    }
    default:
      break;
  }
  return QLabel::event(e);
}

void CLinkLabel::OnLinkClicked() {
  // The warning box runs an event loop in which the label can be destroyed. self is then null, and
  // the function stops before using a member or emitting the signal.
  QPointer<CLinkLabel> self(this);
  m_hovering = false;  // so that the visited colour shows at once
  const int result = OpenTarget(m_target);
  // 33 is a success and 32 still an error. A failure also clears the visited mark of an earlier
  // success.
  m_visited = result > 32;
  if (!m_visited) {
    QApplication::beep();
    ShowOpenError(result);
    if (!self) return;
    update();
  } else {
    SetVisited(true);
  }
  // Comes after the box is closed, and carries failure codes as well as successes.
  emit LinkClicked(result);
}

int CLinkLabel::OpenTarget(const QString& target) {
  return m_opener(target);
}

QString CLinkLabel::OpenErrorMessage(int code) {
  const char* known = KnownOpenError(code);
  const QString reason =
      known ? QString::fromLatin1(known) : QStringLiteral("Unknown Error (%1) occurred.").arg(code);
  return QStringLiteral("Unable to open hyperlink:\n\n") + reason;
}

void CLinkLabel::ShowOpenError(int code) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(str::kAppTitle), OpenErrorMessage(code),
                  QMessageBox::Ok, window());
  box.exec();
}

}  // namespace vimora
