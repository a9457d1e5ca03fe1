#pragma once

#include <QFont>
#include <QStringList>
#include <QWidget>

namespace vimora {

class FrameOwner;

// The strips and the status bar never close themselves: Enter and Esc are swallowed.
// True when the key was one of them (the event is then accepted).
bool SwallowDialogKeys(QKeyEvent* e);

// A 5-pixel side of the capture frame. The whole strip is a handle that drags its
// side of the frame horizontally.
class CStripDialog : public QWidget {
  Q_OBJECT
 public:
  enum Side { LeftSide, RightSide };
  // parent: the toolbar, whose window the strip belongs to.
  CStripDialog(QWidget* parent, FrameOwner* owner, Side side);
  ~CStripDialog() override;

  Side GetSide() const { return m_side; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  FrameOwner* m_owner;
  Side m_side;
};

class CLeftDialog : public CStripDialog {
  Q_OBJECT
 public:
  CLeftDialog(QWidget* parent, FrameOwner* owner) : CStripDialog(parent, owner, LeftSide) {}
};

class CRightDialog : public CStripDialog {
  Q_OBJECT
 public:
  CRightDialog(QWidget* parent, FrameOwner* owner) : CStripDialog(parent, owner, RightSide) {}
};

// Window flags and attributes shared by the strips and the status bar: frameless windows
// of the toolbar, out of the window manager's hands, that never take the focus from it.
void SetUpFramePart(QWidget* part);

// A font whose line (ascent + descent) is `cellPixels` high, the way the frame's text
// sizes are given, whatever face the system substitutes for `family`.
// The first of `families` that is installed is used.
QFont CellHeightFont(const QStringList& families, int cellPixels, QFont::Weight weight);

}  // namespace vimora
