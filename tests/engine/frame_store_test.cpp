/*
 * Checks that frames handed to a store come back from its file byte for byte, and that the store
 * fails in an orderly way. Tests make frames from seeds, keep copies, pass them in through
 * Append() or TryAppend(), and compare what a Reader returns with the copies. A worker does the
 * storing behind a queue, so a test calls Flush() before it relies on the final count, status or
 * file size. Failures are provoked with small disks, a file-size limit and frames without pixels,
 * while a gate stops the worker to put the queue in a known state. The last tests cover the rule
 * for how much disk room must stay free.
 */
#include "engine/frame_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace vimora {
namespace {

// 64-bit operands keep products such as 100 * kGiB from overflowing an int.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Every byte of the rows (padding too) and of the palette from the seed, so that a store
// that drops or moves any byte shows it.
Frame RandomFrame(int width, int height, int bpp, uint32_t seed) {
  // The same seed gives the same frame, so a test can ask for equal frames or different ones by
  // its choice of seeds.
  Frame f(width, height, bpp);
  std::mt19937 rng(seed);
  for (int i = 0; i < f.PaletteSize(); ++i) {
    // The initialisers in braces are evaluated left to right, which keeps the colours
    // reproducible. The fourth byte of an entry stays 0.
    f.Palette()[i] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                      static_cast<uint8_t>(rng()), 0};
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = f.Row(y);
    for (int x = 0; x < f.Stride(); ++x) row[x] = static_cast<uint8_t>(rng());
  }
  return f;
}

bool SameFrame(const Frame& a, const Frame& b) {
  // The sizes are compared first, so memcmp() does not run past the end of the smaller block.
  return a.DibSize() == b.DibSize() && std::memcmp(a.Dib(), b.Dib(), a.DibSize()) == 0;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // The iterator leaves out "." and "..", so an empty result means an empty folder. The order of
  // the names is unspecified; callers look at their number.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  return names;
}

// A tmpfs of the given size on a folder of its own, for a disk that really fills up.
// Mounting needs root (or a user namespace); without it the test is skipped.
class SmallDisk {
 public:
  explicit SmallDisk(uint64_t bytes) {
    if (folder_.path().empty()) return;
    const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0) mounted_ = true;
  }
  // The body runs before folder_ is destroyed, so the mount is gone by the time the folder is
  // removed. MNT_DETACH lets the unmount succeed even if a file on it is still open.
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return folder_.path(); }

 private:
  test::TempDir folder_;
  bool mounted_ = false;
};

FrameStore::Options Quiet() {
  // The machine's free room must not decide the outcome of tests about other things.
  FrameStore::Options o;
  o.keepRoom = false;
  return o;
}

std::unique_ptr<FrameStore> MakeStore(const std::string& folder,
                                      const FrameStore::Options& options = Quiet()) {
  std::string error;
  std::unique_ptr<FrameStore> store = FrameStore::Create(folder, options, &error);
  // This expectation reports the reason but does not stop the test, so callers must still assert
  // the pointer before using it.
  EXPECT_TRUE(store) << error;
  return store;
}

// ---- round trip ----

struct Shape {
  int width, height, bpp;
};

struct RoundTripCase {
  const char* what;
  std::vector<Shape> shapes;  // one frame each
  bool still;                 // every frame of a shape equals the first of that shape
  // How often a whole frame is stored, as in the cases named for every third and every second
  // frame; the other cases pass 0.
  size_t keyInterval;
};

