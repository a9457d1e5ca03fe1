/*
 * Receives screen frames from PipeWire streams and keeps the newest of each for other threads.
 * Connect starts a loop thread and opens the core, and AddStream offers formats to a node;
 * callbacks on the loop thread then settle the format, copy buffers into a private back buffer and
 * let PublishFrame swap it to the front. Setup and teardown take the loop lock; front frames,
 * counts and the lost state are under mutex_, which callbacks take while the loop lock is held. A
 * stream error, a removed node or a broken connection marks the whole capture lost.
 */
#include "capture/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/unique_fd.h"

namespace vimora {

namespace {

// Formats offered to the producer, most common first.
constexpr spa_video_format kFormats[] = {
    SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
    SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR,
};

// The layout gives the byte offsets of blue, green and red in a four-byte pixel. SPA names these
// formats in memory order, so xRGB has red at 1, green at 2 and blue at 3, hence {3, 2, 1}. Alpha
// is treated like padding.
bool LayoutOf(spa_video_format format, PixelLayout* layout) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      *layout = {0, 1, 2};
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      *layout = {2, 1, 0};
      return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      *layout = {3, 2, 1};
      return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      *layout = {1, 2, 3};
      return true;
    default:
      return false;
  }
}

}  // namespace

struct PipeWireCapture::Loop {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
};

// The listener keeps this object's address as its callback data, so a Stream stays put on the heap
// and only its unique_ptr moves into streams_.
struct PipeWireCapture::Stream {
  PipeWireCapture* owner = nullptr;
  uint32_t nodeId = 0;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  bool connected = false;  // reached a state past "connecting"
  // Loop thread only.
  spa_video_info_raw format{};
  PixelLayout layout;
  bool formatKnown = false;
  std::vector<uint8_t> back;
  // Guarded by the owner's mutex.
  std::vector<uint8_t> front;
  StreamFrame frontFrame;
  uint64_t frames = 0;
};

struct PipeWireCapture::Callbacks {
  // An error counts at once, but unconnected only after the stream has been paused or streaming:
  // before that it is merely the state a stream begins in.
  static void StateChanged(Stream& s, pw_stream_state state, const char* error) {
    switch (state) {
      case PW_STREAM_STATE_ERROR:
        s.owner->MarkLost(std::string("the screen stream failed: ") +
                          (error ? error : "no reason given"));
        break;
      case PW_STREAM_STATE_UNCONNECTED:
        if (s.connected) s.owner->MarkLost("the screen stream was disconnected");
        break;
      case PW_STREAM_STATE_PAUSED:
      case PW_STREAM_STATE_STREAMING:
        s.connected = true;
        break;
      default:
        break;
    }
  }

  // A null param means the format was cleared and carries nothing to read. A raw video format
  // unknown to LayoutOf ends the capture, since its pixels could not be described to a reader.
  static void ParamChanged(Stream& s, uint32_t id, const spa_pod* param) {
    if (param == nullptr || id != SPA_PARAM_Format) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || !LayoutOf(info.format, &s.layout)) {
      s.formatKnown = false;
      s.owner->MarkLost("the screen stream offered no pixel format we can read");
      return;
    }
    s.format = info;
    s.formatKnown = true;

