#pragma once

#include <QAbstractButton>
#include <QPixmap>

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

  // Implementation details (painting, hover tracking) are the widget's own.
 protected:
  bool m_alternate = false;
  bool m_hot = false;
  bool m_mouseDown = false;
};

}  // namespace vimora