TEST(FrameStore, GivesBackEveryFrameExactlyInAnyOrder) {
  const RoundTripCase cases[] = {
      {"random frames", {{64, 48, 24}, {64, 48, 24}, {64, 48, 24}, {64, 48, 24}}, false, 0},
      {"still frames", {{64, 48, 24}, {64, 48, 24}, {64, 48, 24}, {64, 48, 24}}, true, 0},
      {"1 x 1", {{1, 1, 24}, {1, 1, 24}, {1, 1, 24}}, false, 0},
      {"odd widths with row padding",
       {{3, 5, 24}, {333, 17, 24}, {333, 17, 24}, {7, 1, 24}},
       false,
       0},
      {"one column", {{1, 9, 24}, {1, 9, 24}}, false, 0},
      {"sizes change back and forth",
       {{40, 30, 24}, {41, 30, 24}, {40, 30, 24}, {40, 30, 24}, {40, 31, 24}},
       false,
       0},
      {"depths with palettes",
       {{17, 9, 8}, {17, 9, 8}, {17, 9, 4}, {33, 3, 1}, {17, 9, 24}},
       false,
       0},
      {"large", {{1920, 1080, 24}, {1920, 1080, 24}, {1920, 1080, 24}}, false, 0},
      {"whole frame every third",
       {{50, 20, 24},
        {50, 20, 24},
        {50, 20, 24},
        {50, 20, 24},
        {50, 20, 24},
        {50, 20, 24},
        {50, 20, 24}},
       false,
       3},
      {"still, whole frame every second", {{50, 20, 24}, {50, 20, 24}, {50, 20, 24}}, true, 2},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    FrameStore::Options options = Quiet();
    options.keyInterval = c.keyInterval;
    std::unique_ptr<FrameStore> store = MakeStore(dir.path(), options);
    ASSERT_TRUE(store);
    std::vector<Frame> sent;
    for (size_t i = 0; i < c.shapes.size(); ++i) {
      const Shape& s = c.shapes[i];
      // A frame is repeated only if the one before it has the same size and depth; a change of
      // shape starts a new random picture.
      const bool repeat = c.still && i > 0 && sent.back().Width() == s.width &&
                          sent.back().Height() == s.height && sent.back().Bpp() == s.bpp;
      // The conditional yields a temporary Frame, so push_back() does not take a reference into
      // the vector that it may be reallocating. The seed i + 1 makes frames that are not repeats
      // differ.
      sent.push_back(repeat ? sent.back()
                            : RandomFrame(s.width, s.height, s.bpp, static_cast<uint32_t>(i + 1)));
      ASSERT_TRUE(store->Append(std::make_unique<Frame>(sent.back())));
    }
    // Append() returning true means that the frame was accepted, not that it is in the file; the
    // count is complete after this.
    const StoreStatus status = store->Flush();
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(store->Count(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto entry = store->At(i);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->width, sent[i].Width());
      EXPECT_EQ(entry->height, sent[i].Height());
      EXPECT_EQ(entry->bpp, sent[i].Bpp());
    }

    std::string error;
    {
      // One output frame for all, whatever their sizes: it is remade when it must be.
      FrameStore::Reader reader(*store);
      Frame out;
      for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(reader.Read(i, out, &error)) << i << ": " << error;
        EXPECT_TRUE(SameFrame(out, sent[i])) << "in order, frame " << i;
      }
    }
    {
      FrameStore::Reader reader(*store);
      Frame out;
      // The test comes before the decrement, so four frames are visited as 3, 2, 1, 0 without the
      // unsigned index wrapping. Going backwards, the reader cannot build a frame from the one it
      // has just returned by moving forward.
      for (size_t i = sent.size(); i-- > 0;) {
        ASSERT_TRUE(reader.Read(i, out, &error)) << i << ": " << error;
        EXPECT_TRUE(SameFrame(out, sent[i])) << "backwards, frame " << i;
      }
      // Again after jumping about, and the same frame twice.
      for (size_t i : {size_t{1}, size_t{0}, sent.size() - 1, sent.size() - 1, size_t{1}}) {
        if (i >= sent.size()) continue;
        ASSERT_TRUE(reader.Read(i, out, &error)) << i << ": " << error;
        EXPECT_TRUE(SameFrame(out, sent[i])) << "jumping, frame " << i;
      }
    }
    {
      // Forwards with frames left out, as a reader that skips repeated frames goes.
      FrameStore::Reader reader(*store);
      Frame out;
      // The step alternates between one and two: seven frames are read as 0, 1, 3, 4, 6.
      for (size_t i = 0; i < sent.size(); i += 1 + i % 3) {
        ASSERT_TRUE(reader.Read(i, out, &error)) << i << ": " << error;
        EXPECT_TRUE(SameFrame(out, sent[i])) << "skipping, frame " << i;
      }
    }
  }
}

