/*
 * Paints a push button from its own state instead of the style's, and keeps that state current
 * from mouse, focus, enable and palette events. Painting runs from background to edge, icon and
 * caption; the icon step narrows the rectangle the caption step then uses, so the order matters.
 * m_hot drives the hot look: TrackHover() sets it and EndHover() clears it, and either asks for a
 * repaint only when the value changes. The tooltip is a separate label, made when first needed and
 * shown from the ToolTip event once it has a text and is active.
 */
#include "widgets/image_button.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <climits>

#include "widgets/resources.h"

namespace vimora {

namespace {

// Longer tips wrap at this width.
constexpr int kTipMaxWidth = 400;

constexpr int kCaptionFlags = Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop;

// Top and left lines in one colour, bottom and right in the other; the corners at the
// top right and bottom left belong to the second colour.
void Draw3dRect(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
  const int x = r.x(), y = r.y(), cx = r.width(), cy = r.height();
  // For a 10 by 6 rectangle at the origin the top line covers x 0 to 8 and the left line y 0 to 4,
  // which leaves (9, 0) and (0, 5) to the second colour.
  p.fillRect(x, y, cx - 1, 1, topLeft);
  p.fillRect(x, y, 1, cy - 1, topLeft);
  p.fillRect(x + cx - 1, y, 1, cy, bottomRight);
  p.fillRect(x, y + cy - 1, cx, 1, bottomRight);
}

// An icon as the button holds it: a pixmap of the icon's largest size. Null when the
// icon has no image that can be read.
QPixmap ReadIcon(const QIcon& icon) {
  const QList<QSize> sizes = icon.availableSizes();
  if (sizes.isEmpty()) return {};
  QSize best = sizes.front();
  for (const QSize& s : sizes) {
    // Largest means by area, and the earlier size wins a tie: 32x32 (1024) beats 48x16 (768).
    if (s.width() * s.height() > best.width() * best.height()) best = s;
  }
  // A device pixel ratio of 1 makes the pixmap's size() usable as it stands in the layout sums.
  QPixmap pm = icon.pixmap(best, 1.0);
  if (pm.isNull() || pm.width() <= 0 || pm.height() <= 0) return {};
  return pm;
}

// Loads an icon image by resource number; cx, cy of 0 keep its own size.
QPixmap LoadIconImage(int id, int cx, int cy) {
  QPixmap pm = res::Pixmap(id);
  if (pm.isNull()) return {};
  // Both sides must be given; if one is 0 the image keeps its own size. The aspect ratio is not
  // kept, so the result is exactly cx by cy.
  if (cx > 0 && cy > 0 && pm.size() != QSize(cx, cy)) {
    pm = pm.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return pm;
}

}  // namespace

CImageButton::CImageButton(QWidget* parent) : CImageButton(QString(), parent) {}

CImageButton::CImageButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  // Without tracking, moves arrive only while a mouse button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
  // Qt no longer clears the widget before painting, so PaintBackground() has to fill the whole
  // rectangle; an override that leaves gaps shows old pixels there.
  setAttribute(Qt::WA_OpaquePaintEvent);
  ResetColors();
  // A click leaves the focus on the button, also when it came from the keyboard or code.
  connect(this, &QAbstractButton::clicked, this, [this] { setFocus(Qt::MouseFocusReason); });
}

CImageButton::~CImageButton() = default;

// Overwrites all six colours. It also runs on palette changes, so colours set through
// SetStateColor() or ShiftStateColor() last only until the next one and must then be set again.
void CImageButton::ResetColors() {
  const QColor face = palette().color(QPalette::Active, QPalette::Button);
  const QColor text = palette().color(QPalette::Active, QPalette::ButtonText);
  m_colors[ColorHotBack] = face;
  m_colors[ColorHotText] = text;
  m_colors[ColorIdleBack] = face;
  m_colors[ColorIdleText] = text;
  m_colors[ColorFocusBack] = face;
  m_colors[ColorFocusText] = text;
}

void CImageButton::ReleaseIcons() {
  m_icons[0] = HeldIcon{};
  m_icons[1] = HeldIcon{};
}

std::uint32_t CImageButton::LoadIcons(unsigned activeId, int restingId) {
  return LoadIconsSized(activeId, 0, 0, restingId, 0, 0);
}

std::uint32_t CImageButton::LoadIconsSized(unsigned activeId, int cx, int cy, int restingId,
                                           int cx2, int cy2) {
  // Both images are read before the held ones are touched. If either fails, the old icons are
  // dropped too.
  const QPixmap active = LoadIconImage(static_cast<int>(activeId), cx, cy);
  QPixmap resting;
  if (restingId != 0) resting = LoadIconImage(restingId, cx2, cy2);
  if (active.isNull() || (restingId != 0 && resting.isNull())) {
    ReleaseIcons();
    update();
    return ResultIconUnreadable;
  }
  return AssignIcons(QIcon(active), resting.isNull() ? QIcon() : QIcon(resting));
}

std::uint32_t CImageButton::AssignIcons(const QIcon& active, const QIcon& resting) {
  // The old icons go first, so a null active icon leaves the button without any, even when a
  // resting icon is passed.
  ReleaseIcons();
  if (active.isNull()) {
    update();
    return ResultOk;
  }
  std::uint32_t result = ResultOk;
  const QPixmap a = ReadIcon(active);
  if (a.isNull()) {
    result = ResultIconUnreadable;
  } else {
    m_icons[0] = HeldIcon{a, a.size()};
    if (!resting.isNull()) {
      const QPixmap r = ReadIcon(resting);
      if (r.isNull()) {
        result = ResultIconUnreadable;
      } else {
        m_icons[1] = HeldIcon{r, r.size()};
      }
    }
  }
  // All or nothing: an unreadable resting icon also drops the active one stored just above.
  if (result != ResultOk) ReleaseIcons();
  update();
  return result;
}

std::uint32_t CImageButton::ShiftStateColor(std::uint8_t index, short shade, bool repaint) {
  if (index >= ColorCount) return ResultBadIndex;
  if (shade < -255 || shade > 255) return ResultBadShade;
  const QColor c = m_colors[index];
  const int r = c.red(), g = c.green(), b = c.blue();
  int shift;
  if (shade > 0) {
    auto allows = [shade](int v) { return v + shade > 255 ? 255 - v : int(shade); };
    // The smallest room wins, so the differences between the channels survive. Shade 40 on (200,
    // 230, 100) allows 40, 25 and 40; the shift is 25 and the result (225, 255, 125).
    shift = std::min({allows(r), allows(g), allows(b)});
  } else {
    auto allows = [shade](int v) { return v + shade < 0 ? -v : int(shade); };
    // These values are zero or negative, so the largest is the smallest step. Shade -40 on (30,
    // 100, 200) allows -30, -40 and -40, which gives (0, 70, 170).
    shift = std::max({allows(r), allows(g), allows(b)});
  }
  m_colors[index] = QColor(r + shift, g + shift, b + shift);
  if (repaint) update();
  return ResultOk;
}

QColor CImageButton::GetStateColor(std::uint8_t index) const {
  return index < ColorCount ? m_colors[index] : QColor();
}

std::uint32_t CImageButton::SetStateColor(std::uint8_t index, const QColor& color, bool repaint) {
  if (index >= ColorCount) return ResultBadIndex;
  m_colors[index] = color;
  if (repaint) update();
  return ResultOk;
}

void CImageButton::SetFlat(bool flat) {
  m_flat = flat;
  if (!flat) EndHover();
  update();
}

QSize CImageButton::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  const QSize textSize = text().isEmpty() ? QSize() : fm.size(Qt::TextShowMnemonic, text());
  const QSize icon = m_icons[0].size;
  // A 16x16 icon with a 60x16 caption and the origin at (3, 3) gives 16 + 60 + 6 + 12 = 94 by 16 +
  // 6 + 2 = 24. A missing icon or text counts as -1, the size of a default QSize; the minimum of
  // 24 catches the case where both are missing.
  int w = icon.width() + textSize.width() + 2 * m_imageOrigin.x() + 12;
  int h = std::max(icon.height(), textSize.height()) + 2 * m_imageOrigin.y() + 2;
  return QSize(std::max(w, 24), std::max(h, 24));
}

