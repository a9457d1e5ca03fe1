#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace vimora {

// A text label that works as a hyperlink: link colour, hover colour and underline while
// the pointer is over it, a hand cursor, a tooltip with its target, and a click that
// opens the target with the desktop's default program. When that fails the user hears
// a beep and reads why in a message box.
class CLinkLabel : public QLabel {
  Q_OBJECT
 public:
  enum UnderlineMode : int {
    UnderlineOnHover = -1,
    UnderlineNever = 0,
    UnderlineAlways = 1,
  };

  // Opens a target and answers like the Windows shell does: above 32 is success, 32 and
  // below are the error codes that ShowOpenError explains.
  using Opener = std::function<int(const QString& target)>;
  // Result codes of the default opener.
  static constexpr int kOpenSucceeded = 33;
  static constexpr int kOpenNoAssociation = 31;

  // The label sets itself up with its text at construction: without a target it opens
  // its own text, and an empty text shows the target. Alignment is left and top, as for
  // a plain static text; Qt::AlignVCenter asks for vertical centring when fitting.
  explicit CLinkLabel(QWidget* parent = nullptr);
  explicit CLinkLabel(const QString& text, QWidget* parent = nullptr);
  CLinkLabel(const QString& text, const QString& target, QWidget* parent = nullptr);
  ~CLinkLabel() override;

  // A colour given the Windows way, 0x00BBGGRR.
  static QColor ColorFromRef(std::uint32_t colorref);

  void SetTarget(const QString& target);
  // An invalid hover colour means the palette's highlight colour.
  void SetLinkColors(const QColor& link, const QColor& visited, const QColor& hover = QColor());
  void SetVisited(bool visited);
  // No cursor given means the system's hand cursor.
  void SetHandCursor(const std::optional<QCursor>& cursor);
  void SetUnderlineMode(int mode);
  void SetFitToText(bool fit);
  void EnableTip(bool enable);
  // Resizes the label to its text plus its frame, keeping the edge its alignment names
  // (left, right or centre; top, or the middle with Qt::AlignVCenter).
  void FitToText();
  void LoadHandCursor();

  // Opens target through the opener and returns its result code.
  int OpenTarget(const QString& target);
  // The warning box "Unable to open hyperlink:" with the reason for code (modal).
  void ShowOpenError(int code);
  // The full text of that message box for a result code.
  static QString OpenErrorMessage(int code);

  // Replaces the way targets are opened (the default uses QDesktopServices).
  void SetOpener(Opener opener);
  static Opener DefaultOpener();

  QString GetTarget() const { return m_target; }
  QColor GetLinkColor() const { return m_linkColor; }
  QColor GetVisitedColor() const { return m_visitedColor; }
  QColor GetHoverColor() const { return m_hoverColor; }
  bool GetVisited() const { return m_visited; }
  std::optional<QCursor> GetHandCursor() const { return m_cursor; }
  int GetUnderlineMode() const { return m_underlineMode; }
  bool GetFitToText() const { return m_fitToText; }

  bool IsHovering() const { return m_hovering; }
  bool IsTipEnabled() const { return m_tipEnabled; }
  // The colour the text is drawn in right now.
  QColor CurrentTextColor() const;

 signals:
  // After a click was handled; result is the opener's code.
  void LinkClicked(int result);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

  // Opens the target as a click does.
  void OnLinkClicked();

 private:
  void Setup();
  void OnHoverTimer();
  void HideOwnTip();

  QColor m_linkColor{0, 0, 238};
  QColor m_visitedColor{85, 26, 139};
  QColor m_hoverColor{255, 0, 0};
  bool m_hovering = false;
  bool m_visited = false;
  int m_underlineMode = UnderlineOnHover;
  bool m_fitToText = true;
  QString m_target;
  QFont m_underlineFont;
  QFont m_normalFont;
  std::optional<QCursor> m_cursor;
  bool m_tipEnabled = true;
  QTimer m_hoverTimer;  // watches for the pointer leaving, every 100 ms
  Opener m_opener;
};

}  // namespace vimora