TEST(FrameStore, ReaderReusesTheCallersBufferAndKeepsItsOwnCopy) {
  test::TempDir dir;
  std::unique_ptr<FrameStore> store = MakeStore(dir.path());
  ASSERT_TRUE(store);
  std::vector<Frame> sent;
  for (uint32_t i = 0; i < 4; ++i) {
    sent.push_back(RandomFrame(31, 7, 24, i + 10));
    store->Append(std::make_unique<Frame>(sent.back()));
  }
  ASSERT_TRUE(store->Flush().ok());
  FrameStore::Reader reader(*store);
  // Already has the shape of the stored frames, so the reader has no reason to remake it and the
  // address taken below must stay the same.
  Frame out(31, 7, 24);
  const uint8_t* buffer = out.Dib();
  std::string error;
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(reader.Read(i, out, &error)) << error;
    EXPECT_EQ(out.Dib(), buffer) << "frame " << i << " took a new buffer";
    EXPECT_TRUE(SameFrame(out, sent[i]));
    // What the caller does to its frame (scaling it, say) must not reach the next one.
    std::memset(out.Row(3), 0x5a, static_cast<size_t>(out.Stride()));
  }
}

TEST(FrameStore, ReadingPastTheEndFails) {
  test::TempDir dir;
  std::unique_ptr<FrameStore> store = MakeStore(dir.path());
  ASSERT_TRUE(store);
  store->Append(std::make_unique<Frame>(RandomFrame(8, 8, 24, 1)));
  ASSERT_TRUE(store->Flush().ok());
  FrameStore::Reader reader(*store);
  Frame out;
  std::string error;
  // One frame is stored, so index 1 is the first one past the end.
  EXPECT_FALSE(reader.Read(1, out, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(store->At(1));
}

// ---- what the difference saves ----

TEST(FrameStore, AStillScreenCostsAlmostNothing) {
  test::TempDir dir;
  std::unique_ptr<FrameStore> store = MakeStore(dir.path());
  ASSERT_TRUE(store);
  const Frame still = RandomFrame(640, 480, 24, 7);
  Frame caret = still;  // the same screen with a 2 x 14 caret drawn on it
  // Pixel 300 begins at byte 3 * 300 and two pixels take 6 bytes; over rows 100 to 113 the caret
  // changes at most 84 bytes.
  for (int y = 100; y < 114; ++y) std::memset(caret.Row(y) + 3 * 300, 0, 6);
  // Frames 1, 2 and 4 equal the frame before them. Frame 3 brings the caret and frame 5 takes it
  // away again, so both of these are changes.
  const Frame sequence[] = {still, still, still, caret, caret, still};
  for (const Frame& f : sequence) ASSERT_TRUE(store->Append(std::make_unique<Frame>(f)));
  ASSERT_TRUE(store->Flush().ok());
  ASSERT_EQ(store->Count(), 6u);

  // Random pixels do not compress: the first frame costs about its size.
  EXPECT_GT(store->At(0)->size, still.PixelBytes() * 9 / 10);
  for (size_t i : {1, 2, 4}) EXPECT_EQ(store->At(i)->size, 0u) << "unchanged frame " << i;
  for (size_t i : {3, 5}) {
    EXPECT_GT(store->At(i)->size, 0u) << "changed frame " << i;
    EXPECT_LT(store->At(i)->size, 256u) << "a caret's change costs a few bytes, frame " << i;
  }
  // The file holds the frames' data and nothing besides, with no header or per-frame overhead. The
  // first size is widened so that the sum is done in 64 bits.
  EXPECT_EQ(store->FileBytes(),
            uint64_t{store->At(0)->size} + store->At(3)->size + store->At(5)->size);

  FrameStore::Reader reader(*store);
  Frame out;
  std::string error;
  // Frames that took no room in the file must still come back whole.
  for (size_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(reader.Read(i, out, &error)) << error;
    EXPECT_TRUE(SameFrame(out, sequence[i])) << i;
  }
}

// ---- the file ----

TEST(FrameStore, FileIsPrivateAndGoesWithTheStore) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named file");
    test::TempDir dir;
    FrameStore::Options options = Quiet();
    options.unnamed = unnamed;
    std::unique_ptr<FrameStore> store = MakeStore(dir.path(), options);
    ASSERT_TRUE(store);
    store->Append(std::make_unique<Frame>(RandomFrame(20, 20, 24, 3)));
    ASSERT_TRUE(store->Flush().ok());

    struct stat st {};
    // Path() has to lead to the open file even when it has no name in the folder.
    ASSERT_EQ(::stat(store->Path().c_str(), &st), 0) << store->Path();
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), store->FileBytes());
    // An unnamed file shows no name in the folder at all; a named one only its own.
    EXPECT_EQ(Entries(dir.path()).size(), unnamed ? 0u : 1u);

    store.reset();
    EXPECT_TRUE(Entries(dir.path()).empty());
  }
}

