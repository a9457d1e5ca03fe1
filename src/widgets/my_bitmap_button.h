#pragma once

#include <QAbstractButton>
#include <QPixmap>

class QEnterEvent;
class QFocusEvent;
class QMouseEvent;
class QPaintEvent;

namespace vimora {

// A button drawn entirely from state images (caption included): normal, hover,
// alternate, alternate-hover, disabled and pressed. It takes the size of its normal
// image. The alternate state is the owner's (the toolbar turns Start into Stop with it).
class CMyBitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CMyBitmapButton(QWidget* parent = nullptr);
  ~CMyBitmapButton() override;

  // Image resource numbers (see resources.h); 0 for any but the first leaves that state
  // without an image. False when the normal image or any requested image did not load.
  bool LoadStateBitmaps(int normal, int hover, int alternate, int disabled, int alternateHover,
                        int pressed);
  void SetAlternate(bool on);
  bool IsAlternate() const { return m_alternate; }
  bool IsHot() const { return m_hot; }
  bool IsMouseDown() const { return m_mouseDown; }

  // The normal image's size once loaded.
  QSize sizeHint() const override;

  // Implementation details (painting, hover tracking) are the widget's own.
 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool event(QEvent* event) override;

  bool m_alternate = false;
  bool m_hot = false;
  bool m_mouseDown = false;

 private:
  void TrackHover(QPoint globalPos, Qt::MouseButtons buttons);
  void EndHover();
  const QPixmap& CurrentImage() const;

  QPixmap m_normalImage;
  QPixmap m_disabledImage;
  QPixmap m_alternateImage;
  QPixmap m_hoverImage;
  QPixmap m_alternateHoverImage;
  QPixmap m_pressedImage;
};

}  // namespace vimora
