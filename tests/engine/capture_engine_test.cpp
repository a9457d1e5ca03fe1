#include "engine/capture_engine.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_messages.h"
#include "engine/frame_store.h"
#include "engine/work_folder.h"
#include "imaging/make_gif.h"
#include "imaging/scaled_size.h"
#include "support/engine_report_print.h"
#include "support/scoped_env.h"
#include "support/test_gifs.h"

// Live pixel buffers of the frames the fake source fills. Allocations are tracked only
// while the fake source fills a frame on the engine thread, so the count says how many
// captured frames still exist without any hook in the engine.
//
// The same replacement can make one allocation fail: once armed, the allocation of
// exactly g_failSize bytes that comes after g_failSkip others of that size, made on any
// thread but the test's own, throws std::bad_alloc as a full memory would.
namespace {

std::thread::id g_testThread;
std::atomic<size_t> g_failSize{0};
std::atomic<long> g_failSkip{0};
std::atomic<int> g_failed{0};

void ArmAllocationFailure(size_t size, long skip) {
  g_failed = 0;
  g_failSkip = skip;
  g_failSize = size;
}

bool FailThisAllocation(std::size_t size) {
  const size_t armed = g_failSize.load();
  if (armed == 0 || size != armed || std::this_thread::get_id() == g_testThread) return false;
  if (g_failSkip.fetch_sub(1) != 0) return false;
  g_failSize = 0;
  g_failed.fetch_add(1);
  return true;
}

constexpr int kTrackSlots = 512;
thread_local bool g_trackAllocations = false;
std::atomic<void*> g_trackedSlots[kTrackSlots];
std::atomic<int> g_tracked{0};
std::atomic<int> g_trackedPeak{0};  // the most frames alive at once

void Track(void* p) {
  for (auto& slot : g_trackedSlots) {
    void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, p)) {
      const int now = g_tracked.fetch_add(1) + 1;
      int peak = g_trackedPeak.load();
      while (now > peak && !g_trackedPeak.compare_exchange_weak(peak, now)) {
      }
      return;
    }
  }
  std::abort();  // more live frames than a test here ever keeps
}