// ---- painting ----

void CImageButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool pressed = isDown();
  const bool focused = hasFocus();
  const bool disabled = !isEnabled();
  const QRect item = rect();
  PaintBackground(p, item);
  PaintEdge(p, item);
  const QString caption_text = text();
  // Starts as the whole button. PaintIcon() moves its left edge past the icon, and PaintCaption()
  // centres the text in what remains.
  QRect caption = item;
  if (HasIcon()) PaintIcon(p, !caption_text.isEmpty(), item, caption, pressed, disabled);
  if (!caption_text.isEmpty()) PaintCaption(p, caption_text, item, caption, pressed, disabled);
  // Drawn last, so that neither the background nor the icon can cover it.
  if (m_focusInFlat && focused) {
    QStyleOptionFocusRect opt;
    opt.initFrom(this);
    opt.rect = item.adjusted(3, 3, -3, -3);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
  }
}

void CImageButton::PaintBackground(QPainter& p, const QRect& item) {
  QColor back;
  // Hot or pressed comes before focused, then idle. PaintCaption() picks its text colour in the
  // same order, which keeps each background with its matching text.
  if (m_hot || isDown()) {
    back = m_colors[ColorHotBack];
  } else if (hasFocus()) {
    back = m_colors[ColorFocusBack];
  } else {
    back = m_colors[ColorIdleBack];
  }
  p.fillRect(item, back);
}

