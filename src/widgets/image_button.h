#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <cstdint>
#include <memory>

class QLabel;
class QPainter;

namespace vimora {

// A flat push button that paints itself: an icon left of its caption (or centred
// without one), background and caption from six state colours, a raised edge while
// the pointer is over it and a sunken one while pressed, and an optional tooltip.
class CImageButton : public QPushButton {
  Q_OBJECT
 public:
  // Indexes of the state colours.
  enum StateColor : std::uint8_t {
    ColorHotBack = 0,    // background while hot or pressed
    ColorHotText = 1,    // caption while hot or pressed
    ColorIdleBack = 2,   // background at rest
    ColorIdleText = 3,   // caption at rest
    ColorFocusBack = 4,  // background while focused (not hot, not pressed)
    ColorFocusText = 5,  // caption while focused (not hot, not pressed)
    ColorCount = 6,
  };

  // Result codes of the setters.
  enum Result : std::uint32_t {
    ResultOk = 0,
    ResultIconUnreadable = 1,  // an icon could not be read; the button holds none
    ResultBadIndex = 3,        // colour index above 5
    ResultBadShade = 5,        // shade outside -255..255
  };

  explicit CImageButton(QWidget* parent = nullptr);
  explicit CImageButton(const QString& text, QWidget* parent = nullptr);
  ~CImageButton() override;

  // Icons by resource number (see resources.h). restingId 0 means no resting icon.
  // cx, cy of 0 keep the image's own size. Result 1 when a requested icon cannot be
  // read (then no icon is held).
  std::uint32_t LoadIcons(unsigned activeId, int restingId);
  std::uint32_t LoadIconsSized(unsigned activeId, int cx, int cy, int restingId, int cx2, int cy2);
  // Replaces the icons held. A null active icon just clears them (result 0). The
  // active icon shows while hot or pressed, the resting one (when there is one) else.
  std::uint32_t AssignIcons(const QIcon& active, const QIcon& resting = QIcon());

  // Moves all three channels of one state colour by the same amount, as far as the
  // channel nearest its limit allows.
  std::uint32_t ShiftStateColor(std::uint8_t index, short shade, bool repaint);
  QColor GetStateColor(std::uint8_t index) const;
  std::uint32_t SetStateColor(std::uint8_t index, const QColor& color, bool repaint);

  // A null text does nothing. The tip covers the button's rectangle as it is at the
  // first call; later calls only change the text.
  void SetTipText(const QString& text, bool activate);
  // Only acts once the tip has its text.
  void EnableTip(bool activate);

  bool IsHot() const { return m_hot; }
  bool IsFlat() const { return m_flat; }
  void SetFlat(bool flat);
  // Hover is tracked even while no window of the application is active.
  void SetTrackWhenInactive(bool on) { m_trackWhenInactive = on; }
  void SetHoverFrame(bool on) { m_hoverFrame = on; }
  void SetFocusInFlat(bool on) { m_focusInFlat = on; }
  QPoint ImageOrigin() const { return m_imageOrigin; }
  QPoint PressShift() const { return m_pressShift; }
  // The dialog's default button (Enter presses it); follows QPushButton::isDefault().
  bool IsDefaultButton() const { return isDefault(); }

  bool HasIcon() const { return !m_icons[0].pixmap.isNull(); }
  QSize IconSize(int which) const { return m_icons[which & 1].size; }
  bool HasTipTool() const { return m_tipHasTool; }
  bool IsTipActive() const { return m_tipActive; }
  QString TipText() const { return m_tipText; }
  QRect TipRect() const { return m_tipRect; }
  // The tip window, null until it is first needed.
  QLabel* TipWindow() const { return m_tip.get(); }

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;

  // The painting steps, in the order they run.
  virtual void PaintBackground(QPainter& p, const QRect& item);
  virtual void PaintEdge(QPainter& p, const QRect& item);
  virtual void PaintIcon(QPainter& p, bool hasCaption, const QRect& item, QRect& caption,
                         bool pressed, bool disabled);
  virtual void PaintCaption(QPainter& p, const QString& text, const QRect& item, QRect& caption,
                            bool pressed, bool disabled);

 private:
  struct HeldIcon {
    QPixmap pixmap;
    QSize size;
  };

  void ResetColors();
  void EndHover();
  void TrackHover(const QPoint& global, Qt::MouseButtons buttons);
  void EnsureTip();
  void ShowTip(const QPoint& globalPos);
  void HideTip();
  void ReleaseIcons();

  QPoint m_imageOrigin{3, 3};
  QPoint m_pressShift{1, 1};
  bool m_flat = true;
  bool m_hot = false;
  bool m_hoverFrame = true;
  bool m_focusInFlat = false;
  bool m_trackWhenInactive = true;
  bool m_lostFocusByDisable = false;
  QColor m_colors[ColorCount];
  HeldIcon m_icons[2];

  std::unique_ptr<QLabel> m_tip;
  bool m_tipHasTool = false;
  bool m_tipActive = false;
  QString m_tipText;
  QRect m_tipRect;
};

}  // namespace vimora