void Untrack(void* p) {
  if (g_tracked.load() == 0) return;
  for (auto& slot : g_trackedSlots) {
    void* expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) {
      g_tracked.fetch_sub(1);
      return;
    }
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (FailThisAllocation(size)) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  if (g_trackAllocations) Track(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  Untrack(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace vimora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::DecodeGif;

constexpr auto kTimeout = std::chrono::seconds(30);

// Picture p of the fake screen: every pixel differs from its neighbours and from the
// same pixel of other pictures. With noise, bytes no compressor can shrink.
void Paint(Frame& out, int p, bool noise) {
  for (int y = 0; y < out.Height(); ++y) {
    uint8_t* row = out.Row(y);
    for (int x = 0; x < out.Width(); ++x) {
      if (noise) {
        uint32_t h = static_cast<uint32_t>(p) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u ^
                     static_cast<uint32_t>(x) * 2246822519u;
        h ^= h >> 15;
        h *= 2654435761u;
        h ^= h >> 13;
        row[3 * x] = static_cast<uint8_t>(h);
        row[3 * x + 1] = static_cast<uint8_t>(h >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(h >> 16);
      } else {
        row[3 * x] = static_cast<uint8_t>(p * 53);
        row[3 * x + 1] = static_cast<uint8_t>(p * 101 + x);
        row[3 * x + 2] = static_cast<uint8_t>(255 - p * 17 + y);
      }
    }
  }
}

// What the fake source was asked to do, shared between the test and the engine thread.
struct FakeState {
  std::mutex mu;
  std::condition_variable cv;
  int grabs = 0;     // calls to Grab
  int produced = 0;  // frames filled
  std::vector<Clock::time_point> grabStarts;
  std::vector<Clock::time_point> grabEnds;
  std::vector<CaptureRegion> regions;
  int slowGrabs = 0;  // the first slowGrabs grabs take slowFor each
  milliseconds slowFor{0};
  int limit = INT_MAX;         // grabs after this many fail
  bool failEvenGrabs = false;  // every second grab fails
  bool blockFirstGrab = false;
  bool released = false;                          // lets a blocked first grab finish
  bool track = false;                             // count the frames' pixel buffers
  int lostAfter = INT_MAX;                        // grabs after this many fail for good: Lost()
  bool beginOk = true;                            // what BeginRecording answers
  int begins = 0;                                 // calls to BeginRecording
  SourceFailure failure = SourceFailure::kOther;  // what LastFailure answers
  std::function<bool(int)> black;                 // which grabs give an all-black frame
  std::function<int(int)> picture;                // the picture grab n shows; else n
  bool noise = false;                             // pictures that do not compress
  std::atomic<int> liveSources{0};
  std::atomic<int> sourcesMade{0};

  // Waits on the engine thread's progress without polling.
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kTimeout, pred);
  }
  int Grabs() {
    std::lock_guard lock(mu);
    return grabs;
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

// A deterministic screen: grab n fills the frame with a colour made from n.
class FakeSource : public ScreenSource {
 public:
  explicit FakeSource(std::shared_ptr<FakeState> state) : state_(std::move(state)) {
    state_->liveSources.fetch_add(1);
    state_->sourcesMade.fetch_add(1);
  }
  ~FakeSource() override { state_->liveSources.fetch_sub(1); }

  bool Grab(const CaptureRegion& region, Frame& out) override {
    int n;
    bool slow;
    bool fail;
    bool track;
    bool black;
    int picture;
    bool noise;
    milliseconds slowFor;
    {
      std::unique_lock lock(state_->mu);
      n = ++state_->grabs;
      state_->grabStarts.push_back(Clock::now());
      state_->regions.push_back(region);
      state_->cv.notify_all();
      if (state_->blockFirstGrab && n == 1) {
        state_->cv.wait(lock, [&] { return state_->released; });
      }
      slow = n <= state_->slowGrabs;
      slowFor = state_->slowFor;
      // Gone for good: this source stays lost whatever the test changes later.
      if (n > state_->lostAfter) lost_ = true;
      fail = n > state_->limit || lost_ || (state_->failEvenGrabs && n % 2 == 0);
      track = state_->track;
      black = state_->black && state_->black(n);
      picture = state_->picture ? state_->picture(n) : n;
      noise = state_->noise;
    }
    // The cost of a slow screen, not a wait for a condition.
    if (slow) std::this_thread::sleep_for(slowFor);
    if (!fail) {
      g_trackAllocations = track;
      out = Frame(region.Width(), region.Height(), 24);
      g_trackAllocations = false;
      if (!black) Paint(out, picture, noise);
    }
    std::lock_guard lock(state_->mu);
    if (!fail) ++state_->produced;
    state_->grabEnds.push_back(Clock::now());
    state_->cv.notify_all();
    return !fail;
  }
  std::string LastError() const override { return "fake source"; }
  SourceFailure LastFailure() const override {
    std::lock_guard lock(state_->mu);
    return state_->failure;
  }
  bool BeginRecording() override {
    std::lock_guard lock(state_->mu);
    ++state_->begins;
    return state_->beginOk;
  }
  bool Lost() const override {
    std::lock_guard lock(state_->mu);
    return lost_;
  }

 private:
  std::shared_ptr<FakeState> state_;
  bool lost_ = false;  // guarded by state_->mu
};

struct Note {
  int message;
  qintptr wParam;
  qintptr lParam;
  EngineReport report;
  ReportCode warning = ReportCode::kNone;
  ReportCode code = ReportCode::kNone;
};

// Stands in for the toolbar window: records every notification in arrival order.
class Recorder : public QObject {
 public:
  std::vector<Note> notes;

  // Runs the test thread's event loop until pred holds or the deadline passes.
  bool WaitFor(const std::function<bool()>& pred) {
    if (pred()) return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Also looked at now and then: some conditions (the source's grab count) change
    // without a notification.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (pred()) loop.quit();
    });
    poll.start(5);
    pred_ = &pred;
    loop_ = &loop;
    deadline.start(std::chrono::duration_cast<milliseconds>(kTimeout));
    loop.exec();
    loop_ = nullptr;
    pred_ = nullptr;
    return pred();
  }
  bool WaitForCount(int message, int count) {
    return WaitFor([=, this] { return Count(message) >= count; });
  }
  int Count(int message) const {
    int n = 0;
    for (const Note& note : notes) n += note.message == message;
    return n;
  }
  std::vector<qintptr> Params(int message) const {
    std::vector<qintptr> out;
    for (const Note& note : notes) {
      if (note.message == message) out.push_back(note.lParam);
    }
    return out;
  }
  qintptr LastFrameCount() const {
    const auto frames = Params(WM_FRAME_CAPTURED);
    return frames.empty() ? 0 : frames.back();
  }
  const Note* Last(int message) const {
    for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
      if (it->message == message) return &*it;
    }
    return nullptr;
  }

 protected:
  bool event(QEvent* e) override {
    if (const auto* m = dynamic_cast<const MessageEvent*>(e)) {
      notes.push_back(
          Note{m->message(), m->wParam, m->lParam, m->report, m->warning, m->report.code});
      if (loop_ && (*pred_)()) loop_->quit();
      return true;
    }
    return QObject::event(e);
  }

 private:
  const std::function<bool()>* pred_ = nullptr;
  QEventLoop* loop_ = nullptr;
};

std::string FileBytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The GIF of pictures 1 ... count of the fake screen, each resampled in memory to the
// size make GIF gives it: what the engine wrote before its recordings went to disk.
std::string GifInMemory(const QString& path, const CaptureRegion& region, float ratio,
                        const std::function<int(int)>& picture, int count, bool noise, int rate) {
  std::vector<Frame> frames;
  for (int n = 1; n <= count; ++n) {
    Frame frame(region.Width(), region.Height(), 24);
    Paint(frame, picture ? picture(n) : n, noise);
    frame.Resample(ScaledSide(region.Width(), ratio), ScaledSide(region.Height(), ratio));
    frames.push_back(std::move(frame));
  }
  std::vector<Frame*> pointers;
  for (Frame& frame : frames) pointers.push_back(&frame);
  const MakeGifResult result = vimora::MakeGif(path.toStdString(), pointers.data(),
                                               static_cast<int>(pointers.size()), rate, 0, nullptr);
  EXPECT_TRUE(result.ok) << result.error;
  return FileBytes(path);
}

class CaptureEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  struct EngineSetup {
    bool nullSource = false;
    std::string factoryError = "no screen";  // what a factory without a source says
    std::optional<size_t> budget = std::nullopt;
    CaptureRegion region{0, 0, 16, 12};
    std::string workFolder = {};  // empty: the engine makes its own
    std::optional<FrameStore::Options> store = std::nullopt;
    // Off: the recording's frames are the only files of the working folder until make GIF.
    bool livePalette = true;
  };

  void StartEngine(const EngineSetup& setup) {
    auto state = this->state;
    engine = std::make_unique<CCaptureEngine>(
        [state, setup](std::string* error) -> std::unique_ptr<ScreenSource> {
          if (setup.nullSource) {
            *error = setup.factoryError;
            return nullptr;
          }
          return std::make_unique<FakeSource>(state);
        });
    engine->SetNotifyWindow(&recorder);
    engine->SetRegion(setup.region.left, setup.region.top, setup.region.right, setup.region.bottom);
    if (setup.budget) engine->SetMemoryBudget(*setup.budget);
    if (!setup.workFolder.empty()) engine->SetWorkFolder(setup.workFolder);
    if (setup.store) engine->SetStoreOptions(*setup.store);
    engine->SetLivePalette(setup.livePalette);
    ASSERT_TRUE(engine->StartThread());
  }
  void StartEngine(bool nullSource = false) { StartEngine(EngineSetup{.nullSource = nullSource}); }

  // Records until the source has been asked for frames times and has no more to give
  // (every later grab fails), or the engine ended the recording, then stops. Returns
  // the frames taken.
  qintptr RecordExactly(int frames) {
    {
      std::lock_guard lock(state->mu);
      state->limit = frames;
    }
    const int stops = recorder.Count(WM_CAPTURE_STOPPED);
    Post(WM_ENGINE_START, 5);
    EXPECT_TRUE(recorder.WaitFor(
        [&] { return state->Grabs() > frames || recorder.Count(WM_CAPTURE_STOPPED) > stops; }));
    return StopAndWait();
  }

  void Post(int message, qintptr lParam = 0) {
    ASSERT_TRUE(engine->PostThreadMessage(message, 0, lParam));
  }

  // Posts a stop and waits for its answer; everything queued before it has then been
  // handled. Returns the frame count of the recording.
  qintptr StopAndWait() {
    const int stops = recorder.Count(WM_CAPTURE_STOPPED);
    EXPECT_TRUE(engine->PostThreadMessage(WM_ENGINE_STOP, 0, 0));
    EXPECT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, stops + 1));
    return recorder.LastFrameCount();
  }

  // Records until at least frames frames were taken, then stops.
  qintptr Record(int frames, int period = 5) {
    Post(WM_ENGINE_START, period);
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= frames; }));
    return StopAndWait();
  }

  // Runs one make-GIF command and returns the notifications it produced.
  std::vector<Note> MakeGif(int rate, float ratio, const QString& path) {
    engine->SetGifParams(rate, ratio, path.toStdString());
    const size_t first = recorder.notes.size();
    const int done = recorder.Count(WM_GIF_DONE);
    Post(WM_ENGINE_MAKEGIF);
    EXPECT_TRUE(recorder.WaitForCount(WM_GIF_DONE, done + 1));
    return std::vector<Note>(recorder.notes.begin() + static_cast<std::ptrdiff_t>(first),
                             recorder.notes.end());
  }

  // For the next case of a table: the engine gone, its notes forgotten, a new source.
  void StartAfresh() {
    engine.reset();
    recorder.notes.clear();
    state = std::make_shared<FakeState>();
  }

  // Posts a make GIF, gives it up as soon as it reports progress, and waits for its answer.
  [[nodiscard]] bool MakeGifCancelledAtItsFirstProgress() {
    const int done = recorder.Count(WM_GIF_DONE);
    const int progress = recorder.Count(WM_GIF_PROGRESS);
    if (!engine->PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0)) return false;
    bool cancelled = false;
    return recorder.WaitFor([&] {
      if (!cancelled && recorder.Count(WM_GIF_PROGRESS) > progress) {
        engine->CancelGif();
        cancelled = true;
      }
      return recorder.Count(WM_GIF_DONE) > done;
    });
  }

  QString PathFor(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

  static std::vector<int> Progress(const std::vector<Note>& notes) {
    std::vector<int> out;
    for (const Note& note : notes) {
      if (note.message == WM_GIF_PROGRESS) out.push_back(static_cast<int>(note.lParam));
    }
    return out;
  }

  QTemporaryDir dir;
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  Recorder recorder;
  std::unique_ptr<CCaptureEngine> engine;  // declared last: stops before the recorder goes
};

TEST_F(CaptureEngineTest, ThreadLifecycleAndPosting) {
  CCaptureEngine idle;
  EXPECT_EQ(idle.GetThreadId(), 0u);
  EXPECT_FALSE(idle.PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  idle.StopThread();  // nothing runs: nothing to do

  StartEngine();
  const quintptr id = engine->GetThreadId();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, reinterpret_cast<quintptr>(QThread::currentThreadId()));
  EXPECT_FALSE(engine->StartThread()) << "a second thread was started";
  EXPECT_EQ(engine->GetThreadId(), id);

  // A number that is not a command is dropped without an answer.
  Post(999);
  Post(WM_FRAME_CAPTURED, 5);
  StopAndWait();
  ASSERT_EQ(recorder.notes.size(), 1u);
  EXPECT_EQ(recorder.notes[0].message, WM_CAPTURE_STOPPED);

  engine->StopThread();
  EXPECT_EQ(engine->GetThreadId(), 0u);
  EXPECT_FALSE(engine->PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  EXPECT_EQ(state->liveSources.load(), 0) << "the screen source outlived its thread";

  // The engine can run a thread again after it stopped one.
  ASSERT_TRUE(engine->StartThread());
  StopAndWait();
  EXPECT_EQ(recorder.Count(WM_CAPTURE_STOPPED), 2);
}

TEST_F(CaptureEngineTest, StopWithoutRecordingStillAnswers) {
  StartEngine();
  StopAndWait();
  StopAndWait();
  ASSERT_EQ(recorder.notes.size(), 2u);
  for (const Note& note : recorder.notes) {
    EXPECT_EQ(note.message, WM_CAPTURE_STOPPED);
    EXPECT_EQ(note.wParam, 0);
    EXPECT_EQ(note.lParam, 0);
  }
  EXPECT_EQ(state->Grabs(), 0);
}

TEST_F(CaptureEngineTest, FramesAreCountedFromOneAndUseTheRegionSetBeforeStart) {
  StartEngine();
  engine->SetRegion(100, 50, 120, 65);
  const qintptr frames = Record(4);
  const auto counts = recorder.Params(WM_FRAME_CAPTURED);
  ASSERT_EQ(counts.size(), static_cast<size_t>(frames));
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], static_cast<qintptr>(i + 1));
  std::lock_guard lock(state->mu);
  for (const CaptureRegion& region : state->regions) {
    EXPECT_EQ(region, (CaptureRegion{100, 50, 120, 65}));
  }
}

