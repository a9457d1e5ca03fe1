#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPushButton;

namespace vimora {

class CLinkLabel;

// The program's version as the build knows it.
struct VersionInfo {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  unsigned tweak = 0;
  QString legal;  // empty when the build has no legal line
};

// The modal About box: banner, application icon, title and version, legal line, the
// custom line and web link from the application profile, and the support mail link.
// Everything is read when the box is built; it changes nothing.
class CAboutBox : public QDialog {
  Q_OBJECT
 public:
  // Shows the version of this build.
  explicit CAboutBox(QWidget* parent = nullptr);
  // Shows the given version; no version means the failure texts.
  CAboutBox(const std::optional<VersionInfo>& version, QWidget* parent = nullptr);
  ~CAboutBox() override;

  // The version this program was built as.
  static std::optional<VersionInfo> BuildVersion();
  // "Vimora Version a.b.c.d" and the legal line, or the failure texts for what is missing.
  static void ReadVersionStrings(const std::optional<VersionInfo>& source, QString& version,
                                 QString& legal);

  // The application profile: "vimora.ini" in the configuration folder (APPDATA where
  // set, else XDG_CONFIG_HOME, else ~/.config). Empty when no folder is known.
  static QString ProfilePath();
  // A value of an INI file, or def when the file, section or key is missing. Section and
  // key names match regardless of case; the value is trimmed and loses enclosing quotes.
  // why (when given) says why a file that is there was not read (a FIFO, a folder).
  static QString ReadProfileString(const QString& path, const QString& section, const QString& key,
                                   const QString& def = QString(), QString* why = nullptr);

  // Gives a link label its text and target, pure blue in every state and no tooltip.
  static void SetupLink(CLinkLabel& link, const QString& text, const QString& target);

  QLabel* Banner() const { return m_banner; }
  QLabel* VersionLabel() const { return m_version; }
  QLabel* LegalLabel() const { return m_legal; }
  QLabel* CustomInfoLabel() const { return m_customInfo; }
  CLinkLabel* WebLink() const { return m_webLink; }
  CLinkLabel* MailLink() const { return m_mailLink; }
  QPushButton* OkButton() const { return m_ok; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void BuildControls();
  void OnInitDialog();
  void ResizeBanner();

  std::optional<VersionInfo> m_versionSource;
  bool m_shownOnce = false;
  // Children of the dialog, which owns and deletes them.
  QLabel* m_banner = nullptr;
  QLabel* m_icon = nullptr;
  QLabel* m_version = nullptr;
  QLabel* m_legal = nullptr;
  QLabel* m_customInfo = nullptr;
  CLinkLabel* m_webLink = nullptr;
  CLinkLabel* m_mailLink = nullptr;
  QPushButton* m_ok = nullptr;
};

}  // namespace vimora