void CImageButton::PaintEdge(QPainter& p, const QRect& item) {
  const QColor light = palette().color(QPalette::Light);
  const QColor dark = palette().color(QPalette::Dark);
  const bool pressed = isDown();
  if (m_flat) {
    // Turning the hover frame off removes the sunken edge of a pressed flat button as well.
    if (!m_hoverFrame) return;
    if (pressed) {
      Draw3dRect(p, item, dark, light);
    } else if (m_hot) {
      Draw3dRect(p, item, light, dark);
    }
  } else {
    // Without the flat look the edge is always there.
    if (pressed) {
      Draw3dRect(p, item, dark, light);
    } else {
      Draw3dRect(p, item, light, dark);
    }
  }
}

void CImageButton::PaintIcon(QPainter& p, bool hasCaption, const QRect& item, QRect& caption,
                             bool pressed, bool disabled) {
  const HeldIcon& icon = (pressed || m_hot || m_icons[1].pixmap.isNull()) ? m_icons[0] : m_icons[1];
  if (icon.pixmap.isNull()) return;
  const int w = icon.size.width();
  const int h = icon.size.height();
  QRect image = item;
  if (hasCaption) {
    image.setLeft(image.left() + m_imageOrigin.x());
    // With a 16 pixel wide icon and an origin of 3, the icon starts 3 pixels in and the caption
    // area 19.
    caption.setLeft(caption.left() + w + m_imageOrigin.x());
  } else {
    // Only the top left corner is used for drawing. In a 40 pixel wide button a 16 pixel icon
    // starts at 12; an icon wider than the button gets a negative offset and is cut on both sides.
    image.setLeft(image.left() + (image.width() - w) / 2);
  }
  // The icon is centred vertically whatever m_imageOrigin.y() is; that value only adds height in
  // sizeHint().
  image.setTop(image.top() + (image.height() - h) / 2);
  // PaintCaption() applies the same shift to the text, so icon and caption move together.
  if (pressed) image.translate(m_pressShift);

  if (disabled) {
    QStyleOption opt;
    opt.initFrom(this);
    p.drawPixmap(image.topLeft(), style()->generatedIconPixmap(QIcon::Disabled, icon.pixmap, &opt));
  } else {
    p.drawPixmap(image.topLeft(), icon.pixmap);
  }
}