    uint8_t buffer[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof(buffer));
    // Shared memory only: reading a DMA-BUF would need the GPU's help.
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(s.stream, params, 1);
  }

  // Nothing may unwind into PipeWire's C code: whatever a callback throws ends the capture
  // with a reason instead.
  template <typename Body>
  static void Guarded(PipeWireCapture* owner, Body&& body) noexcept {
    try {
      body();
    } catch (const std::bad_alloc&) {
      // Building a reason may be what ran out of memory, so this call stores only a pointer to a
      // literal.
      owner->MarkLostFixed("the screen stream could not be read: out of memory");
    } catch (...) {
      owner->MarkLostFixed("the screen stream could not be read: an unexpected error");
    }
  }

  static void Process(Stream& s) {
    // Only the newest of the buffers waiting matters; the others go straight back.
    pw_buffer* newest = nullptr;
    // With A, B and C waiting, A and B are requeued in turn and C is left to be copied.
    while (pw_buffer* b = pw_stream_dequeue_buffer(s.stream)) {
      if (newest) pw_stream_queue_buffer(s.stream, newest);
      newest = b;
    }
    if (newest == nullptr) return;
    // The buffer goes back to the stream whatever the copy does.
    Guarded(s.owner, [&] { Copy(s, newest->buffer); });
    pw_stream_queue_buffer(s.stream, newest);
  }

  // Packs the rows into back without holding mutex_, so that readers are held up only for the
  // swap. An empty, corrupted or unmapped buffer is dropped, and the former frame stays in front.
  static void Copy(Stream& s, const spa_buffer* buf) {
    if (s.formatKnown && buf->n_datas > 0 && buf->datas[0].data != nullptr &&
        buf->datas[0].chunk != nullptr && buf->datas[0].chunk->size > 0 &&
        (buf->datas[0].chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
      const spa_data& d = buf->datas[0];
      const int width = static_cast<int>(s.format.size.width);
      const int height = static_cast<int>(s.format.size.height);
      const size_t rowBytes = static_cast<size_t>(width) * 4;
      // A stride of zero or less is taken as rows without padding. In the size check below the
      // last row needs only its pixels: 1920 x 1080 with a stride of 8192 needs 8192 * 1079 + 7680
      // = 8846848 bytes after the offset.
      const size_t stride = d.chunk->stride > 0 ? static_cast<size_t>(d.chunk->stride) : rowBytes;
      const size_t offset = d.maxsize > 0 ? d.chunk->offset % d.maxsize : 0;
      // A buffer too small for the negotiated size is skipped, never read past.
      if (width > 0 && height > 0 && stride >= rowBytes &&
          offset + stride * (height - 1) + rowBytes <= d.maxsize) {
        const auto* src = static_cast<const uint8_t*>(d.data) + offset;
        s.back.resize(rowBytes * height);  // allocates only when the size grows
        for (int y = 0; y < height; ++y) {
          std::memcpy(s.back.data() + rowBytes * y, src + stride * y, rowBytes);
        }
        s.owner->PublishFrame(s, width, height);
      }
    }
  }

  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto& s = *static_cast<Stream*>(data);
    Guarded(s.owner, [&] { StateChanged(s, state, error); });
  }
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& s = *static_cast<Stream*>(data);
    Guarded(s.owner, [&] { ParamChanged(s, id, param); });
  }
  static void OnProcess(void* data) { Process(*static_cast<Stream*>(data)); }

  static void OnCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
    // Errors about other objects reach their streams as state changes.
    if (id != PW_ID_CORE) return;
    auto* capture = static_cast<PipeWireCapture*>(data);
    Guarded(capture, [&] {
      std::string reason = "the PipeWire connection failed: ";
      reason += message ? message : spa_strerror(res);
      capture->MarkLost(reason);
    });
  }

  // A removed node is the surest sign of an ended stream: a stream whose peer went away
  // may only pause.
  static void OnGlobalRemove(void* data, uint32_t id) {
    auto* capture = static_cast<PipeWireCapture*>(data);
    Guarded(capture, [&] {
      // Runs under the loop lock, which AddStream also holds while it adds to streams_. The
      // registry reports objects of other kinds and programs too, so ids that are not ours are
      // passed over.
      for (const auto& s : capture->streams_) {
        if (s->nodeId == id)
          capture->MarkLost("the screen stream ended (its PipeWire node went away)");
      }
    });
  }

  static pw_stream_events StreamEvents() {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStateChanged;
    e.param_changed = OnParamChanged;
    e.process = OnProcess;
    return e;
  }
  static pw_core_events CoreEvents() {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = OnCoreError;
    return e;
  }
  static pw_registry_events RegistryEvents() {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = OnGlobalRemove;
    return e;
  }
};

PipeWireCapture::PipeWireCapture() : loop_(std::make_unique<Loop>()) {}