TEST(FrameStore, AMissingFolderIsReported) {
  test::TempDir dir;
  for (bool unnamed : {true, false}) {
    FrameStore::Options options = Quiet();
    options.unnamed = unnamed;
    std::string error;
    // Both ways of creating the file must fail on a missing folder, with a message that names it.
    EXPECT_FALSE(FrameStore::Create(dir.path() + "/absent", options, &error));
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
  }
}

// ---- failures ----

// Fills the store with incompressible frames until it refuses one; returns what it took.
std::vector<Frame> FillUntilRefused(FrameStore& store, int maxFrames) {
  std::vector<Frame> sent;
  for (int i = 0; i < maxFrames; ++i) {
    // A frame holds 256 * 256 * 3 = 196608 bytes of pixels, so about ten fit into 2 MiB and a
    // limit of 60 frames is ample.
    sent.push_back(RandomFrame(256, 256, 24, static_cast<uint32_t>(100 + i)));
    if (!store.Append(std::make_unique<Frame>(sent.back()))) break;
    // Waiting after each frame ties a failure to the frame that caused it. That frame is already
    // in the list, so the list ends with one that was not stored.
    if (!store.Flush().ok()) break;
  }
  return sent;
}

void ExpectStoredFramesReadable(const FrameStore& store, const std::vector<Frame>& sent) {
  FrameStore::Reader reader(store);
  Frame out;
  std::string error;
  // Goes by the store's count, since sent may end with a refused frame. A failed assertion leaves
  // this helper only, not the test that called it.
  for (size_t i = 0; i < store.Count(); ++i) {
    ASSERT_TRUE(reader.Read(i, out, &error)) << i << ": " << error;
    EXPECT_TRUE(SameFrame(out, sent[i])) << i;
  }
}

struct FullDiskCase {
  const char* what;
  bool fileSizeLimit;  // else a full tmpfs
  // The errno value expected in the store's status.
  int sysError;
};