TEST_F(CaptureEngineTest, InvertedRegionIsIgnoredAndEmptyRegionAccepted) {
  StartEngine();
  engine->SetRegion(10, 10, 110, 60);
  engine->SetRegion(10, 10, 5, 60);   // right < left
  engine->SetRegion(10, 10, 110, 9);  // bottom < top
  std::vector<Note> notes = MakeGif(20, 1.0f, PathFor("a.gif"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].wParam, 100);
  EXPECT_EQ(notes[0].lParam, 50);

  engine->SetRegion(30, 40, 30, 40);
  notes = MakeGif(20, 1.0f, PathFor("b.gif"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].wParam, 0);
  EXPECT_EQ(notes[0].lParam, 0);
}

TEST_F(CaptureEngineTest, FailedGrabsSendNothingAndKeepTheCount) {
  state->failEvenGrabs = true;
  StartEngine();
  const qintptr frames = Record(3);
  std::vector<qintptr> expected;
  for (qintptr i = 1; i <= frames; ++i) expected.push_back(i);
  EXPECT_EQ(recorder.Params(WM_FRAME_CAPTURED), expected);
  std::lock_guard lock(state->mu);
  EXPECT_EQ(state->produced, frames);
  EXPECT_GE(state->grabs, 2 * frames - 1);
}

TEST_F(CaptureEngineTest, StartWithPeriodZeroClearsFramesAndTakesNothing) {
  StartEngine();
  ASSERT_GE(Record(3), 3);
  const int grabsBefore = state->Grabs();

  const size_t first = recorder.notes.size();
  Post(WM_ENGINE_START, 0);
  StopAndWait();
  Post(WM_ENGINE_START, -5);
  StopAndWait();
  EXPECT_EQ(state->Grabs(), grabsBefore);
  for (size_t i = first; i < recorder.notes.size(); ++i) {
    EXPECT_EQ(recorder.notes[i].message, WM_CAPTURE_STOPPED);
  }
  // The earlier frames are gone: a GIF now has nothing to show.
  const std::vector<Note> notes = MakeGif(20, 0.5f, PathFor("none.gif"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message, WM_GIF_DONE);
  EXPECT_FALSE(QFileInfo::exists(PathFor("none.gif")));
}

TEST_F(CaptureEngineTest, StartWithPeriodZeroWhileRecordingStopsTheTimer) {
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 2; }));
  Post(WM_ENGINE_START, 0);
  // The make-GIF command is handled after the start: it finds no frames.
  ASSERT_EQ(MakeGif(20, 0.5f, PathFor("a.gif")).size(), 1u);
  const int grabs = state->Grabs();
  const size_t seen = recorder.notes.size();
  QEventLoop pause;
  QTimer::singleShot(100, &pause, &QEventLoop::quit);
  pause.exec();
  ASSERT_EQ(MakeGif(20, 0.5f, PathFor("b.gif")).size(), 1u);
  EXPECT_EQ(state->Grabs(), grabs);
  EXPECT_EQ(recorder.notes.size(), seen + 1);
}

TEST_F(CaptureEngineTest, TickDueWhenStopArrivesIsDropped) {
  state->blockFirstGrab = true;
  StartEngine();
  Post(WM_ENGINE_START, 2);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs == 1; }));
  // The engine is inside the first grab: the stop waits in its queue while the timer
  // falls due again.
  Post(WM_ENGINE_STOP);
  std::this_thread::sleep_for(milliseconds(40));
  state->Release();
  ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
  StopAndWait();  // anything still queued from the recording has now been handled
  EXPECT_EQ(recorder.Params(WM_FRAME_CAPTURED), (std::vector<qintptr>{1}));
  EXPECT_EQ(state->Grabs(), 1);
  ASSERT_EQ(recorder.notes.size(), 3u);
  EXPECT_EQ(recorder.notes[0].message, WM_FRAME_CAPTURED);
}

// Every tick k of a recording comes at least k periods after its start: a second
// timer, or one left running from before, would take frames faster than that. Returns
// false when a frame came early.
bool NoFasterThan(const std::vector<Clock::time_point>& starts, size_t from,
                  Clock::time_point posted, milliseconds period) {
  for (size_t k = from; k < starts.size(); ++k) {
    const auto earliest = posted + period * static_cast<int>(k - from + 1) - milliseconds(2);
    if (starts[k] < earliest) return false;
  }
  return true;
}

TEST_F(CaptureEngineTest, SecondRecordingKeepsThePeriod) {
  constexpr milliseconds kPeriod(40);
  StartEngine();
  for (int round = 0; round < 2; ++round) {
    size_t from;
    {
      std::lock_guard lock(state->mu);
      from = state->grabStarts.size();
    }
    const auto posted = Clock::now();
    const qintptr frames = Record(4, static_cast<int>(kPeriod.count()));
    EXPECT_GE(frames, 4) << "round " << round;
    std::lock_guard lock(state->mu);
    EXPECT_TRUE(NoFasterThan(state->grabStarts, from, posted, kPeriod)) << "round " << round;
  }
}

TEST_F(CaptureEngineTest, StartWhileRecordingReplacesThePeriod) {
  constexpr milliseconds kPeriod(150);
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 3; }));
  const auto posted = Clock::now();
  Post(WM_ENGINE_START, kPeriod.count());
  // The counter restarts at 1 with the new recording; every grab succeeds, so the
  // frames before the restart are the grabs of the first recording.
  size_t restart = 0;
  ASSERT_TRUE(recorder.WaitFor([&] {
    const auto counts = recorder.Params(WM_FRAME_CAPTURED);
    for (size_t i = 1; i < counts.size(); ++i) {
      if (counts[i] == 1) {
        restart = i;
        return counts.size() >= i + 3;
      }
    }
    return false;
  }));
  StopAndWait();
  std::lock_guard lock(state->mu);
  EXPECT_TRUE(NoFasterThan(state->grabStarts, restart, posted, kPeriod));
}

TEST_F(CaptureEngineTest, SlowGrabsLowerTheRateWithoutABacklog) {
  constexpr milliseconds kPeriod(10);
  constexpr milliseconds kSlow(120);
  constexpr int kSlowGrabs = 4;
  state->slowGrabs = kSlowGrabs;
  state->slowFor = kSlow;
  StartEngine();
  const auto posted = Clock::now();
  Post(WM_ENGINE_START, kPeriod.count());
  ASSERT_TRUE(state->WaitUntil([&] { return state->produced >= kSlowGrabs + 12; }));
  StopAndWait();

  std::lock_guard lock(state->mu);
  // While slow: no more grabs than the time allows, whatever the period asked for.
  const auto slowEnd = state->grabEnds[kSlowGrabs - 1];
  const auto slowSpan = std::chrono::duration_cast<milliseconds>(slowEnd - posted);
  EXPECT_LE(kSlowGrabs, slowSpan / kSlow + 1);
  // Once fast again: the ticks missed meanwhile are not made up in a burst. The first
  // tick after the slow grabs may come at once, each later one a period after it.
  EXPECT_TRUE(NoFasterThan(state->grabStarts, kSlowGrabs + 1, slowEnd, kPeriod))
      << "grabs piled up behind the slow ones";
  for (size_t k = 1; k < state->grabStarts.size(); ++k) {
    EXPECT_GE(state->grabStarts[k], state->grabEnds[k - 1]) << "grabs overlapped";
  }
}

