#include "ui/strip_dialogs.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "ui/frame_owner.h"

namespace vimora {

namespace {
const QColor kFrameBlue(65, 111, 181);
const QColor kMark(255, 215, 0);
constexpr int kMarkLength = 20;
}  // namespace

void SetUpFramePart(QWidget* part) {
  // The window manager never sees these windows: each one's rules would move them (push
  // them back on screen, one by one) or resize them (sway makes a floating window at least
  // 75 x 50 and centres it), and the hole between them is what gets recorded. The toolbar
  // hides and shows them with itself, and keeps them directly over itself in the
  // stacking order (FrameStacking).
  part->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                       Qt::BypassWindowManagerHint);
  part->setAttribute(Qt::WA_ShowWithoutActivating);
  part->setFocusPolicy(Qt::NoFocus);
  part->setMouseTracking(true);
}

QFont CellHeightFont(const QStringList& families, int cellPixels, QFont::Weight weight) {
  QFont font;
  font.setFamilies(families);
  font.setWeight(weight);
  font.setPixelSize(cellPixels);
  const int line = QFontMetrics(font).height();
  if (line > cellPixels)
    font.setPixelSize(std::max(1, qRound(cellPixels * double(cellPixels) / line)));
  return font;
}

CStripDialog::CStripDialog(QWidget* parent, FrameOwner* owner, Side side)
    : QWidget(parent), m_owner(owner), m_side(side) {
  SetUpFramePart(this);
  setCursor(Qt::SizeHorCursor);
}

CStripDialog::~CStripDialog() = default;

void CStripDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kFrameBlue);
  const CaptureWorkflow& flow = m_owner->Workflow();
  if (flow.m_bBlink && flow.m_nState == Recording) {
    p.fillRect(0, 0, width(), kMarkLength, kMark);
    p.fillRect(0, height() - kMarkLength, width(), kMarkLength, kMark);
  }
}

bool SwallowDialogKeys(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      e->accept();
      return true;
    default:
      return false;
  }
}

void CStripDialog::keyPressEvent(QKeyEvent* e) {
  if (!SwallowDialogKeys(e)) QWidget::keyPressEvent(e);
}

void CStripDialog::mousePressEvent(QMouseEvent* e) {
  // Qt keeps delivering the moves to this window while the button is held, which is
  // the mouse capture a drag needs.
  setCursor(Qt::SizeHorCursor);
  e->accept();
}

void CStripDialog::mouseMoveEvent(QMouseEvent* e) {
  setCursor(Qt::SizeHorCursor);
  if (!(e->buttons() & Qt::LeftButton)) return;
  const auto step = frame::StripStep(m_side == LeftSide ? frame::Side::Left : frame::Side::Right,
                                     m_owner->ToolbarRect(), m_owner->CaptureRectLogical().height(),
                                     e->globalPosition().toPoint());
  if (step) m_owner->ApplyStep(*step);
}

void CStripDialog::mouseReleaseEvent(QMouseEvent*) {
  setCursor(Qt::ArrowCursor);
}

void CStripDialog::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  m_owner->KeepPartInPlace(this);
}

void CStripDialog::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  m_owner->KeepPartInPlace(this);
}

}  // namespace vimora
