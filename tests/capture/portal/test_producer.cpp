/*
 * Offers one generated picture as a PipeWire video stream. Create draws the picture, starts a loop
 * thread, connects the stream and blocks until the state callback reports a node id or an error.
 * Frames go out through pw_stream_trigger_process, called on the change to streaming, by the
 * repeat timer or by SendFrame, and the process callback copies the picture into a buffer. The
 * stream pointer and the repeat flag belong to the thread loop's lock; the node id, the failure
 * flag and the frame count belong to the State mutex.
 */
#include "capture/portal/test_producer.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace vimora::test {

// The callbacks get a pointer to this object, so it must stay at one address until the stream and
// the timer are gone.
struct TestVideoProducer::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  int width = 0;
  int height = 0;
  std::vector<uint8_t> image;  // the frame as it goes out, 4 bytes a pixel
  // Guards nodeId, failed and sent, which the callbacks write and other threads read.
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t nodeId = SPA_ID_INVALID;
  bool failed = false;
  uint64_t sent = 0;
  spa_source* timer = nullptr;
  bool repeating = true;  // loop thread

  // A driver's first cycle right after the link starts is now and then lost on the way
  // (seen here about one start in four), and a still screen sends no other: until the
  // test has seen its first frame arrive, the frame goes out again every 100 ms, as a
  // compositor's repaint would.
  static void OnTimer(void* data, uint64_t) {
    auto* s = static_cast<State*>(data);
    // The timer outlives the stream: after Stop a tick can still come and finds a null stream.
    if (s->repeating && s->stream) pw_stream_trigger_process(s->stream);
  }

  static void OnState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<State*>(data);
    {
      // The lock ends before the trigger below, because OnProcess takes the same mutex and one
      // thread cannot lock it twice.
      std::lock_guard lock(s->mutex);
      if (state == PW_STREAM_STATE_ERROR) s->failed = true;
      if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
        s->nodeId = pw_stream_get_node_id(s->stream);
    }
    s->changed.notify_all();
    // A screen cast starts with the screen as it is.
    if (state == PW_STREAM_STATE_STREAMING) {
      pw_stream_trigger_process(s->stream);
      // First tick after 100,000,000 ns, then at that interval. A return to streaming arms the
      // timer again even after StopRepeating; the flag that OnTimer checks keeps those ticks
      // silent.
      timespec value{0, 100'000'000}, interval{0, 100'000'000};
      pw_loop_update_timer(pw_thread_loop_get_loop(s->loop), s->timer, &value, &interval, false);
    }
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    // A null param means the format was cleared. Only a format that has been set is answered with
    // buffer needs.
    if (param == nullptr || id != SPA_PARAM_Format) return;
    const int stride = s->width * 4;
    uint8_t buffer[256];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof(buffer));
    const spa_pod* params[1];
    // Asks for four buffers (two to eight will do), each one block holding a whole unpadded frame:
    // 640 x 480 gives a stride of 2560 and a size of 1,228,800. OnProcess relies on that single
    // block.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * s->height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(s->stream, params, 1);
  }

  static void OnProcess(void* data) {
    auto* s = static_cast<State*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    // No buffer is free, so this cycle sends nothing and does not count.
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    const size_t stride = static_cast<size_t>(s->width) * 4;
    if (d.data != nullptr && d.maxsize >= stride * s->height) {
      std::memcpy(d.data, s->image.data(), stride * s->height);
      d.chunk->offset = 0;
      d.chunk->size = static_cast<uint32_t>(stride * s->height);
      d.chunk->stride = static_cast<int32_t>(stride);
      d.chunk->flags = SPA_CHUNK_FLAG_NONE;
      std::lock_guard lock(s->mutex);
      ++s->sent;
    }
    // Goes back even when the copy was skipped, or the pool would lose a buffer.
    pw_stream_queue_buffer(s->stream, b);
  }
};

