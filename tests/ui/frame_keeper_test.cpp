// The frame keeper with the real strips and status bar on a real X server, but with a
// plain window for the toolbar and an owner of the test's own: the parts need nothing of
// the toolbar but what FrameOwner gives, and the keeper nothing but plain windows.
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "ui/bottom_dialog.h"
#include "ui/frame_keeper.h"
#include "ui/frame_owner.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"

namespace vimora {
namespace {

using test::Drag;
using test::WaitFor;

class KeptFrameOwner : public FrameOwner {
 public:
  QRect ToolbarRect() const override { return keeper->ToolbarRect(); }
  QRect CaptureRectLogical() const override { return keeper->CaptureRectLogical(); }
  CaptureRegion CaptureRectPhysical() const override { return physical; }
  const CaptureWorkflow& Workflow() const override { return flow; }
  void ApplyStep(const frame::Step& step) override { keeper->ApplyStep(step); }
  void KeepPartInPlace(QWidget* part) override {
    if (keeper) keeper->KeepPartInPlace(part);
  }

  FrameKeeper* keeper = nullptr;
  CaptureRegion physical{};
  CaptureWorkflow flow;
};

class FrameKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolbar_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    toolbar_->setFixedSize(kStart.size());
    toolbar_->move(kStart.topLeft());
    left_ = std::make_unique<CLeftDialog>(toolbar_.get(), &owner_);
    right_ = std::make_unique<CRightDialog>(toolbar_.get(), &owner_);
    bottom_ = std::make_unique<CBottomDialog>(toolbar_.get(), &owner_);
    keeper_ = std::make_unique<FrameKeeper>(
        toolbar_.get(), kStart, FrameKeeper::Parts{left_.get(), right_.get(), bottom_.get()},
        FrameKeeper::Hooks{[this] { ++resized_; },
                           [this](const CaptureRegion& r) {
                             owner_.physical = r;
                             ++laidOut_;
                           }});
    owner_.keeper = keeper_.get();
    toolbar_->show();
    ASSERT_TRUE(WaitFor([&] { return toolbar_->isVisible(); }));
    keeper_->LayOut(kHeight);
    ASSERT_TRUE(WaitFor([&] { return bottom_->isVisible() && left_->isVisible(); }));
  }
  void TearDown() override {
    owner_.keeper = nullptr;
    keeper_.reset();
    bottom_.reset();
    left_.reset();
    right_.reset();
    toolbar_.reset();
  }

  // Every part where the layout of the toolbar at `toolbar` and the capture height puts
  // it, and the capture rectangle reported the hole between them.
  void ExpectFrame(QRect toolbar, int captureHeight) {
    const frame::Layout want = frame::LayOut(toolbar, captureHeight);
    EXPECT_EQ(keeper_->ToolbarRect(), toolbar);
    EXPECT_EQ(left_->geometry(), want.left);
    EXPECT_EQ(right_->geometry(), want.right);
    EXPECT_EQ(bottom_->geometry(), want.bottom);
    EXPECT_EQ(keeper_->CaptureRectLogical(), want.capture);
    const QRect& c = want.capture;
    EXPECT_EQ(owner_.physical,
              (CaptureRegion{c.x(), c.y(), c.x() + c.width(), c.y() + c.height()}));
  }

  static constexpr QRect kStart{40, 30, 288, 64};
  static constexpr int kHeight = 200;
  KeptFrameOwner owner_;
  std::unique_ptr<QWidget> toolbar_;
  std::unique_ptr<CLeftDialog> left_;
  std::unique_ptr<CRightDialog> right_;
  std::unique_ptr<CBottomDialog> bottom_;
  std::unique_ptr<FrameKeeper> keeper_;
  int resized_ = 0;
  int laidOut_ = 0;
};

