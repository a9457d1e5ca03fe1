#pragma once

#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "capture/screen_source.h"
#include "engine/frame_store.h"
#include "engine/live_palette.h"

class QThread;

namespace vimora {

// Records a screen rectangle on a timer and turns the recording into a GIF, on a
// thread of its own. The recording goes, compressed, into a frame file of the working
// folder, so it may last as long as the disk has room; making a GIF holds only a few
// frames at a time. The owner sets parameters with the setters and then posts a
// command (PostThreadMessage), which takes the values set so far with it: the engine
// thread reads only the commands it takes, never a field the owner writes. The engine
// answers with MessageEvents posted to the notify receiver. See engine_messages.h for
// the numbers and payloads.
//
// Every member function but the Worker's belongs to the owner's thread.
class CCaptureEngine {
 public:
  using SourceFactory = std::function<std::unique_ptr<ScreenSource>(std::string* error)>;

  // The factory runs on the engine thread when the thread starts.
  explicit CCaptureEngine(SourceFactory factory = CreateScreenSource);
  ~CCaptureEngine();  // stops the thread if it still runs
  CCaptureEngine(const CCaptureEngine&) = delete;
  CCaptureEngine& operator=(const CCaptureEngine&) = delete;

  void SetNotifyWindow(QObject* receiver);
  // The region of the next WM_ENGINE_START (what it grabs for the whole recording) and
  // of the next WM_ENGINE_MAKEGIF (the GIF's size). Ignored when right < left or
  // bottom < top, or when a side does not fit in 32 bits.
  void SetRegion(int left, int top, int right, int bottom);
  // What the next WM_ENGINE_MAKEGIF writes: the GIF frame rate, its size relative to
  // the region, and the file at path, created or emptied (never through a symbolic link)
  // and removed again when the GIF fails.
  void SetGifParams(int rate, float ratio, const std::string& path);
  // The same with the GIF written to a descriptor from where it stands; shown names it
  // in messages. The descriptor stays the owner's: the owner opened it (its file created
  // exclusively, say), keeps it open until that command's WM_GIF_DONE, then closes it,
  // and removes what a failed GIF left there.
  void SetGifParams(int rate, float ratio, int fd, const std::string& shown);
  // The scale in force at the next WM_ENGINE_START (SetGifParams sets it too): while that
  // recording is taken, its frames are scaled by it and built into a palette on a thread of
  // its own, so that a make GIF at the same size only maps and writes.
  void SetScale(float ratio);
  // Whether the next commands build the palette while recording (WM_ENGINE_START) and use
  // it (WM_ENGINE_MAKEGIF); on by default. Either way a GIF has the same bytes.
  void SetLivePalette(bool on);
  // How many make GIFs so far took the palette built while recording. Any thread.
  uint64_t LivePaletteGifs() const { return livePaletteGifs_.load(); }
  // Asks every make GIF posted so far to give up: the one being made stops at its next
  // frame, one still queued stops before it begins, and each still answers with its
  // WM_GIF_DONE, reporting kGifStopped; the GIF file is left as a failed GIF leaves it.
  // A make GIF posted later is not affected. Safe to call at any time, even with no GIF
  // under way (a stop signal, a logout).
  void CancelGif();
  // The bytes a make GIF may take for the frames it holds at once (see RefuseGif in the
  // source): a scale whose frames would not fit is refused before any work. By default
  // the engine asks MemoryBudget() at every make GIF. Set before StartThread.
  void SetMemoryBudget(size_t bytes);
  // The folder for the recording's frame file and the scaled frames of a make GIF; the
  // owner keeps it, private to this user, while the thread runs. Without one the engine
  // makes a working folder of its own when its thread starts (a WorkFolder) and
  // removes it when the thread ends. Set before StartThread.
  void SetWorkFolder(const std::string& folder);
  // How the recording's frames are stored (tests: a disk that really fills up, without
  // the room check). Set before StartThread.
  void SetStoreOptions(const FrameStore::Options& options);

  bool StartThread();
  // Posts the quit command behind everything already queued and waits for the thread.
  void StopThread();
  // Identifies the running engine thread; 0 when none runs.
  quintptr GetThreadId() const;
  // Posts a command (WM_ENGINE_START, WM_ENGINE_STOP, WM_ENGINE_MAKEGIF) to the engine
  // thread, with the values the setters staged for it; false when no thread runs.
  bool PostThreadMessage(int message, qintptr wParam, qintptr lParam);

 private:
  class Worker;
  friend class Worker;

  // Runs on the engine thread only: the recording and its file go, the palette built
  // while recording it first (its thread joined).
  void ClearCaptured();

  SourceFactory factory_;
  // The recording: its frames on disk, their index in memory. Null before the first
  // recording and after ClearCaptured. Touched by the engine thread alone while it runs.
  std::unique_ptr<FrameStore> m_captured;
  // The palette built while the recording is taken, from its store; goes before it.
  std::unique_ptr<LivePalette> m_live;
  // Staged by the setters, on the owner's thread alone; PostThreadMessage copies them
  // into the command.
  CaptureRegion m_region{150, 200, 550, 450};
  int m_gifFps = 20;
  float m_ratio = 0.5f;
  bool livePalette_ = true;
  std::string m_outputPath;
  int outputFd_ = -1;  // when set, the GIF goes here and m_outputPath only names it
  // Each make GIF posted takes the next number (owner's thread only); CancelGif stops
  // those up to the number it finds, which the engine thread reads.
  uint64_t gifsPosted_ = 0;
  std::atomic<uint64_t> gifsCancelled_{0};
  std::atomic<uint64_t> livePaletteGifs_{0};
  // Set once before StartThread; the owner outlives the engine thread. A plain pointer
  // because a QPointer may not be read from another thread.
  QObject* m_hNotifyWnd = nullptr;
  // Set by SetMemoryBudget; without it the engine measures the budget itself.
  std::optional<size_t> memoryBudget_;
  // Set before StartThread, read by the engine thread.
  std::string workFolder_;
  FrameStore::Options storeOptions_;
  std::unique_ptr<QThread> m_hThread;
  // Created here, moved to the engine thread before it starts, deleted here after the
  // thread has ended.
  std::unique_ptr<Worker> worker_;
  std::future<void> finished_;
  std::atomic<quintptr> m_threadId{0};
};

}  // namespace vimora