TEST(FrameStore, AFullDiskIsReportedAndEarlierFramesStay) {
  const FullDiskCase cases[] = {
      {"full tmpfs", false, ENOSPC},
      {"file-size limit", true, EFBIG},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the store, so the store is destroyed before the disk is unmounted.
    SmallDisk disk(2 * kMiB);
    test::TempDir plain;
    std::string folder = plain.path();
    if (!c.fileSizeLimit) {
      if (!disk.mounted()) {
        std::printf("skipped \"%s\": cannot mount a tmpfs here (%s)\n", c.what,
                    std::strerror(errno));
        continue;
      }
      folder = disk.path();
    }
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    void (*savedSignal)(int) = SIG_DFL;
    if (c.fileSizeLimit) {
      struct rlimit limit = saved;
      // Lowers only the soft limit; a process may raise that again up to the hard limit without
      // privileges, which restoring it relies on.
      limit.rlim_cur = 2 * kMiB;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
      // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
      // ignored, the write fails with EFBIG instead and the store can report it.
      savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    }
    std::unique_ptr<FrameStore> store = MakeStore(folder);
    ASSERT_TRUE(store);
    const std::vector<Frame> sent = FillUntilRefused(*store, 60);
    if (c.fileSizeLimit) {
      ::setrlimit(RLIMIT_FSIZE, &saved);
      // The limit and the signal handling belong to the whole process, so both are put back before
      // the checks begin.
      std::signal(SIGXFSZ, savedSignal);
    }

    const StoreStatus status = store->Status();
    EXPECT_EQ(status.error, StoreError::Write);
    EXPECT_EQ(status.sysError, c.sysError) << status.message;
    EXPECT_FALSE(status.message.empty());
    const size_t stored = store->Count();
    EXPECT_GT(stored, 0u);
    // At least the last frame sent was refused.
    EXPECT_LT(stored, sent.size());
    ExpectStoredFramesReadable(*store, sent);

    // The part of the refused frame that got onto the disk is given back.
    struct stat st {};
    ASSERT_EQ(::stat(store->Path().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), store->FileBytes());

    // The store stays stopped and says so.
    EXPECT_FALSE(store->Append(std::make_unique<Frame>(RandomFrame(4, 4, 24, 1))));
    auto frame = std::make_unique<Frame>(RandomFrame(4, 4, 24, 1));
    EXPECT_EQ(store->TryAppend(frame), FrameStore::TryResult::Failed);
    // After a failure the frame stays with the caller, just as it does when the queue is full.
    EXPECT_TRUE(frame);
    EXPECT_EQ(store->Flush().error, StoreError::Write);
    EXPECT_EQ(store->Count(), stored);

    store.reset();
    EXPECT_TRUE(Entries(folder).empty());
  }
}