TEST_F(CaptureEngineTest, TwoGifsFromOneRecording) {
  state->limit = 5;
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs > 5; }));
  ASSERT_EQ(StopAndWait(), 5);

  const std::vector<Note> first = MakeGif(20, 0.5f, PathFor("first.gif"));
  const std::vector<Note> second = MakeGif(10, 1.0f, PathFor("second.gif"));
  ASSERT_EQ(first.back().message, WM_GIF_DONE);
  EXPECT_EQ(first.back().wParam, 8);
  EXPECT_EQ(first.back().lParam, 6);
  EXPECT_TRUE(first.back().report.empty()) << first.back().report;
  ASSERT_EQ(second.back().message, WM_GIF_DONE);
  EXPECT_EQ(second.back().wParam, 16);
  EXPECT_EQ(second.back().lParam, 12);
  EXPECT_TRUE(second.back().report.empty()) << second.back().report;

  const test::DecodedGif a = DecodeGif(PathFor("first.gif"));
  const test::DecodedGif b = DecodeGif(PathFor("second.gif"));
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.width, 8);
  EXPECT_EQ(a.height, 6);
  EXPECT_EQ(a.FrameCount(), 5);
  EXPECT_EQ(a.Delays(), std::vector<int>(5, 5));
  EXPECT_EQ(b.width, 16);
  EXPECT_EQ(b.height, 12);
  EXPECT_EQ(b.FrameCount(), 5);
  EXPECT_EQ(b.Delays(), std::vector<int>(5, 10));
}

// The recording goes to disk and comes back for each GIF: every GIF has the bytes of the
// same frames held and scaled in memory, at any scale and rate, one after another.
TEST_F(CaptureEngineTest, GifsOfARecordingOnDiskHaveTheBytesOfFramesInMemory) {
  // Moving pictures, a still stretch, then each picture twice in a row.
  const std::function<int(int)> picture = [](int n) {
    if (n <= 4) return n;
    if (n <= 12) return 5;
    return 6 + (n - 13) / 2;
  };
  constexpr int kFrames = 24;
  const CaptureRegion region{0, 0, 40, 30};
  state->picture = picture;
  StartEngine(EngineSetup{.region = region});
  ASSERT_EQ(RecordExactly(kFrames), kFrames);
  struct Case {
    float ratio;
    int rate;
    int width, height;  // of the GIF
  };
  const Case cases[] = {{0.5f, 20, 20, 15},
                        {1.0f, 20, 40, 30},
                        {0.33f, 10, 13, 9},
                        {1.5f, 15, 60, 45},
                        {0.5f, 5, 20, 15},
                        // A side the resampler refuses: the frames keep the captured size.
                        {0.02f, 20, 40, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " at " << c.rate);
    const QString path = PathFor("disk.gif");
    QFile::remove(path);
    const std::vector<Note> notes = MakeGif(c.rate, c.ratio, path);
    ASSERT_TRUE(notes.back().report.empty()) << notes.back().report;
    EXPECT_EQ(notes.back().wParam, ScaledSide(region.Width(), c.ratio));
    const test::DecodedGif gif = DecodeGif(path);
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    // The still stretch and the repeats are joined.
    EXPECT_LT(gif.FrameCount(), kFrames);
    EXPECT_EQ(FileBytes(path),
              GifInMemory(PathFor("memory.gif"), region, c.ratio, picture, kFrames, false, c.rate));
  }
}

// The entries of a folder but its owner mark.
std::vector<std::string> WorkFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kWorkFolderOwnerPrefix, 0) != 0) names.push_back(name);
  }
  return names;
}

// Files of the folder this process holds open, with a name or without one (an unnamed
// file reads as "<folder>/#<inode> (deleted)").
int OpenFilesIn(const std::string& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) ++n;
  }
  return n;
}

using test::ScopedTmpdir;

TEST_F(CaptureEngineTest, WithoutAWorkFolderTheEngineMakesAPrivateOneAndLeavesNothing) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const std::string parent = tmp.path().toStdString();
  ScopedTmpdir scoped(QFile::encodeName(tmp.path()).toStdString());
  FrameStore::Options named;  // so that the recording's file can be seen
  named.unnamed = false;
  StartEngine(EngineSetup{.store = named, .livePalette = false});
  StopAndWait();  // the engine thread is up, its folder made

  const std::vector<std::string> made = WorkFiles(parent);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind(kWorkFolderPrefix, 0), 0u) << made[0];
  const std::string folder = parent + "/" + made[0];
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(WorkFiles(folder).empty());

  ASSERT_EQ(RecordExactly(5), 5);
  const std::vector<std::string> files = WorkFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(::stat((folder + "/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(OpenFilesIn(folder), 1);

  // The scaled frames go with their GIF; the recording stays for the next.
  const std::vector<Note> notes = MakeGif(20, 0.5f, PathFor("own.gif"));
  EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
  EXPECT_EQ(DecodeGif(PathFor("own.gif")).FrameCount(), 5);
  EXPECT_EQ(WorkFiles(folder), files);
  EXPECT_EQ(OpenFilesIn(folder), 1);

  // A new recording drops the old one's file.
  Post(WM_ENGINE_START, 0);
  StopAndWait();
  const std::vector<std::string> next = WorkFiles(folder);
  EXPECT_EQ(next.size(), 1u);
  EXPECT_TRUE(std::find(next.begin(), next.end(), files[0]) == next.end());
  EXPECT_EQ(OpenFilesIn(folder), 1);

  engine->StopThread();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(OpenFilesIn(folder), 0);
  EXPECT_TRUE(WorkFiles(parent).empty());
}

TEST_F(CaptureEngineTest, AGivenWorkFolderHoldsTheRecordingAndStays) {
  QTemporaryDir tmp;
  QTemporaryDir work;
  ASSERT_TRUE(tmp.isValid() && work.isValid());
  ScopedTmpdir scoped(QFile::encodeName(tmp.path()).toStdString());
  const std::string folder = work.path().toStdString();
  StartEngine(EngineSetup{.workFolder = folder, .livePalette = false});
  ASSERT_EQ(RecordExactly(4), 4);
  EXPECT_EQ(OpenFilesIn(folder), 1);
  const std::vector<Note> notes = MakeGif(20, 1.0f, PathFor("given.gif"));
  EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
  EXPECT_EQ(DecodeGif(PathFor("given.gif")).FrameCount(), 4);
  EXPECT_EQ(OpenFilesIn(folder), 1);

  engine->StopThread();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(OpenFilesIn(folder), 0);
  EXPECT_TRUE(WorkFiles(folder).empty());
  // No folder of the engine's own either.
  EXPECT_TRUE(WorkFiles(tmp.path().toStdString()).empty());
}

TEST_F(CaptureEngineTest, MakeGifWithoutFramesPostsOnlyTheScaledSize) {
  StartEngine();
  engine->SetRegion(150, 200, 550, 450);
  const std::vector<Note> notes = MakeGif(20, 70 / 100.0f, PathFor("empty.gif"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message, WM_GIF_DONE);
  EXPECT_EQ(notes[0].wParam, 279);
  EXPECT_EQ(notes[0].lParam, 174);
  EXPECT_TRUE(notes[0].report.empty());
  EXPECT_FALSE(QFileInfo::exists(PathFor("empty.gif")));
}

TEST_F(CaptureEngineTest, ProgressRunsFromScalingThroughWriting) {
  state->limit = 7;
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs > 7; }));
  ASSERT_EQ(StopAndWait(), 7);

  const std::vector<Note> notes = MakeGif(20, 0.5f, PathFor("seven.gif"));
  const std::vector<int> progress = Progress(notes);
  ASSERT_GE(progress.size(), 8u);
  EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 7),
            (std::vector<int>{0, 8, 17, 25, 34, 42, 51}));
  for (size_t i = 7; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i], 60);
    EXPECT_LE(progress[i], 95);
    EXPECT_LE(progress[i - 1], progress[i]);
  }
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(notes.back().message, WM_GIF_DONE);
  EXPECT_EQ(notes.back().wParam, 8);
  EXPECT_EQ(notes.back().lParam, 6);
  for (const Note& note : notes) {
    if (note.message == WM_GIF_PROGRESS) {
      EXPECT_EQ(note.wParam, 0);
    }
  }
  EXPECT_EQ(DecodeGif(PathFor("seven.gif")).FrameCount(), 7);
}

