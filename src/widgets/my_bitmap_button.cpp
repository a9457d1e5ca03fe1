#include "widgets/my_bitmap_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "widgets/resources.h"

namespace vimora {

CMyBitmapButton::CMyBitmapButton(QWidget* parent) : QAbstractButton(parent) {
  // Hover is followed from plain mouse moves, which Qt only delivers with tracking on.
  setMouseTracking(true);
}

CMyBitmapButton::~CMyBitmapButton() = default;

bool CMyBitmapButton::LoadStateBitmaps(int normal, int hover, int alternate, int disabled,
                                       int alternateHover, int pressed) {
  m_normalImage = QPixmap();
  m_disabledImage = QPixmap();
  m_alternateImage = QPixmap();
  m_hoverImage = QPixmap();
  m_alternateHoverImage = QPixmap();
  m_pressedImage = QPixmap();
  // The old images are gone; what is on screen must not outlive them.
  update();

  m_normalImage = res::Pixmap(normal);
  if (m_normalImage.isNull()) return false;  // keeps its current size

  bool allLoaded = true;
  const auto load = [&allLoaded](QPixmap& slot, int id) {
    if (id == 0) return;
    slot = res::Pixmap(id);
    if (slot.isNull()) allLoaded = false;
  };
  load(m_hoverImage, hover);
  load(m_alternateImage, alternate);
  load(m_disabledImage, disabled);
  load(m_alternateHoverImage, alternateHover);
  load(m_pressedImage, pressed);

  setFixedSize(m_normalImage.deviceIndependentSize().toSize());
  return allLoaded;
}

void CMyBitmapButton::SetAlternate(bool on) {
  m_alternate = on;
  update();
}

QSize CMyBitmapButton::sizeHint() const {
  if (m_normalImage.isNull()) return QAbstractButton::sizeHint();
  return m_normalImage.deviceIndependentSize().toSize();
}

const QPixmap& CMyBitmapButton::CurrentImage() const {
  if (!isEnabled() && !m_disabledImage.isNull()) return m_disabledImage;
  if (m_mouseDown && !m_pressedImage.isNull()) return m_pressedImage;
  if (m_alternate && !m_alternateImage.isNull()) {
    if (m_hot && !m_alternateHoverImage.isNull()) return m_alternateHoverImage;
    return m_alternateImage;
  }
  if (m_hot && !m_hoverImage.isNull()) return m_hoverImage;
  return m_normalImage;
}

void CMyBitmapButton::paintEvent(QPaintEvent* /*event*/) {
  // The image is the whole look: no caption, edge or focus mark is drawn over it.
  const QPixmap& image = CurrentImage();
  if (image.isNull()) return;
  QPainter painter(this);
  // Copied one to one at its logical size, never stretched to the widget.
  painter.drawPixmap(QPoint(0, 0), image);
}

void CMyBitmapButton::mouseMoveEvent(QMouseEvent* event) {
  QAbstractButton::mouseMoveEvent(event);
  TrackHover(event->globalPosition().toPoint(), event->buttons());
}

void CMyBitmapButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // Qt drops a move that lands where the pointer was last seen, so re-entering at the
  // point where it left brings only this event; it stands for that first move.
  TrackHover(event->globalPosition().toPoint(), QApplication::mouseButtons());
}

void CMyBitmapButton::TrackHover(QPoint globalPos, Qt::MouseButtons buttons) {
  // While the button is held, moves keep coming here even off the button, so the widget
  // really under the pointer decides, not the event's receiver.
  const QWidget* under = QApplication::widgetAt(globalPos);
  // Dragging onto the button with the button held does not light it up.
  if ((buttons & Qt::LeftButton) && !m_hot) return;
  if (under == this) {
    if (!m_hot) {
      m_hot = true;
      update();
    }
  } else {
    EndHover();
  }
}

void CMyBitmapButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_mouseDown = true;
  QAbstractButton::mousePressEvent(event);
}

void CMyBitmapButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) m_mouseDown = false;
  QAbstractButton::mouseReleaseEvent(event);
}

void CMyBitmapButton::leaveEvent(QEvent* event) {
  EndHover();
  QAbstractButton::leaveEvent(event);
}

void CMyBitmapButton::focusOutEvent(QFocusEvent* event) {
  QAbstractButton::focusOutEvent(event);
  EndHover();
}

bool CMyBitmapButton::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  // Qt hands a window's deactivation on to its children as this event.
  if (event->type() == QEvent::WindowDeactivate) EndHover();
  return handled;
}

void CMyBitmapButton::EndHover() {
  if (!m_hot) return;
  m_hot = false;
  m_mouseDown = false;
  update();
}

}  // namespace vimora