std::unique_ptr<TestVideoProducer> TestVideoProducer::Create(int width, int height, Format format,
                                                             Pattern pattern, std::string* error) {
  pw_init(nullptr, nullptr);
  auto producer = std::unique_ptr<TestVideoProducer>(new TestVideoProducer());
  producer->state_ = std::make_unique<State>();
  State& s = *producer->state_;
  s.width = width;
  s.height = height;
  s.image.resize(static_cast<size_t>(width) * height * 4);
  spa_video_format spaFormat = SPA_VIDEO_FORMAT_BGRx;
  // Byte offsets of the channels within a pixel. 0xff0000 is stored as 00 00 ff ff with these, and
  // as ff 00 00 ff once r and b are swapped for the RGB formats.
  int r = 2, g = 1, b = 0, x = 3;
  switch (format) {
    case Format::kBGRx:
      break;
    case Format::kBGRA:
      spaFormat = SPA_VIDEO_FORMAT_BGRA;
      break;
    case Format::kRGBx:
      spaFormat = SPA_VIDEO_FORMAT_RGBx;
      r = 0, b = 2;
      break;
    case Format::kRGBA:
      spaFormat = SPA_VIDEO_FORMAT_RGBA;
      r = 0, b = 2;
      break;
  }
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      const uint32_t c = pattern(px, py);
      uint8_t* p = &s.image[(static_cast<size_t>(py) * width + px) * 4];
      p[r] = static_cast<uint8_t>(c >> 16);
      p[g] = static_cast<uint8_t>(c >> 8);
      p[b] = static_cast<uint8_t>(c);
      p[x] = 0xff;
    }
  }

  s.loop = pw_thread_loop_new("test-producer", nullptr);
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (pw_thread_loop_start(s.loop) < 0) {
    *error = "cannot start the producer's loop";
    return nullptr;
  }
  // The loop thread runs from here on, so PipeWire objects are touched only under this lock.
  pw_thread_loop_lock(s.loop);
  s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), State::OnTimer, &s);
  s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core == nullptr) {
    // Released first, because returning runs the destructor, which stops the loop thread and must
    // not hold the lock then.
    pw_thread_loop_unlock(s.loop);
    *error = std::string("producer cannot connect to PipeWire: ") + std::strerror(errno);
    return nullptr;
  }
  s.stream = pw_stream_new(s.core, "vimora-test-screen",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
  // Static because the stream keeps a pointer to the table, not a copy.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = State::OnState;
    e.param_changed = State::OnParamChanged;
    e.process = State::OnProcess;
    return e;
  }();
  pw_stream_add_listener(s.stream, &s.listener, &events, &s);
  uint8_t buffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof(buffer));
  const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  const spa_fraction rate{30, 1};
  const spa_pod* params[1];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaFormat), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  // As the driver, the stream runs a cycle when it is triggered; mapped buffers give OnProcess a
  // pointer to write through.
  const int res = pw_stream_connect(
      s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  // The callbacks need this lock, so waiting below while holding it would only run into the
  // timeout.
  pw_thread_loop_unlock(s.loop);
  if (res < 0) {
    *error = "producer stream cannot connect";
    return nullptr;
  }
  std::unique_lock lock(s.mutex);
  if (!s.changed.wait_for(lock, std::chrono::seconds(60),
                          [&] { return s.failed || s.nodeId != SPA_ID_INVALID; }) ||
      s.failed) {
    *error = "the producer stream got no node";
    return nullptr;
  }
  return producer;
}

TestVideoProducer::~TestVideoProducer() {
  // The stream goes first, then the timer and the core under the lock, then the thread, and last
  // the context and the loop they ran on.
  if (!state_ || state_->loop == nullptr) return;
  Stop();
  pw_thread_loop_lock(state_->loop);
  if (state_->timer) pw_loop_destroy_source(pw_thread_loop_get_loop(state_->loop), state_->timer);
  if (state_->core) pw_core_disconnect(state_->core);
  pw_thread_loop_unlock(state_->loop);
  pw_thread_loop_stop(state_->loop);
  if (state_->context) pw_context_destroy(state_->context);
  pw_thread_loop_destroy(state_->loop);
}

uint32_t TestVideoProducer::NodeId() const {
  std::lock_guard lock(state_->mutex);
  return state_->nodeId;
}

void TestVideoProducer::SendFrame() {
  pw_thread_loop_lock(state_->loop);
  if (state_->stream) pw_stream_trigger_process(state_->stream);
  pw_thread_loop_unlock(state_->loop);
}

void TestVideoProducer::StopRepeating() {
  pw_thread_loop_lock(state_->loop);
  // The flag silences later ticks; the null times below disarm the timer.
  state_->repeating = false;
  pw_loop_update_timer(pw_thread_loop_get_loop(state_->loop), state_->timer, nullptr, nullptr,
                       false);
  pw_thread_loop_unlock(state_->loop);
}

// Counts copies made into buffers, start-up repeats included, not frames a consumer has received.
uint64_t TestVideoProducer::FramesSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

void TestVideoProducer::Stop() {
  pw_thread_loop_lock(state_->loop);
  if (state_->stream) {
    // Unhooked first, so destroying the stream calls nothing in State. A second call, such as the
    // destructor's, finds a null stream and does nothing.
    spa_hook_remove(&state_->listener);
    pw_stream_destroy(state_->stream);
    state_->stream = nullptr;
  }
  pw_thread_loop_unlock(state_->loop);
}

}  // namespace vimora::test