TEST_F(CaptureEngineTest, OneFrameReportsZeroThenWriting) {
  state->limit = 1;
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs > 1; }));
  ASSERT_EQ(StopAndWait(), 1);
  const std::vector<int> progress = Progress(MakeGif(20, 0.5f, PathFor("one.gif")));
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], 0);
  EXPECT_GE(progress[1], 60);
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(CaptureEngineTest, GifRateBelowOneCountsAsOne) {
  StartEngine();
  ASSERT_GE(Record(2), 2);
  for (int rate : {0, -3}) {
    const QString path = PathFor(rate == 0 ? "zero.gif" : "negative.gif");
    const std::vector<Note> notes = MakeGif(rate, 1.0f, path);
    ASSERT_EQ(notes.back().message, WM_GIF_DONE);
    EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
    const test::DecodedGif gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok) << "rate " << rate;
    ASSERT_FALSE(gif.frames.empty());
    for (int delay : gif.Delays()) EXPECT_EQ(delay, 100) << "rate " << rate;
  }
}

TEST_F(CaptureEngineTest, FailedGifStillAnswersWithTheError) {
  StartEngine();
  ASSERT_GE(Record(2), 2);
  // A folder that does not exist, and a name longer than the file system allows.
  const std::string tooLong(300, 'f');
  const QString paths[] = {PathFor("missing-folder/out.gif"), PathFor(tooLong.c_str())};
  for (const QString& path : paths) {
    const std::vector<Note> notes = MakeGif(20, 0.5f, path);
    ASSERT_FALSE(notes.empty());
    const Note& done = notes.back();
    EXPECT_EQ(done.message, WM_GIF_DONE);
    EXPECT_EQ(done.wParam, 8);
    EXPECT_EQ(done.lParam, 6);
    EXPECT_EQ(done.report.code, ReportCode::kGifNotWritten) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  // The frames survive a failed GIF. A path longer than 255 bytes is as good as any.
  const std::string folder(200, 'd');
  ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromStdString(folder)));
  const QString longPath = PathFor(folder.c_str()) + "/" + QString(60, 'f') + ".gif";
  ASSERT_GT(longPath.size(), 255);
  const std::vector<Note> notes = MakeGif(20, 0.5f, longPath);
  EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
  EXPECT_TRUE(DecodeGif(longPath).ok);
}

// What a command does is fixed when it is posted: the values set afterwards belong to the
// next command, whenever the engine thread gets to this one.
TEST_F(CaptureEngineTest, ACommandCarriesTheValuesSetBeforeItWasPosted) {
  state->blockFirstGrab = true;
  StartEngine();
  Post(WM_ENGINE_START, 2);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs == 1; }));
  // The engine thread is held inside its first grab while these are queued.
  Post(WM_ENGINE_STOP);
  engine->SetGifParams(20, 1.0f, PathFor("posted.gif").toStdString());
  Post(WM_ENGINE_MAKEGIF);
  engine->SetGifParams(20, 0.5f, PathFor("later.gif").toStdString());
  engine->SetRegion(0, 0, 40, 30);
  state->Release();
  ASSERT_TRUE(recorder.WaitForCount(WM_GIF_DONE, 1));

  const Note* done = recorder.Last(WM_GIF_DONE);
  EXPECT_EQ(done->code, ReportCode::kNone);
  EXPECT_EQ(done->wParam, 16);
  EXPECT_EQ(done->lParam, 12);
  const auto gif = DecodeGif(PathFor("posted.gif"));
  ASSERT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 16);
  EXPECT_EQ(gif.height, 12);
  EXPECT_FALSE(QFileInfo::exists(PathFor("later.gif")));
}

TEST_F(CaptureEngineTest, ARecordingGrabsTheRegionItsStartCarriedWhateverIsSetLater) {
  StartEngine();
  engine->SetRegion(100, 50, 120, 65);
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 2; }));
  engine->SetRegion(0, 0, 40, 30);
  const int grabs = state->Grabs();
  ASSERT_TRUE(recorder.WaitFor([&] { return state->Grabs() >= grabs + 3; }));
  StopAndWait();
  std::lock_guard lock(state->mu);
  ASSERT_GE(state->regions.size(), 5u);
  for (const CaptureRegion& region : state->regions) {
    EXPECT_EQ(region, (CaptureRegion{100, 50, 120, 65}));
  }
}

// A make GIF given up before the engine took it writes nothing and still answers; the
// next one is not given up with it.
TEST_F(CaptureEngineTest, AGifGivenUpBeforeItBeginsWritesNothingAndTheNextOneIsMade) {
  state->blockFirstGrab = true;
  StartEngine();
  Post(WM_ENGINE_START, 2);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs == 1; }));
  // Queued while the engine thread is held inside the recording's first grab.
  Post(WM_ENGINE_STOP);
  engine->SetGifParams(20, 1.0f, PathFor("given-up.gif").toStdString());
  Post(WM_ENGINE_MAKEGIF);
  engine->CancelGif();
  engine->SetGifParams(20, 0.5f, PathFor("next.gif").toStdString());
  Post(WM_ENGINE_MAKEGIF);
  state->Release();
  ASSERT_TRUE(recorder.WaitForCount(WM_GIF_DONE, 2));

  std::vector<const Note*> dones;
  size_t firstDone = 0;
  for (size_t i = 0; i < recorder.notes.size(); ++i) {
    if (recorder.notes[i].message != WM_GIF_DONE) continue;
    if (dones.empty()) firstDone = i;
    dones.push_back(&recorder.notes[i]);
  }
  ASSERT_EQ(dones.size(), 2u);
  EXPECT_EQ(dones[0]->code, ReportCode::kGifStopped);
  EXPECT_EQ(dones[0]->wParam, 16) << "a GIF given up still says its size";
  EXPECT_EQ(dones[0]->lParam, 12);
  EXPECT_EQ(dones[1]->code, ReportCode::kNone);
  for (size_t i = 0; i < firstDone; ++i) {
    EXPECT_NE(recorder.notes[i].message, WM_GIF_PROGRESS) << "the GIF given up was begun";
  }
  EXPECT_FALSE(QFileInfo::exists(PathFor("given-up.gif")));
  const auto next = DecodeGif(PathFor("next.gif"));
  EXPECT_TRUE(next.ok);
  EXPECT_EQ(next.width, 8);
}

// The owner gives a GIF up as soon as it hears of its progress: the engine stops at its
// next frame, removes what it wrote, and the recording stays for another GIF.
TEST_F(CaptureEngineTest, AGifGivenUpWhileItIsMadeStopsAndLeavesNoFile) {
  state->noise = true;
  state->limit = 60;
  StartEngine(EngineSetup{.region = {0, 0, 320, 240}});
  Post(WM_ENGINE_START, 1);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs > 60; }));
  ASSERT_EQ(StopAndWait(), 60);

  const QString path = PathFor("long.gif");
  engine->SetGifParams(20, 1.0f, path.toStdString());
  ASSERT_TRUE(MakeGifCancelledAtItsFirstProgress());
  EXPECT_EQ(recorder.Last(WM_GIF_DONE)->code, ReportCode::kGifStopped);
  EXPECT_FALSE(QFileInfo::exists(path));
  const std::vector<int> progress = Progress(recorder.notes);
  ASSERT_FALSE(progress.empty());
  EXPECT_LT(progress.back(), 100) << "the GIF was made to its end";

  // Given up is not broken: the same recording makes its GIF.
  const std::vector<Note> again = MakeGif(20, 0.25f, PathFor("again.gif"));
  EXPECT_EQ(again.back().code, ReportCode::kNone);
  const auto gif = DecodeGif(PathFor("again.gif"));
  EXPECT_TRUE(gif.ok);
  EXPECT_EQ(gif.width, 80);
}

// However long the recording, the engine holds only the frame it grabs and the few the
// store has not written yet (its queue, the one it compresses, the one it compares the
// next with); a quit takes those with it.
TEST_F(CaptureEngineTest, ALongRecordingHoldsAFewFramesAndQuitDeletesThem) {
  ASSERT_EQ(g_tracked.load(), 0);
  g_trackedPeak = 0;
  state->track = true;
  StartEngine();
  Post(WM_ENGINE_START, 1);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 60; }));
  EXPECT_GE(g_trackedPeak.load(), 1) << "the frames are not counted";
  EXPECT_LE(g_trackedPeak.load(), static_cast<int>(FrameStore::Options().queueDepth) + 3);
  engine->StopThread();
  // The engine object still exists; its thread took the frames with it.
  EXPECT_EQ(g_tracked.load(), 0);
  EXPECT_EQ(state->liveSources.load(), 0);
  EXPECT_EQ(engine->GetThreadId(), 0u);
}