void CImageButton::PaintCaption(QPainter& p, const QString& text, const QRect&, QRect& caption,
                                bool pressed, bool disabled) {
  if (pressed) caption.translate(m_pressShift);
  // The measuring below wraps at this width, kept to at least 1 for when the icon takes all the
  // room. Its height is practically unlimited so that no line is cut off; INT_MAX / 4 leaves
  // headroom for the rectangle sums.
  const QRect area = caption;
  // Measure the wrapped text block, then centre it in the area.
  const QRect block =
      p.fontMetrics().boundingRect(QRect(0, 0, std::max(area.width(), 1), INT_MAX / 4),
                                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
  // An 18 pixel block in a 30 pixel area starts 6 down. A block taller than the area gives a
  // negative offset and sticks out at the top and bottom alike.
  const int dy = (area.height() - block.height()) / 2;
  // Lines are centred across the area, which is the same as centring the block and
  // centring each line in it.
  QRect out(area.left(), area.top() + dy, area.width(), block.height());
  // Hands the bounds of the text block back to the caller; the drawing below uses the full-width
  // rectangle instead.
  caption = QRect(area.left() + (area.width() - block.width()) / 2, area.top() + dy, block.width(),
                  block.height());

  if (disabled) {
    // The light copy, one pixel down and to the right, must come first: the dark text then covers
    // it and leaves only an engraved rim.
    p.setPen(palette().color(QPalette::Light));
    p.drawText(out.translated(1, 1), kCaptionFlags, text);
    p.setPen(palette().color(QPalette::Dark));
    p.drawText(out, kCaptionFlags, text);
    return;
  }
  QColor color;
  if (m_hot || pressed) {
    color = m_colors[ColorHotText];
  } else if (hasFocus()) {
    color = m_colors[ColorFocusText];
  } else {
    color = m_colors[ColorIdleText];
  }
  p.setPen(color);
  p.drawText(out, kCaptionFlags, text);
}

// ---- hover, focus and state changes ----

void CImageButton::EndHover() {
  // Many events call this, often several for one departure, so it repaints only when the button
  // really was hot.
  if (m_flat && m_hot) {
    m_hot = false;
    update();
  }
}

void CImageButton::mouseMoveEvent(QMouseEvent* e) {
  QPushButton::mouseMoveEvent(e);
  // The tip belongs to m_tipRect, which need not be the whole button, so it can go while the
  // pointer is still on the button.
  if (m_tip && m_tip->isVisible() && !m_tipRect.contains(e->position().toPoint())) HideTip();
  TrackHover(e->globalPosition().toPoint(), e->buttons());
}

void CImageButton::TrackHover(const QPoint& global, Qt::MouseButtons buttons) {
  // Asks which widget is really under the pointer. During a press the button keeps receiving moves
  // from outside itself, and another widget may lie on top of it; both count as having left.
  QWidget* under = QApplication::widgetAt(global);
  // Dragging onto the button with the left button held does not make it hot.
  if ((buttons & Qt::LeftButton) && !m_hot) return;
  if (!m_flat) return;
  // activeWindow() is null when no window of this application is active; by default hovering works
  // even then.
  const bool activeOk = m_trackWhenInactive || QApplication::activeWindow() != nullptr;
  if (under == this && activeOk) {
    if (!m_hot) {
      m_hot = true;
      update();
    }
  } else {
    EndHover();
  }
}

void CImageButton::mousePressEvent(QMouseEvent* e) {
  HideTip();
  QPushButton::mousePressEvent(e);
}

void CImageButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click is a press like the first, so it clicks again.
  mousePressEvent(e);
}

void CImageButton::focusOutEvent(QFocusEvent* e) {
  QPushButton::focusOutEvent(e);
  // Losing the focus while already disabled means that the disabling took it. The EnabledChange
  // that follows reads this flag in changeEvent().
  if (!isEnabled()) m_lostFocusByDisable = true;
  EndHover();
}

void CImageButton::changeEvent(QEvent* e) {
  QPushButton::changeEvent(e);
  switch (e->type()) {
    case QEvent::EnabledChange:
      if (!isEnabled()) {
        // Qt has already passed the focus on to the next tab item when there is one;
        // with none, the parent takes it rather than leaving the window without focus.
        if (m_lostFocusByDisable && window()->focusWidget() == nullptr && parentWidget()) {
          parentWidget()->setFocus(Qt::TabFocusReason);
        }
        HideTip();
        EndHover();
      }
      // Cleared on enabling as well as disabling, so one focus loss is acted on at most once.
      m_lostFocusByDisable = false;
      break;
    case QEvent::PaletteChange:
      ResetColors();
      update();
      break;
    default:
      break;
  }
}

