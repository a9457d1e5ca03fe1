/*
 * Paints the strip below the capture area and turns left-button drags on its edges into resize
 * steps for the frame. Painting keeps no copy of the recording state: it asks the owner for the
 * workflow and rectangle each time, so a change shows only after an update. A press picks one edge
 * or corner and sets its flag, moves turn that flag and the pointer position into a step that the
 * owner applies, and a release clears it.
 */
#include "ui/bottom_dialog.h"

#include <QFont>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "settings/capture_app.h"
#include "ui/frame_owner.h"
#include "ui/strip_dialogs.h"

namespace vimora {

namespace {

using frame::BottomBand;

// The toolbar's gradient upside down, so the dark edge of both strips faces the capture area.
const QColor kTop(65, 111, 181);
const QColor kBottom(78, 161, 220);
const QColor kMark(255, 215, 0);
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);

QFont ArialBold(int pixels) {
  return CellHeightFont({QStringLiteral("Arial")}, pixels, QFont::ExtraBold);
}

// One line, vertically centred, left-aligned, clipped to its rectangle.
void DrawLine(QPainter& p, const QRect& r, const QString& text) {
  p.save();
  p.setClipRect(r);
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  p.restore();
}

// Rectangle from left, top, right, bottom edges (right and bottom exclusive).
QRect Edges(int l, int t, int r, int b) {
  return QRect(l, t, r - l, b - t);
}

// The diagonal follows the corner: bottom left pulls along "/", bottom right along "\".
Qt::CursorShape BandCursor(BottomBand band) {
  switch (band) {
    case BottomBand::BottomLeft:
      return Qt::SizeBDiagCursor;
    case BottomBand::BottomRight:
      return Qt::SizeFDiagCursor;
    case BottomBand::Left:
    case BottomBand::Right:
      return Qt::SizeHorCursor;
    case BottomBand::Bottom:
      return Qt::SizeVerCursor;
    case BottomBand::None:
      break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

// The owner is kept as a plain pointer and used in painting, drags and geometry events, so it must
// outlive this widget.
CBottomDialog::CBottomDialog(QWidget* parent, FrameOwner* owner) : QWidget(parent), m_owner(owner) {
  SetUpFramePart(this);
}

CBottomDialog::~CBottomDialog() = default;

void CBottomDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  QLinearGradient gradient(0, 0, 0, frame::kBottomHeight);
  gradient.setColorAt(0, kTop);
  gradient.setColorAt(1, kBottom);
  p.fillRect(rect(), gradient);

  const CaptureWorkflow& flow = m_owner->Workflow();
  // These marks touch the top edge and the toolbar's touch its bottom edge, so together they flag
  // the four corners of the capture area.
  if (flow.m_bBlink && flow.m_nState == Recording) {
    p.fillRect(0, 0, 25, 5, kMark);
    p.fillRect(w - 25, 0, 25, 5, kMark);
  }
  switch (flow.m_nState) {
    case Generating:
      DrawProgress(p, w);
      break;
    case Idle:
      DrawCoordinates(p, w);
      break;
    case Recording:
      DrawFrameCount(p, true);
      break;
    case Stopped:
      DrawCoordinates(p, w);
      // At a width of 200 the coordinates start at x = 80, where the frame count on the left would
      // run into them; a bar that narrow shows the coordinates alone.
      if (w > 200) DrawFrameCount(p, false);
      break;
  }
}

void CBottomDialog::DrawCoordinates(QPainter& p, int w) {
  const CaptureRegion rc = m_owner->CaptureRectPhysical();
  p.setFont(ArialBold(12));
  p.setPen(kWhite);
  // The two rectangles overlap, but the text is centred in each, at about y = 12 and y = 32, so
  // the lines stay apart.
  DrawLine(p, Edges(w - 120, 0, w, 25),
           QString::asprintf("(%d,%d) - (%d,%d)", rc.left, rc.top, rc.right, rc.bottom));
  DrawLine(p, Edges(w - 120, 20, w, 45),
           QString::asprintf("Width=%d,Height=%d", rc.Width(), rc.Height()));
}

void CBottomDialog::DrawProgress(QPainter& p, int w) {
  p.setFont(ArialBold(15));
  p.setPen(kYellow);
  // The toolbar sets the percentage to 0 when it posts a new build, so the last build's figure
  // does not linger.
  DrawLine(p, Edges(5, 0, w + 5, frame::kBottomHeight),
           QString::asprintf("Creating: %d%%", m_nPercent));
}

void CBottomDialog::DrawFrameCount(QPainter& p, bool highlight) {
  const int frames = m_owner->Workflow().m_nFrames;
  p.setFont(ArialBold(12));
  p.setPen(highlight ? kYellow : kWhite);
  DrawLine(p, Edges(5, 0, 90, 25), QString::asprintf("%d frames", frames));
  p.setPen(kWhite);
  // The time is worked out from the count and the current rate setting, not measured: 45 frames at
  // a rate of 10 show "4.5 secs". The cast keeps the fraction.
  const double secs = static_cast<double>(frames) / theApp().m_nCaptureRate;
  DrawLine(p, Edges(5, 20, 80, 40), QString::asprintf("%.1f secs ", secs));
}

void CBottomDialog::keyPressEvent(QKeyEvent* e) {
  if (!SwallowDialogKeys(e)) QWidget::keyPressEvent(e);
}

void CBottomDialog::ClearFlags() {
  m_bSizeLeft = m_bSizeRight = m_bSizeBottom = m_bSizeBottomLeft = m_bSizeBottomRight = false;
}

void CBottomDialog::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const BottomBand band = frame::HitBottom(e->position().toPoint(), width(), height());
  // Outside the bands the status bar does nothing: it cannot move the frame.
  if (band == BottomBand::None) return;
  // At most one flag may be set, because the move handler takes the first it finds.
  ClearFlags();
  setCursor(BandCursor(band));
  switch (band) {
    case BottomBand::BottomLeft:
      m_bSizeBottomLeft = true;
      break;
    case BottomBand::BottomRight:
      m_bSizeBottomRight = true;
      break;
    case BottomBand::Left:
      m_bSizeLeft = true;
      break;
    case BottomBand::Right:
      m_bSizeRight = true;
      break;
    case BottomBand::Bottom:
      m_bSizeBottom = true;
      break;
    case BottomBand::None:
      break;
  }
}

void CBottomDialog::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) {
    const BottomBand band = frame::HitBottom(e->position().toPoint(), width(), height());
    // Elsewhere the ordinary arrow: Qt keeps a cursor until it is changed.
    setCursor(BandCursor(band));
    return;
  }
  BottomBand band;
  // The band chosen at the press holds for the whole drag; a new hit test would lose it once the
  // pointer leaves the narrow edge.
  if (m_bSizeBottomLeft) {
    band = BottomBand::BottomLeft;
  } else if (m_bSizeBottomRight) {
    band = BottomBand::BottomRight;
  } else if (m_bSizeLeft) {
    band = BottomBand::Left;
  } else if (m_bSizeRight) {
    band = BottomBand::Right;
  } else if (m_bSizeBottom) {
    band = BottomBand::Bottom;
  } else {
    return;
  }
  // The pointer is passed in screen coordinates because the bar itself moves and resizes during
  // the drag, which would shift local ones. An empty result leaves the frame as it is.
  const auto step =
      frame::BottomStep(band, m_owner->ToolbarRect(), m_owner->CaptureRectLogical().height(),
                        e->globalPosition().toPoint());
  if (step) m_owner->ApplyStep(*step);
}

void CBottomDialog::mouseReleaseEvent(QMouseEvent*) {
  // Any button's release ends the drag; later moves with the left button still down find no flag
  // and do nothing.
  ClearFlags();
  setCursor(Qt::ArrowCursor);
}

void CBottomDialog::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The right-hand mark and the coordinates are placed from the width, so the whole bar is
  // redrawn.
  update();
  m_owner->KeepPartInPlace(this);
}

void CBottomDialog::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  update();
  m_owner->KeepPartInPlace(this);
}

}  // namespace vimora