// Builds up in the order loop, context, thread, core, registry. An early return destroys the
// half-built capture, and its destructor releases what exists. Without a descriptor it connects to
// the default PipeWire daemon.
std::unique_ptr<PipeWireCapture> PipeWireCapture::Connect(int given, std::string* error) {
  UniqueFd fd(given);  // ours until PipeWire takes it
  pw_init(nullptr, nullptr);
  auto capture = std::unique_ptr<PipeWireCapture>(new PipeWireCapture());
  Loop& l = *capture->loop_;
  l.loop = pw_thread_loop_new("vimora-pipewire", nullptr);
  if (l.loop == nullptr) {
    *error = "cannot create the PipeWire loop";
    return nullptr;
  }
  l.context = pw_context_new(pw_thread_loop_get_loop(l.loop), nullptr, 0);
  if (l.context == nullptr) {
    *error = "cannot create the PipeWire context";
    return nullptr;
  }
  if (pw_thread_loop_start(l.loop) < 0) {
    *error = "cannot start the PipeWire loop thread";
    return nullptr;
  }
  pw_thread_loop_lock(l.loop);
  // connect_fd owns the descriptor from here on, also when it fails.
  l.core = fd ? pw_context_connect_fd(l.context, fd.release(), nullptr, 0)
              : pw_context_connect(l.context, nullptr, 0);
  if (l.core == nullptr) {
    // errno is read before the unlock can change it. The unlock must come before the return,
    // because the destructor stops the thread and would wait forever for a loop still locked here.
    const int e = errno;
    pw_thread_loop_unlock(l.loop);
    *error = std::string("cannot connect to PipeWire: ") + std::strerror(e);
    return nullptr;
  }
  // Static, since the listener keeps a pointer to the table rather than a copy.
  static const pw_core_events coreEvents = Callbacks::CoreEvents();
  pw_core_add_listener(l.core, &l.coreListener, &coreEvents, capture.get());
  l.registry = pw_core_get_registry(l.core, PW_VERSION_REGISTRY, 0);
  if (l.registry != nullptr) {
    static const pw_registry_events registryEvents = Callbacks::RegistryEvents();
    pw_registry_add_listener(l.registry, &l.registryListener, &registryEvents, capture.get());
  }
  pw_thread_loop_unlock(l.loop);
  return capture;
}

// The listeners come off first, so that closing a stream is not reported to a callback as a loss.
// The lock is released before the stop, which joins a thread that may need it. The context goes
// after the thread has ended and before the loop it was made on.
PipeWireCapture::~PipeWireCapture() {
  Loop& l = *loop_;
  if (l.loop != nullptr) {
    pw_thread_loop_lock(l.loop);
    for (auto& s : streams_) {
      if (s->stream) {
        spa_hook_remove(&s->listener);
        pw_stream_destroy(s->stream);
      }
    }
    if (l.registry) {
      spa_hook_remove(&l.registryListener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(l.registry));
    }
    if (l.core) {
      spa_hook_remove(&l.coreListener);
      pw_core_disconnect(l.core);
    }
    pw_thread_loop_unlock(l.loop);
    pw_thread_loop_stop(l.loop);
  }
  if (l.context) pw_context_destroy(l.context);
  if (l.loop) pw_thread_loop_destroy(l.loop);
}

// Offers the node a choice of formats and connects. The loop lock is held from creating the stream
// until it is in streams_, so no callback on the loop thread sees it half set up.
bool PipeWireCapture::AddStream(uint32_t nodeId, std::string* error) {
  auto s = std::make_unique<Stream>();
  s->owner = this;
  s->nodeId = nodeId;
  Loop& l = *loop_;
  pw_thread_loop_lock(l.loop);
  s->stream = pw_stream_new(l.core, "vimora-screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (s->stream == nullptr) {
    const int e = errno;
    pw_thread_loop_unlock(l.loop);
    *error = std::string("cannot create a PipeWire stream: ") + std::strerror(e);
    return false;
  }
  static const pw_stream_events streamEvents = Callbacks::StreamEvents();
  pw_stream_add_listener(s->stream, &s->listener, &streamEvents, s.get());

  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof(buffer));
  spa_pod_frame f{};
  spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_frame choice{};
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  // An enum choice starts with its default, followed by the alternatives, so BGRx is written
  // twice.
  spa_pod_builder_id(&b, kFormats[0]);  // the default
  for (spa_video_format format : kFormats) spa_pod_builder_id(&b, format);
  spa_pod_builder_pop(&b, &choice);
  const spa_rectangle defSize{1920, 1080}, minSize{1, 1}, maxSize{16384, 16384};
  spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                      SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), 0);
  const spa_fraction defRate{60, 1}, minRate{0, 1}, maxRate{1000, 1};
  spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate), 0);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f))};

  // MAP_BUFFERS gives Copy a pointer to memory that was passed as a descriptor. Without RT_PROCESS
  // the process callback runs on the loop thread, the only one that touches back.
  const int res = pw_stream_connect(
      s->stream, PW_DIRECTION_INPUT, nodeId,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  if (res < 0) {
    spa_hook_remove(&s->listener);
    pw_stream_destroy(s->stream);
    pw_thread_loop_unlock(l.loop);
    *error = std::string("cannot connect to the screen stream: ") + spa_strerror(res);
    return false;
  }
  streams_.push_back(std::move(s));
  pw_thread_loop_unlock(l.loop);
  return true;
}