// A disk slower than the grabs: the timer thread waits for room in the store's queue,
// and a stop is answered only once every frame counted is in the file.
TEST_F(CaptureEngineTest, StopIsAnsweredOnceEveryFrameIsStored) {
  auto stored = std::make_shared<std::atomic<int>>(0);
  FrameStore::Options slow;
  slow.afterEach = [stored] {
    std::this_thread::sleep_for(milliseconds(15));
    stored->fetch_add(1);
  };
  StartEngine(EngineSetup{.store = slow});
  Post(WM_ENGINE_START, 1);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 12; }));
  const qintptr frames = StopAndWait();
  EXPECT_EQ(stored->load(), frames);
  const std::vector<Note> notes = MakeGif(20, 1.0f, PathFor("slow.gif"));
  EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
  EXPECT_EQ(DecodeGif(PathFor("slow.gif")).FrameCount(), frames);
}

TEST_F(CaptureEngineTest, StopPostedRightBeforeQuitIsAnswered) {
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitFor([&] { return recorder.LastFrameCount() >= 1; }));
  Post(WM_ENGINE_STOP);
  engine->StopThread();
  EXPECT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
  EXPECT_EQ(recorder.notes.back().message, WM_CAPTURE_STOPPED);
}

// A tmpfs of the given size on a folder of its own, for a disk that really fills up.
// Mounting needs root (or a user namespace); without it the tests that need it skip.
class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes) {
    if (!folder_.isValid()) return;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", Path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(Path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string Path() const { return folder_.path().toStdString(); }

 private:
  QTemporaryDir folder_;
  bool mounted_ = false;
};

// The recording ends by itself when the working folder's disk is (nearly) full, keeps
// every frame stored until then and says why; a GIF is still made of it, although the
// scaled frames then find no room beside it and are made twice.
TEST_F(CaptureEngineTest, AFullDiskEndsTheRecordingAndKeepsItsFrames) {
  constexpr uint64_t kKiB = 1024;
  struct Case {
    const char* what;
    uint64_t diskBytes;
    bool keepRoom;
    ReportCode code;
    const char* reason;  // the report's text: the system's words, or none
  };
  const Case cases[] = {
      // The rule's 1 GiB, and room for a score of frames more.
      {"the disk would keep less than the rule", kKeepFreeBytes + 256 * kKiB, true,
       ReportCode::kDiskLow, ""},
      {"the disk is full", 256 * kKiB, false, ReportCode::kStoreWriteFailed, std::strerror(ENOSPC)},
  };
  // 64 x 48 pictures of noise: 9 KiB each in the file too.
  const CaptureRegion region{0, 0, 64, 48};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(c.diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    StartAfresh();
    state->noise = true;
    FrameStore::Options options;
    options.keepRoom = c.keepRoom;
    StartEngine(EngineSetup{.region = region, .workFolder = disk.Path(), .store = options});

    Post(WM_ENGINE_START, 2);
    ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
    const Note stop = *recorder.Last(WM_CAPTURE_STOPPED);
    StopAndWait();
    EXPECT_TRUE(recorder.Last(WM_CAPTURE_STOPPED)->report.empty());
    EXPECT_EQ(stop.code, c.code) << stop.report;
    EXPECT_EQ(stop.report.text, c.reason);
    EXPECT_EQ(stop.report.path, disk.Path());
    if (c.keepRoom) {
      // The disk as the rule saw it: its size, and the 1 GiB that outweighs 5 % of it.
      EXPECT_EQ(stop.report.sizes[1], c.diskBytes) << stop.report;
      EXPECT_LT(stop.report.sizes[0], stop.report.sizes[1]) << stop.report;
      EXPECT_EQ(stop.report.sizes[2], kKeepFreeBytes) << stop.report;
    }
    const qintptr taken = recorder.LastFrameCount();
    EXPECT_GT(taken, 5) << "the disk filled before the recording began";

    // The GIF holds every frame the store kept, as the notice says, with the bytes of
    // those frames made into a GIF in memory.
    const QString path = PathFor("full.gif");
    const std::vector<Note> notes = MakeGif(20, 1.0f, path);
    ASSERT_TRUE(notes.back().report.empty()) << notes.back().report;
    const int kept = DecodeGif(path).FrameCount();
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, taken);
    EXPECT_EQ(stop.report.framesKept, static_cast<size_t>(kept)) << stop.report;
    EXPECT_EQ(FileBytes(path),
              GifInMemory(PathFor("memory.gif"), region, 1.0f, nullptr, kept, true, 20));

    // A new recording gives the old one's room back first, and fills it again.
    const size_t before = recorder.notes.size();
    Post(WM_ENGINE_START, 2);
    ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 3));
    EXPECT_EQ(recorder.Last(WM_CAPTURE_STOPPED)->code, c.code);
    EXPECT_GE(recorder.notes.size() - before, static_cast<size_t>(kept));
    engine.reset();  // the store's file goes before the disk
  }
}

// The palette built while recording makes the GIF that both passes make after Stop, byte
// for byte and with the same progress; a GIF at another scale than the one in force at
// Start takes both passes instead. The frames kept while recording go to a disk of their
// own with room enough for them; the disk of the last case has none to spare, so the live
// palette's GIF reads and scales the recording again.
TEST_F(CaptureEngineTest, TheLivePaletteMakesTheGifOfBothPassesAfterStop) {
  constexpr uint64_t kKiB = 1024;
  constexpr uint64_t kGiB = kKiB * kKiB * kKiB;
  struct Case {
    const char* what;
    std::function<int(int)> picture;  // null: grab n shows picture n
    bool noise;
    int frames;  // grabs recorded; 0: until the disk rule ends the recording
    float startRatio;
    float gifRatio;
    uint64_t diskBytes;
    bool live;  // the GIF takes the live palette
  };
  const Case cases[] = {
      {"a moving clip", nullptr, false, 30, 0.5f, 0.5f, 4 * kGiB, true},
      {"a still screen with rare changes", [](int n) { return 1 + n / 12; }, false, 40, 0.5f, 0.5f,
       4 * kGiB, true},
      // The frames are the recording's own: none is kept beside it.
      {"the captured size", nullptr, false, 20, 1.0f, 1.0f, 4 * kGiB, true},
      {"the scale changed after Start", nullptr, false, 20, 0.5f, 0.75f, 4 * kGiB, false},
      {"a recording stopped by the disk rule", nullptr, true, 0, 0.5f, 0.5f,
       kKeepFreeBytes + 256 * kKiB, true},
  };
  const CaptureRegion region{0, 0, 64, 48};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SmallDisk disk(c.diskBytes);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    StartAfresh();
    state->picture = c.picture;
    state->noise = c.noise;
    StartEngine(EngineSetup{.region = region, .workFolder = disk.Path()});
    engine->SetScale(c.startRatio);
    qintptr taken = 0;
    if (c.frames > 0) {
      taken = RecordExactly(c.frames);
      ASSERT_EQ(taken, c.frames);
    } else {
      Post(WM_ENGINE_START, 2);
      ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
      const Note stop = *recorder.Last(WM_CAPTURE_STOPPED);
      ASSERT_EQ(stop.code, ReportCode::kDiskLow);
      StopAndWait();
      // The frames the store kept: a frame counted may have found no room.
      taken = static_cast<qintptr>(stop.report.framesKept);
      ASSERT_GT(taken, 5) << "the disk filled before the recording began";
    }

    const uint64_t before = engine->LivePaletteGifs();
    const QString live = PathFor("live.gif");
    const std::vector<Note> liveNotes = MakeGif(20, c.gifRatio, live);
    ASSERT_TRUE(liveNotes.back().report.empty()) << liveNotes.back().report;
    EXPECT_EQ(engine->LivePaletteGifs(), before + (c.live ? 1 : 0));

    engine->SetLivePalette(false);
    const QString both = PathFor("both.gif");
    const std::vector<Note> bothNotes = MakeGif(20, c.gifRatio, both);
    engine->SetLivePalette(true);
    ASSERT_TRUE(bothNotes.back().report.empty()) << bothNotes.back().report;
    EXPECT_EQ(engine->LivePaletteGifs(), before + (c.live ? 1 : 0));

    const test::DecodedGif gif = DecodeGif(live);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, ScaledSide(region.Width(), c.gifRatio));
    EXPECT_EQ(gif.height, ScaledSide(region.Height(), c.gifRatio));
    int shown = 0;
    for (int delay : gif.Delays()) shown += delay;
    EXPECT_EQ(shown, 5 * taken) << "every frame recorded is in the GIF";
    EXPECT_EQ(Progress(liveNotes), Progress(bothNotes));
    EXPECT_EQ(FileBytes(live), FileBytes(both));
    engine.reset();  // the store's file goes before the disk
  }
}