bool CImageButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ToolTip: {
      EnsureTip();
      auto* help = static_cast<QHelpEvent*>(e);
      // A text must have been set, the tip must be switched on and the pointer must be inside the
      // tip's rectangle; otherwise a tip still showing is taken down.
      if (m_tipActive && m_tipHasTool && m_tipRect.contains(help->pos())) {
        ShowTip(help->globalPos());
      } else {
        HideTip();
      }
      // Handled either way, so the base class does not show the widget's ordinary toolTip() text
      // as well.
      return true;
    }
    case QEvent::Enter: {
      // X11 may announce the pointer's arrival with no move after it; arriving is a move.
      const bool handled = QPushButton::event(e);
      TrackHover(static_cast<QEnterEvent*>(e)->globalPosition().toPoint(),
                 QApplication::mouseButtons());
      return handled;
    }
    case QEvent::Leave: {
      const bool handled = QPushButton::event(e);
      HideTip();
      EndHover();
      return handled;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
      // Only prepares the label; the event then goes on to the base class, which calls the mouse
      // handlers above.
      EnsureTip();
      break;
    case QEvent::WindowDeactivate: {
      // Children of a window learn of its deactivation through this event.
      const bool handled = QPushButton::event(e);
      EndHover();
      return handled;
    }
    case QEvent::ApplicationPaletteChange: {
      const bool handled = QPushButton::event(e);
      ResetColors();
      update();
      return handled;
    }
    default:
      break;
  }
  return QPushButton::event(e);
}

// ---- tooltip ----

void CImageButton::EnsureTip() {
  if (m_tip) return;
  // The label has no parent because it is a window of its own; m_tip alone owns it.
  m_tip = std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
  // Plain text shows markup in a tip literally.
  m_tip->setTextFormat(Qt::PlainText);
  m_tip->setWordWrap(true);
  m_tip->setMargin(3);
  m_tip->setForegroundRole(QPalette::ToolTipText);
  m_tip->setBackgroundRole(QPalette::ToolTipBase);
  m_tip->setPalette(QPalette(QApplication::palette()));
  m_tip->setAutoFillBackground(true);
  m_tip->setFrameStyle(QFrame::Box | QFrame::Plain);
  // A new tip stays off until EnableTip(), which SetTipText() calls last, turns it on.
  m_tipActive = false;
}

void CImageButton::ShowTip(const QPoint& globalPos) {
  EnsureTip();
  m_tip->setText(m_tipText);
  // Margin and frame on both sides: with a margin of 3 and a 1 pixel frame this is 8, so text
  // wraps at 392 to keep the whole tip within 400.
  const int chrome = 2 * (m_tip->margin() + m_tip->frameWidth());
  const QRect natural = m_tip->fontMetrics().boundingRect(
      QRect(0, 0, kTipMaxWidth - chrome, INT_MAX / 4), Qt::TextWordWrap, m_tipText);
  const int w = std::min(natural.width() + chrome + 1, kTipMaxWidth);
  m_tip->setFixedWidth(w);
  // The height of wrapped text depends on the width, so the width has to be fixed first.
  m_tip->setFixedHeight(m_tip->heightForWidth(w));
  QPoint at = globalPos + QPoint(2, 20);
  if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect avail = screen->availableGeometry();
    at.setX(std::min(at.x(), avail.right() - w));
    // Too low on the screen, the tip flips above the pointer. With the pointer at y 1000, a 22
    // pixel tip and a bottom of 1039, 1020 + 22 is too far, so it goes to 974.
    if (at.y() + m_tip->height() > avail.bottom()) at.setY(globalPos.y() - m_tip->height() - 4);
  }
  m_tip->move(at);
  m_tip->show();
  m_tip->raise();
}

void CImageButton::HideTip() {
  if (m_tip) m_tip->hide();
}

void CImageButton::SetTipText(const QString& text, bool activate) {
  // Only null is ignored; a text that is empty but not null replaces the old one.
  if (text.isNull()) return;
  EnsureTip();
  if (!m_tipHasTool) {
    m_tipHasTool = true;
    m_tipRect = rect();
  }
  m_tipText = text;
  // ShowTip() sets the text itself, so only a tip already on the screen needs it here.
  if (m_tip->isVisible()) m_tip->setText(text);
  EnableTip(activate);
}

void CImageButton::EnableTip(bool activate) {
  if (!m_tipHasTool) return;
  m_tipActive = activate;
  if (!activate) HideTip();
}

}  // namespace vimora