TEST_F(FrameKeeperTest, LaysThePartsOutAndKeepsTheCaptureHeight) {
  ExpectFrame(kStart, kHeight);
  EXPECT_GT(laidOut_, 0);
  // A move keeps the size: the toolbar's contents need no new layout.
  const QRect moved(100, 80, 288, 64);
  keeper_->MoveToolbar(moved);
  EXPECT_EQ(resized_, 0);
  keeper_->LayOut(0);
  ExpectFrame(moved, kHeight);
  EXPECT_EQ(toolbar_->geometry(), moved);
  // A step that widens the toolbar and lowers the capture.
  const QRect wider(100, 80, 320, 64);
  keeper_->ApplyStep(frame::Step{wider, 150});
  EXPECT_EQ(resized_, 1);
  EXPECT_EQ(toolbar_->size(), wider.size());
  ExpectFrame(wider, 150);
}

TEST_F(FrameKeeperTest, AStripDragResizesTheFrameThroughTheOwner) {
  // The right strip's outer edge lands at the pointer, 40 pixels right of where it was.
  const QRect strip = right_->geometry();
  const QPoint to(strip.x() + strip.width() + 40, strip.y() + 10);
  Drag(right_.get(), QPoint(2, 10), strip.topLeft(), {to});
  ExpectFrame(QRect(kStart.x(), kStart.y(), kStart.width() + 40, kStart.height()), kHeight);
}

TEST_F(FrameKeeperTest, TheToolbarMovedFromOutsideTakesTheFrameAlong) {
  // As a window manager's move would: not through the keeper, which is told afterwards.
  toolbar_->move(150, 120);
  ASSERT_TRUE(WaitFor([&] { return toolbar_->geometry().topLeft() == QPoint(150, 120); }));
  keeper_->ToolbarMovedOrResized();
  ExpectFrame(QRect(150, 120, 288, 64), kHeight);
}

TEST_F(FrameKeeperTest, AStrayPartIsPutBackAFewTimesAtMostPerLayout) {
  // Counted from a fresh layout, whatever the mapping of the parts cost.
  keeper_->LayOut(0);
  const QRect want = bottom_->geometry();
  const QRect stray = want.translated(30, 30);
  int putBack = 0;
  for (int i = 0; i < 10; ++i) {
    bottom_->setGeometry(stray);
    // Put back from the event loop, or left where it is once the corrections are spent.
    WaitFor([&] { return bottom_->geometry() == want; }, 500);
    if (bottom_->geometry() == want) ++putBack;
  }
  EXPECT_EQ(putBack, 6);
  EXPECT_EQ(bottom_->geometry(), stray);
  // A new layout puts it back and gives it its corrections again.
  keeper_->LayOut(0);
  EXPECT_EQ(bottom_->geometry(), want);
  bottom_->setGeometry(stray);
  EXPECT_TRUE(WaitFor([&] { return bottom_->geometry() == want; }));
}

TEST_F(FrameKeeperTest, AClosedFrameIsNeitherShownNorCorrected) {
  keeper_->Close();
  EXPECT_FALSE(left_->isVisible());
  EXPECT_FALSE(right_->isVisible());
  EXPECT_FALSE(bottom_->isVisible());
  // A layout would show the parts at once.
  keeper_->LayOut(0);
  keeper_->ToolbarStateChanged();
  EXPECT_FALSE(left_->isVisible());
  EXPECT_FALSE(right_->isVisible());
  EXPECT_FALSE(bottom_->isVisible());
}

TEST_F(FrameKeeperTest, MinimisingTheToolbarTakesThePartsAlong) {
  toolbar_->showMinimized();
  ASSERT_TRUE(WaitFor([&] { return toolbar_->isMinimized(); }));
  keeper_->ToolbarStateChanged();
  EXPECT_FALSE(left_->isVisible());
  EXPECT_FALSE(right_->isVisible());
  EXPECT_FALSE(bottom_->isVisible());
  toolbar_->showNormal();
  ASSERT_TRUE(WaitFor([&] { return !toolbar_->isMinimized(); }));
  keeper_->ToolbarStateChanged();
  ASSERT_TRUE(WaitFor([&] { return bottom_->isVisible() && left_->isVisible(); }));
  ExpectFrame(kStart, kHeight);
}

}  // namespace
}  // namespace vimora