// What the files of the folder that this process holds open are (an unnamed one reads as
// "<folder>/#<inode> (deleted)").
std::vector<std::string> OpenFileTargets(const std::string& folder) {
  std::vector<std::string> targets;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0) targets.push_back(target);
  }
  return targets;
}

// The scaled frames kept while recording are a file beside the recording's for as long as
// the recording lasts, serving every GIF at its scale; a GIF given up meanwhile leaves them
// for the next; a new recording and the engine thread's end take them along.
TEST_F(CaptureEngineTest, TheFramesKeptWhileRecordingGoWithTheRecording) {
  SmallDisk disk(4ull << 30);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  state->noise = true;
  StartEngine(EngineSetup{.region = {0, 0, 320, 240}, .workFolder = disk.Path()});
  engine->SetScale(0.5f);
  ASSERT_EQ(RecordExactly(60), 60);
  EXPECT_TRUE(recorder.WaitFor([&] { return OpenFilesIn(disk.Path()) == 2; }))
      << OpenFilesIn(disk.Path()) << " files open";

  const QString path = PathFor("given-up.gif");
  engine->SetGifParams(20, 0.5f, path.toStdString());
  ASSERT_TRUE(MakeGifCancelledAtItsFirstProgress());
  EXPECT_EQ(recorder.Last(WM_GIF_DONE)->code, ReportCode::kGifStopped);
  EXPECT_FALSE(QFileInfo::exists(path));

  for (const char* name : {"first.gif", "second.gif"}) {
    SCOPED_TRACE(name);
    const uint64_t before = engine->LivePaletteGifs();
    const std::vector<Note> notes = MakeGif(20, 0.5f, PathFor(name));
    EXPECT_EQ(notes.back().code, ReportCode::kNone) << notes.back().report;
    EXPECT_EQ(engine->LivePaletteGifs(), before + 1);
    EXPECT_EQ(DecodeGif(PathFor(name)).FrameCount(), 60);
    EXPECT_EQ(OpenFilesIn(disk.Path()), 2);
  }
  EXPECT_EQ(FileBytes(PathFor("first.gif")), FileBytes(PathFor("second.gif")));

  // The next recording's two files replace these.
  const std::vector<std::string> before = OpenFileTargets(disk.Path());
  Post(WM_ENGINE_START, 0);
  StopAndWait();
  const std::vector<std::string> after = OpenFileTargets(disk.Path());
  EXPECT_EQ(after.size(), 2u);
  for (const std::string& file : before) {
    EXPECT_TRUE(std::find(after.begin(), after.end(), file) == after.end()) << file;
  }
  engine->StopThread();
  EXPECT_EQ(OpenFilesIn(disk.Path()), 0);
}

// A recording the engine cannot begin or go on with ends by itself: one stop notice
// with the reason, the frames taken so far kept for a GIF, and no further grabs.
struct EndCase {
  const char* what;
  std::function<void(FakeState&)> arrange;
  bool nullSource = false;
  std::string factoryError = "no screen";
  std::string workFolder;  // empty: the engine's own
  int begins;              // times the source was asked to begin
  int frames;              // frames taken before the end
  int grabs;               // grabs the source saw
  const char* reason;      // found in the stop notice's text ("": it has none)
  ReportCode code;         // the stop notice's code
};

TEST_F(CaptureEngineTest, RecordingThatCannotGoOnEndsByItself) {
  // 16 x 12 at 24 bits: rows of 48 bytes, 576 bytes a frame.
  const EndCase cases[] = {
      {"no screen source", {}, true, "no screen", "", 0, 0, 0, "no screen", ReportCode::kNoSource},
      {"no screen source, no reason given", {}, true, "", "", 0, 0, 0, "", ReportCode::kNoSource},
      {"the source refuses to begin",
       [](FakeState& s) {
         s.beginOk = false;
         s.failure = SourceFailure::kCancelled;
       },
       false, "", "", 1, 0, 0, "fake source", ReportCode::kShareCancelled},
      {"the first grab fails",
       [](FakeState& s) {
         s.limit = 0;
         s.failure = SourceFailure::kUnavailable;
       },
       false, "", "", 1, 0, 1, "fake source", ReportCode::kNoScreenCast},
      {"the source is lost",
       [](FakeState& s) {
         s.lostAfter = 3;
         s.failure = SourceFailure::kLost;
       },
       false, "", "", 1, 3, 4, "fake source", ReportCode::kSourceLost},
      // The source is not to blame, whatever it would say, and is not even asked.
      {"no frame file can be made", [](FakeState& s) { s.failure = SourceFailure::kLost; }, false,
       "", "/nonexistent/vimora-work", 0, 0, 0, "/nonexistent/vimora-work",
       ReportCode::kStoreNotMade},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh();
    if (c.arrange) c.arrange(*state);
    StartEngine(EngineSetup{
        .nullSource = c.nullSource, .factoryError = c.factoryError, .workFolder = c.workFolder});
    Post(WM_ENGINE_START, 5);
    ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
    const Note* stop = recorder.Last(WM_CAPTURE_STOPPED);
    if (*c.reason == '\0') {
      EXPECT_EQ(stop->report.text, "") << stop->report;
    } else {
      EXPECT_NE(stop->report.text.find(c.reason), std::string::npos) << stop->report;
    }
    EXPECT_EQ(stop->code, c.code);
    EXPECT_EQ(recorder.Count(WM_FRAME_CAPTURED), c.frames);
    // A stop asked for afterwards is still answered, without a reason this time.
    StopAndWait();
    EXPECT_TRUE(recorder.Last(WM_CAPTURE_STOPPED)->report.empty());
    EXPECT_EQ(recorder.Last(WM_CAPTURE_STOPPED)->code, ReportCode::kNone);
    EXPECT_EQ(state->Grabs(), c.grabs);
    {
      std::lock_guard lock(state->mu);
      EXPECT_EQ(state->begins, c.begins);
    }

    const QString path = PathFor("ended.gif");
    QFile::remove(path);
    const std::vector<Note> notes = MakeGif(20, 0.5f, path);
    EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
    if (c.frames > 0) {
      EXPECT_EQ(DecodeGif(path).FrameCount(), c.frames) << "the frames taken were not kept";
    } else {
      EXPECT_EQ(notes.size(), 1u);
      EXPECT_FALSE(QFileInfo::exists(path));
    }
  }
}

TEST_F(CaptureEngineTest, ALostSourceIsOpenedAnewAtTheNextStart) {
  state->lostAfter = 2;
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 1));
  EXPECT_EQ(recorder.LastFrameCount(), 2);
  EXPECT_EQ(state->sourcesMade.load(), 1);
  {
    // The desktop would let a new session record again.
    std::lock_guard lock(state->mu);
    state->lostAfter = INT_MAX;
  }
  EXPECT_GE(Record(3), 3);
  EXPECT_EQ(state->sourcesMade.load(), 2);
  EXPECT_EQ(state->liveSources.load(), 1);
}

TEST_F(CaptureEngineTest, EveryStartAsksTheSourceToBegin) {
  StartEngine();
  ASSERT_GE(Record(1), 1);
  ASSERT_GE(Record(1), 1);
  std::lock_guard lock(state->mu);
  EXPECT_EQ(state->begins, 2);
}

TEST_F(CaptureEngineTest, LaterFailedGrabsOfASourceNotLostGoOn) {
  // Grabs 3 and later fail but the source is not lost: the recording goes on, and
  // the two frames stay.
  state->limit = 2;
  StartEngine();
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(state->WaitUntil([&] { return state->grabs >= 6; }));
  EXPECT_EQ(StopAndWait(), 2);
  EXPECT_EQ(recorder.Count(WM_CAPTURE_STOPPED), 1);
  EXPECT_TRUE(recorder.Last(WM_CAPTURE_STOPPED)->report.empty());
}

// A fixed budget keeps the engine from reading the system's figures, so that the sizes
// below are the frames' own.
constexpr size_t kAmpleBudget = size_t{1} << 30;

