#pragma once

#include <QPoint>
#include <QWidget>

namespace vimora {

class FrameOwner;

// The status bar: the frame's bottom edge, 40 pixels high and as wide as the toolbar.
// It shows the capture rectangle, the frames and seconds recorded or the GIF progress,
// all read at paint time from the toolbar, and carries the bottom resize handles.
class CBottomDialog : public QWidget {
  Q_OBJECT
 public:
  // parent: the toolbar, whose window the status bar belongs to.
  CBottomDialog(QWidget* parent, FrameOwner* owner);
  ~CBottomDialog() override;

  bool m_bSizeLeft = false;
  bool m_bSizeRight = false;
  bool m_bSizeBottom = false;
  bool m_bSizeBottomLeft = false;
  bool m_bSizeBottomRight = false;
  int m_nPercent = 0;  // written by the toolbar on each progress notice

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void DrawCoordinates(class QPainter& p, int w);
  void DrawProgress(class QPainter& p, int w);
  void DrawFrameCount(class QPainter& p, bool highlight);
  void ClearFlags();

  FrameOwner* m_owner;
};

}  // namespace vimora
