/*
 * Turns the key text of the settings into one chord, takes it through the platform's part and
 * sends each press to the toolbar's Start/Stop. AttachStartStopKey connects Pressed first and then
 * calls Set, whose result decides whether the user is told. A press reaches OnCapture only through
 * PressStartStop, which checks the toolbar's state at that moment. The toolbar's finished signal
 * and the destructor both end in Release.
 */
#include "ui/start_stop_key.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "settings/capture_app.h"
#include "ui/toolbar_texts.h"

namespace vimora {

namespace {

bool IsModifier(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
      return true;
    default:
      return false;
  }
}

}  // namespace

QKeySequence StartStopKeySequence(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  const QKeySequence key = QKeySequence::fromString(text.trimmed(), QKeySequence::PortableText);
  // One chord of one real key: a sequence of several presses cannot be grabbed.
  if (key.count() == 1 && key[0].key() != Qt::Key_unknown && key[0].key() != 0 &&
      !IsModifier(key[0].key()))
    return key;
  // Reached for unusable text: "Ctrl+K, Ctrl+C" parses to a count of 2, so the default chord is
  // returned instead.
  return QKeySequence::fromString(QString::fromLatin1(CCaptureApp::kDefaultStartStopKey),
                                  QKeySequence::PortableText);
}

StartStopKey::StartStopKey(QObject* parent)
    : QObject(parent), platform_(MakeStartStopKeyPlatform(this)) {}

StartStopKey::~StartStopKey() {
  Release();
}

StartStopKey::Grab StartStopKey::Set(const QKeySequence& key) {
  // Without a platform part an empty key still reports kOff, since nothing was asked for.
  if (!platform_) return key.isEmpty() ? Grab::kOff : Grab::kUnavailable;
  return platform_->Set(key);
}

void StartStopKey::Release() {
  if (platform_) platform_->Release();
}

void PressStartStop(StartStopTarget* target) {
  if (!target) return;
  QDialog* dlg = target->TargetDialog();
  if (!dlg->isVisible()) return;
  QWidget* modal = QApplication::activeModalWidget();
  // The toolbar may itself be the active modal window; only another modal window blocks the press.
  if (modal && modal != dlg) return;
  target->OnCapture();
}

std::unique_ptr<StartStopKey> AttachStartStopKey(StartStopTarget* target) {
  QDialog* dlg = target->TargetDialog();
  auto key = std::make_unique<StartStopKey>();
  // With dlg as context, the connection ends when the dialog is destroyed, so the captured target
  // is not called after that.
  QObject::connect(key.get(), &StartStopKey::Pressed, dlg, [target] { PressStartStop(target); });
  QObject::connect(dlg, &QDialog::finished, key.get(), &StartStopKey::Release);
  const QString text = theApp().m_strStartStopKey;
  const StartStopKey::Grab grab = key->Set(StartStopKeySequence(text));
  // kOff and kUnavailable stay silent; only these two results concern the chosen key itself.
  if (grab == StartStopKey::Grab::kTaken || grab == StartStopKey::Grab::kNoSuchKey) {
    const QString message =
        texts::StartStopKeyMessage(StartStopKeySequence(text).toString(QKeySequence::NativeText),
                                   grab == StartStopKey::Grab::kTaken);
    // Once the toolbar is up, as the toolbar's own messages are.
    QMetaObject::invokeMethod(
        dlg,
        [dlg = QPointer<QDialog>(dlg), message] {
          if (!dlg) return;
          QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vimora"), message, QMessageBox::Ok,
                          dlg);
          box.exec();
        },
        Qt::QueuedConnection);
  }
  return key;
}

}  // namespace vimora