TEST_F(CaptureEngineTest, AllocationFailureInAGrabEndsTheRecordingAndKeepsItsFrames) {
  // The third frame's 3640 bytes (40 x 30 at 24 bits, with the header) cannot be had.
  StartEngine(EngineSetup{.budget = kAmpleBudget, .region = {0, 0, 40, 30}});
  StopAndWait();  // the engine thread is up and idle
  ArmAllocationFailure(3640, 2);
  Post(WM_ENGINE_START, 5);
  ASSERT_TRUE(recorder.WaitForCount(WM_CAPTURE_STOPPED, 2));
  EXPECT_EQ(g_failed.load(), 1);
  EXPECT_EQ(recorder.Last(WM_CAPTURE_STOPPED)->code, ReportCode::kOutOfMemory);
  EXPECT_EQ(recorder.Last(WM_CAPTURE_STOPPED)->report.step, ReportStep::kGrabbing);
  EXPECT_EQ(recorder.Params(WM_FRAME_CAPTURED), (std::vector<qintptr>{1, 2}));
  StopAndWait();
  EXPECT_EQ(state->Grabs(), 3);

  const std::vector<Note> notes = MakeGif(20, 1.0f, PathFor("kept.gif"));
  EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
  EXPECT_EQ(DecodeGif(PathFor("kept.gif")).FrameCount(), 2);
}

TEST_F(CaptureEngineTest, AllocationFailureInAMakeGifKeepsTheRecording) {
  // 40 x 30 at ratio 1: each scaled copy is 3640 bytes; the GIF writer maps each to an
  // 8-bit frame of 2264 bytes (header, 256 colours, pixels).
  struct Case {
    const char* what;
    size_t size;
    long skip;
  };
  const Case cases[] = {
      {"the first copy", 3640, 0}, {"the last copy", 3640, 2}, {"the GIF writer", 2264, 1}};
  StartEngine(EngineSetup{.budget = kAmpleBudget, .region = {0, 0, 40, 30}});
  ASSERT_EQ(RecordExactly(3), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = PathFor("failed.gif");
    ArmAllocationFailure(c.size, c.skip);
    const std::vector<Note> notes = MakeGif(20, 1.0f, path);
    EXPECT_EQ(g_failed.load(), 1);
    // The writer's own words say what it ran out of.
    EXPECT_EQ(notes.back().report.code, ReportCode::kGifNotWritten) << notes.back().report;
    EXPECT_NE(notes.back().report.text.find("memory"), std::string::npos) << notes.back().report;
    EXPECT_FALSE(QFileInfo::exists(path));
    // The recording is whole: the next make GIF uses all of it.
    const std::vector<Note> again = MakeGif(20, 1.0f, PathFor("again.gif"));
    EXPECT_TRUE(again.back().report.empty()) << again.back().report;
    EXPECT_EQ(DecodeGif(PathFor("again.gif")).FrameCount(), 3);
  }
}

TEST_F(CaptureEngineTest, MakeGifThatWouldNotFitTheBudgetIsRefused) {
  // A 16 x 12 frame holds 576 bytes. Make GIF holds GifFramesInFlight() frames at once,
  // each as captured, scaled, and as its 8-bit image: at 100 % 576 + 576 + 192 bytes,
  // at 75 % (12 x 9) 576 + 324 + 108, at 50 % (8 x 6) 576 + 144 + 48. The length of the
  // recording does not count.
  const size_t n = static_cast<size_t>(GifFramesInFlight());
  struct Case {
    size_t budget;
    float ratio;
    int frames;
    bool refused;
  };
  const Case cases[] = {{1344 * n - 1, 1.0f, 3, true}, {1344 * n, 1.0f, 3, false},
                        {1344 * n, 1.0f, 40, false},   {1008 * n - 1, 0.75f, 3, true},
                        {1008 * n, 0.75f, 3, false},   {1008 * n - 1, 0.5f, 3, false},
                        {768 * n - 1, 0.5f, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.budget << " bytes at " << c.ratio << ", " << c.frames << " frames");
    engine.reset();
    state = std::make_shared<FakeState>();
    StartEngine(EngineSetup{.budget = c.budget});
    ASSERT_EQ(RecordExactly(c.frames), c.frames);
    const QString path = PathFor("budget.gif");
    QFile::remove(path);
    const std::vector<Note> notes = MakeGif(20, c.ratio, path);
    EXPECT_EQ(!notes.back().report.empty(), c.refused) << notes.back().report;
    EXPECT_EQ(QFileInfo::exists(path), !c.refused);
    if (c.refused) {
      EXPECT_EQ(notes.size(), 1u) << "a refused GIF started work";
      EXPECT_EQ(notes.back().wParam, static_cast<qintptr>(16 * c.ratio));
      EXPECT_EQ(notes.back().report.code, ReportCode::kGifNeedsMemory);
      EXPECT_GT(notes.back().report.sizes[0], notes.back().report.sizes[1]) << notes.back().report;
    } else {
      EXPECT_EQ(DecodeGif(path).FrameCount(), c.frames);
    }
  }
}

TEST_F(CaptureEngineTest, GifSidesBeyondWhatAGifHoldsAreRefused) {
  struct Case {
    const char* what;
    CaptureRegion region;
    float ratio;
    ReportCode refusal;  // kNone: the GIF is written
  };
  // The ratio of a settings file holding the largest Ratio there is.
  const float hugeRatio = static_cast<float>(INT_MAX / 100.0);
  const Case cases[] = {
      {"the widest GIF there is", {0, 0, 65535, 2}, 1.0f, ReportCode::kNone},
      {"one pixel wider", {0, 0, 65536, 2}, 1.0f, ReportCode::kGifTooLarge},
      {"a huge ratio", {0, 0, 16, 12}, hugeRatio, ReportCode::kGifTooLarge},
      {"a ratio whose product leaves int", {0, 0, 400, 12}, hugeRatio, ReportCode::kGifTooLarge},
      {"sides that fit, a frame that does not",
       {0, 0, 1, 1},
       65535.0f,
       ReportCode::kGifFrameTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();
    state = std::make_shared<FakeState>();
    StartEngine(EngineSetup{.region = c.region});
    ASSERT_EQ(RecordExactly(2), 2);
    const QString path = PathFor("side.gif");
    QFile::remove(path);
    const std::vector<Note> notes = MakeGif(20, c.ratio, path);
    const EngineReport& report = notes.back().report;
    EXPECT_EQ(report.code, c.refusal) << report;
    if (c.refusal == ReportCode::kNone) {
      const test::DecodedGif gif = DecodeGif(path);
      EXPECT_EQ(gif.width, c.region.Width());
      EXPECT_EQ(gif.height, c.region.Height());
    } else {
      if (c.refusal == ReportCode::kGifTooLarge) {
        EXPECT_EQ(report.sizes[2], 65535u) << report;
      }
      EXPECT_FALSE(QFileInfo::exists(path));
      // The recording stays: a GIF at a sensible scale is still made from it.
      const std::vector<Note> again = MakeGif(20, 0.5f, PathFor("small.gif"));
      EXPECT_TRUE(again.back().report.empty()) << again.back().report;
      EXPECT_EQ(DecodeGif(PathFor("small.gif")).FrameCount(), 2);
    }
  }
}

TEST_F(CaptureEngineTest, ARecordingOfNothingButBlackIsWrittenWithAWarning) {
  struct Case {
    const char* what;
    std::function<bool(int)> black;
    bool warned;
  };
  const Case cases[] = {
      {"every frame black", [](int) { return true; }, true},
      {"the first frame has a picture", [](int n) { return n != 1; }, false},
      {"a later frame has a picture", [](int n) { return n != 3; }, false},
      {"no frame black", [](int) { return false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine.reset();
    state = std::make_shared<FakeState>();
    state->black = c.black;
    StartEngine();
    ASSERT_EQ(RecordExactly(3), 3);
    const QString path = PathFor("black.gif");
    const std::vector<Note> notes = MakeGif(20, 0.5f, path);
    EXPECT_TRUE(notes.back().report.empty()) << notes.back().report;
    EXPECT_TRUE(DecodeGif(path).ok);
    EXPECT_EQ(notes.back().warning, c.warned ? ReportCode::kAllBlack : ReportCode::kNone);
  }
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  g_testThread = std::this_thread::get_id();
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