TEST(FrameStore, StopsBeforeTheDiskRunsLow) {
  SmallDisk disk(8 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // An 8 MiB disk never keeps 1 GiB free: the very first frame is refused, unwritten.
  std::unique_ptr<FrameStore> store = MakeStore(disk.path(), FrameStore::Options());
  ASSERT_TRUE(store);
  store->Append(std::make_unique<Frame>(RandomFrame(64, 64, 24, 5)));
  // The refusal shows up when the worker reaches the frame, so it is read from the flush and not
  // from Append().
  const StoreStatus status = store->Flush();
  EXPECT_EQ(status.error, StoreError::LowRoom);
  EXPECT_FALSE(status.message.empty());
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_EQ(store->FileBytes(), 0u);
}

TEST(FrameStore, AFrameWithoutPixelsStopsTheStoreAndKeepsTheOthers) {
  test::TempDir dir;
  std::unique_ptr<FrameStore> store = MakeStore(dir.path());
  ASSERT_TRUE(store);
  const Frame first = RandomFrame(10, 10, 24, 9);
  store->Append(std::make_unique<Frame>(first));
  // A default-made frame has no pixels. It passes through the queue like any other and stops the
  // store when its turn comes.
  store->Append(std::make_unique<Frame>());
  EXPECT_EQ(store->Flush().error, StoreError::BadFrame);
  // The store has already failed by now, so it takes nothing more, not even a null pointer to look
  // at.
  EXPECT_FALSE(store->Append(nullptr));
  ASSERT_EQ(store->Count(), 1u);
  ExpectStoredFramesReadable(*store, {first});
}

// ---- the queue ----

// Holds the worker inside its afterEach call until opened.
class Gate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(m_);
    ++entered_;
    // Announces the arrival before going to sleep. WaitEntered() shares this condition variable
    // with the wait for open_, hence notify_all().
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void WaitEntered(int n) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(FrameStore, QueueHoldsAtMostItsDepthAndAppendWaitsForRoom) {
  for (size_t depth : {size_t{1}, size_t{3}}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    test::TempDir dir;
    // Declared before the store, so it is destroyed after it and the worker cannot call into a
    // dead gate.
    Gate gate;
    FrameStore::Options options = Quiet();
    options.queueDepth = depth;
    options.afterEach = [&gate] { gate.Enter(); };
    std::unique_ptr<FrameStore> store = MakeStore(dir.path(), options);
    ASSERT_TRUE(store);

    std::vector<Frame> sent;
    // For depth 3 that is six frames: 0 goes to the worker, 1 to 3 fill the queue, 4 is refused at
    // first and 5 follows it.
    for (uint32_t i = 0; i < depth + 3; ++i) sent.push_back(RandomFrame(16, 16, 24, i + 20));
    // The worker takes frame 0 and stays busy with it.
    ASSERT_TRUE(store->Append(std::make_unique<Frame>(sent[0])));
    // Without this wait frame 0 might still be in the queue, and the queue would seem to hold one
    // frame fewer.
    gate.WaitEntered(1);

    // Then the queue takes exactly depth frames.
    size_t next = 1;
    for (; next <= depth; ++next) {
      auto f = std::make_unique<Frame>(sent[next]);
      ASSERT_EQ(store->TryAppend(f), FrameStore::TryResult::Queued) << next;
      EXPECT_FALSE(f);
    }
    auto refused = std::make_unique<Frame>(sent[next]);
    EXPECT_EQ(store->TryAppend(refused), FrameStore::TryResult::Full);
    ASSERT_TRUE(refused) << "a frame the queue refused must stay with the caller";
    // Frame 0 counts as stored while the worker is still in afterEach; the frames in the queue do
    // not count yet.
    EXPECT_EQ(store->Count(), 1u);

    // A blocking Append goes through once the worker moves on; nothing is lost or reordered.
    std::thread producer([&] {
      EXPECT_TRUE(store->Append(std::move(refused)));
      EXPECT_TRUE(store->Append(std::make_unique<Frame>(sent[next + 1])));
    });
    gate.Open();
    // The producer must have handed over its last frame before the flush, or the count could come
    // up short.
    producer.join();
    ASSERT_TRUE(store->Flush().ok());
    ASSERT_EQ(store->Count(), sent.size());
    ExpectStoredFramesReadable(*store, sent);
  }
}

TEST(FrameStore, AProducerWaitingOnAFullQueueIsReleasedWhenTheStoreFails) {
  test::TempDir dir;
  Gate gate;
  FrameStore::Options options = Quiet();
  options.queueDepth = 1;
  options.afterEach = [&gate] { gate.Enter(); };
  std::unique_ptr<FrameStore> store = MakeStore(dir.path(), options);
  ASSERT_TRUE(store);
  const Frame first = RandomFrame(12, 12, 24, 1);
  ASSERT_TRUE(store->Append(std::make_unique<Frame>(first)));
  gate.WaitEntered(1);
  // With the worker held at the gate, this frame fills the queue's single slot, so the next
  // TryAppend() must find it full.
  ASSERT_TRUE(store->Append(std::make_unique<Frame>()));  // fails the store once reached
  auto waiting = std::make_unique<Frame>(RandomFrame(12, 12, 24, 2));
  ASSERT_EQ(store->TryAppend(waiting), FrameStore::TryResult::Full);
  // The producer either slips into the slot the bad frame leaves or sees the failure;
  // either way it must not wait for ever, and nothing after the failure is stored.
  std::thread producer([&] { store->Append(std::move(waiting)); });
  gate.Open();
  producer.join();
  EXPECT_EQ(store->Flush().error, StoreError::BadFrame);
  // The first frame was stored before the failure and has to survive it.
  ASSERT_EQ(store->Count(), 1u);
  ExpectStoredFramesReadable(*store, {first});
}

TEST(FrameStore, ReadsWhileFramesAreStillComing) {
  test::TempDir dir;
  std::unique_ptr<FrameStore> store = MakeStore(dir.path());
  ASSERT_TRUE(store);
  std::vector<Frame> sent;
  // Frames 0, 1, 3, 6 and so on share seed 1, so the stream has an unchanged frame at 1 and a
  // picture that keeps coming back among others that differ.
  for (uint32_t i = 0; i < 40; ++i) sent.push_back(RandomFrame(24, 10, 24, i % 3 == 0 ? 1 : i));
  std::thread producer([&] {
    for (const Frame& f : sent) store->Append(std::make_unique<Frame>(f));
  });
  FrameStore::Reader reader(*store);
  Frame out;
  std::string error;
  for (size_t i = 0; i < sent.size();) {
    // A frame may be read once the count covers it. Until then the loop gives way to the other
    // threads and tries the same index again.
    if (i >= store->Count()) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(reader.Read(i, out, &error)) << error;
    EXPECT_TRUE(SameFrame(out, sent[i])) << i;
    ++i;
  }
  producer.join();
  EXPECT_TRUE(store->Flush().ok());
}

// ---- room on the disk ----

struct RoomCase {
  const char* what;
  // Free bytes come first, then the total.
  DiskRoom room;
  // Bytes about to be written; the rule looks at what would be left after them.
  uint64_t more;
  bool keeps;
};

TEST(KeepsRoom, LeavesTheLargerOfOneGibAndFivePercent) {
  // 5 % of 100 GiB is 5 GiB, so with 6 GiB free exactly 1 GiB may be written. Of 10 GiB it is half
  // a GiB, so the 1 GiB floor decides. For 20 GiB + 19 bytes it is 1 GiB + 0.95, rounded up to 1
  // GiB + 1, which 2 GiB + 2 free just leaves. The huge sizes catch a percentage whose
  // multiplication wraps in 64 bits, and 200 wanted of 100 free catches a subtraction that does.
  const RoomCase cases[] = {
      {"large disk: 5 % of 100 GiB left exactly", {6 * kGiB, 100 * kGiB}, kGiB, true},
      {"large disk: a byte below 5 %", {6 * kGiB, 100 * kGiB}, kGiB + 1, false},
      {"small disk: 1 GiB left exactly", {2 * kGiB, 10 * kGiB}, kGiB, true},
      {"small disk: a byte below 1 GiB", {2 * kGiB, 10 * kGiB}, kGiB + 1, false},
      {"5 % rounds up", {2 * kGiB + 2, 20 * kGiB + 19}, kGiB + 1, true},
      {"5 % rounds up, a byte short", {2 * kGiB + 1, 20 * kGiB + 19}, kGiB + 1, false},
      {"nothing more on a disk already low", {kGiB - 1, 10 * kGiB}, 0, false},
      {"more than is free", {100, 10 * kGiB}, 200, false},
      {"an empty file system", {0, 0}, 0, false},
      {"a huge disk, 4 % free", {UINT64_MAX / 25, UINT64_MAX}, kGiB, false},
      {"a huge disk with room", {UINT64_MAX / 10, UINT64_MAX / 4}, kGiB, true},
  };
  for (const RoomCase& c : cases) EXPECT_EQ(KeepsRoom(c.room, c.more), c.keeps) << c.what;
}

TEST(KeepsRoom, ReadsTheFolderFileSystem) {
  SmallDisk disk(8 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::optional<DiskRoom> room = ReadDiskRoom(disk.path());
  ASSERT_TRUE(room);
  EXPECT_EQ(room->totalBytes, 8 * kMiB);
  // A fresh tmpfs has nothing in it, so its free room equals its size.
  EXPECT_EQ(room->freeBytes, 8 * kMiB);
  // Even with nothing to write, 8 MiB is below the 1 GiB that must stay free.
  EXPECT_FALSE(FolderKeepsRoom(disk.path(), 0));

  test::TempDir dir;
  EXPECT_FALSE(ReadDiskRoom(dir.path() + "/absent"));
  // When the room cannot be read, the answer is the same as for a disk that is too full.
  EXPECT_FALSE(FolderKeepsRoom(dir.path() + "/absent", 0));
}

}  // namespace
}  // namespace vimora