size_t PipeWireCapture::StreamCount() const {
  return streams_.size();
}

// Later calls change nothing, so the first reason stays. If copying it throws inside a callback,
// Guarded catches that and marks the capture through MarkLostFixed.
void PipeWireCapture::MarkLost(const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    lostReason_ = reason;  // first: a copy that throws leaves the capture unmarked
    lost_ = true;
  }
  changed_.notify_all();
}

// Allocates nothing and keeps only the pointer, so reason must be a literal or outlive the
// capture.
void PipeWireCapture::MarkLostFixed(const char* reason) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (lost_) return;
    lost_ = true;
    lostReasonFixed_ = reason;
  }
  changed_.notify_all();
}

// The caller holds mutex_. The fixed text is set only when MarkLostFixed did the marking, so it
// takes precedence.
std::string PipeWireCapture::ReasonLocked() const {
  return lostReasonFixed_ ? std::string(lostReasonFixed_) : lostReason_;
}

// The swap exchanges the buffers without copying pixels, and the next Copy overwrites the older
// frame, now in back. Rows are packed, so a width of 1920 gives a stride of 7680.
void PipeWireCapture::PublishFrame(Stream& s, int width, int height) {
  {
    std::lock_guard lock(mutex_);
    s.front.swap(s.back);
    s.frontFrame.data = s.front.data();
    s.frontFrame.width = width;
    s.frontFrame.height = height;
    s.frontFrame.stride = width * 4;
    s.frontFrame.layout = s.layout;
    ++s.frames;
  }
  changed_.notify_all();
}

// Waits until each stream has delivered a frame; without streams it succeeds at once. A loss is
// tested first, so it fails even when all frames have come. mutex_ is held while cancelled runs,
// so cancelled must not call a method that takes it.
bool PipeWireCapture::WaitForFirstFrames(std::chrono::milliseconds limit,
                                         const std::function<bool()>& cancelled,
                                         std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (lost_) {
      *error = ReasonLocked();
      return false;
    }
    bool all = true;
    for (const auto& s : streams_) all = all && s->frames > 0;
    if (all) return true;
    if (cancelled && cancelled()) {
      *error = "the wait for the first screen frame was cancelled";
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      *error = "no frame came from the screen stream within " +
               std::to_string(limit.count() / 1000) + " seconds";
      return false;
    }
    // Nothing notifies changed_ on a cancel, so it is polled every 200 ms at the latest; 50 ms
    // before the deadline the wait is just those 50 ms.
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(200)));
  }
}

bool PipeWireCapture::Lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

std::string PipeWireCapture::LostReason() const {
  std::lock_guard lock(mutex_);
  return ReasonLocked();
}

uint64_t PipeWireCapture::FramesReceived(size_t i) const {
  std::lock_guard lock(mutex_);
  return streams_.at(i)->frames;
}

// The lock moves into the result: while it is held the frame's data stays in place, and
// PublishFrame waits, and the loop thread with it. Do not call AddStream or destroy the capture
// meanwhile: both need the loop lock, which the loop thread may hold while it waits for mutex_. An
// index without a stream throws std::out_of_range.
PipeWireCapture::FrameLock PipeWireCapture::LockFrame(size_t i) const {
  std::unique_lock lock(mutex_);
  const StreamFrame frame = streams_.at(i)->frontFrame;
  return FrameLock(std::move(lock), frame);
}

}  // namespace vimora
