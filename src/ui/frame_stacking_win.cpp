// On Windows the strips and the status bar are windows owned by the toolbar: the system
// keeps them over their owner, and moves them with it. Among the toolbar's owned windows,
// though, the order is whichever was last shown or raised, and our dialogs are owned by
// the toolbar too: a part shown or moved after the preview would stand over it. So the
// parts are put back directly over the toolbar whenever one of our windows changes its
// place in the z-order.
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "ui/frame_stacking.h"

namespace vimora {

struct FrameStacking::Impl : QAbstractNativeEventFilter {
  QWidget* toolbar = nullptr;
  std::vector<QWidget*> parts;
  QTimer check;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "windows_generic_MSG") return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_WINDOWPOSCHANGED) return false;
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(msg->lParam);
    // Looked at once the change has been handed out; every window of ours is in this
    // thread, so this sees each one's moves in the z-order.
    if (pos && !(pos->flags & SWP_NOZORDER) && !check.isActive()) check.start();
    return false;
  }

  void Restack() {
    if (!toolbar->testAttribute(Qt::WA_WState_Created)) return;
    const HWND owner = reinterpret_cast<HWND>(toolbar->winId());
    std::vector<HWND> ids;
    for (QWidget* part : parts)
      if (part->testAttribute(Qt::WA_WState_Created) && part->isVisible())
        ids.push_back(reinterpret_cast<HWND>(part->winId()));
    if (ids.empty()) return;
    // In place when the windows right above the toolbar are the parts, in any order.
    bool inPlace = true;
    HWND h = owner;
    for (size_t k = 0; inPlace && k < ids.size(); ++k) {
      h = GetWindow(h, GW_HWNDPREV);
      inPlace = h && std::find(ids.begin(), ids.end(), h) != ids.end();
    }
    if (inPlace) return;
    // Each goes directly over the toolbar, under whatever stood there (a dialog of ours).
    for (HWND id : ids) {
      const HWND above = GetWindow(owner, GW_HWNDPREV);
      if (above == id) continue;
      SetWindowPos(id, above ? above : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
  }
};

FrameStacking::FrameStacking(QWidget* toolbar, std::vector<QWidget*> parts)
    : impl_(std::make_unique<Impl>()) {
  impl_->toolbar = toolbar;
  impl_->parts = std::move(parts);
  impl_->check.setSingleShot(true);
  impl_->check.setInterval(0);
  connect(&impl_->check, &QTimer::timeout, this, [this] { impl_->Restack(); });
  QCoreApplication::instance()->installNativeEventFilter(impl_.get());
}

FrameStacking::~FrameStacking() {
  QCoreApplication::instance()->removeNativeEventFilter(impl_.get());
}

void FrameStacking::Restack() {
  impl_->Restack();
}

bool FrameStacking::Hides(const QWidget*) const {
  return false;
}

void FrameStacking::SetCoverChanged(std::function<void()>) {}

}  // namespace vimora
