/*
 * Copies rectangles of an X root window into 24-bit frames. Open connects, learns the screen's
 * size and pixel layout and tries out shared memory; Grab then clips the region to the root, sends
 * a read, makes the frame while the server works, and converts the answer into it. Pixels arrive
 * through a shared segment where that works, otherwise inside the GetImage reply. The segment is
 * shared by successive reads, so a read must be finished or discarded before the next is sent. The
 * cached root size follows the server's events and is asked for again after a BadMatch.
 */
#include "capture/x11_screen_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "capture/x11_reply.h"

namespace vimora {

namespace {

// xcb_disconnect also frees a connection object that is in error state, so a failed connect needs
// no path of its own.
struct DisconnectDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

std::string ConnectionErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "the connection broke (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "no such screen on the display";
    default:
      return "error " + std::to_string(code);
  }
}

// Gives text such as "GetImage failed: X error BadMatch"; a code without a name here, say 128, is
// printed as its number.
std::string XErrorText(const char* request, const xcb_generic_error_t& e) {
  const char* name = nullptr;
  switch (e.error_code) {
    case XCB_MATCH:
      name = "BadMatch";
      break;
    case XCB_DRAWABLE:
      name = "BadDrawable";
      break;
    case XCB_VALUE:
      name = "BadValue";
      break;
    case XCB_ACCESS:
      name = "BadAccess";
      break;
    case XCB_ALLOC:
      name = "BadAlloc";
      break;
    default:
      break;
  }
  std::string text = std::string(request) + " failed: X error ";
  text += name ? name : std::to_string(e.error_code);
  return text;
}

// Segment sizes are rounded up to this, and the trial segment made at start has this size.
constexpr size_t kPageSize = 4096;

}  // namespace

struct X11ScreenSource::Connection {
  std::unique_ptr<xcb_connection_t, DisconnectDeleter> c;
  xcb_connection_t* get() const { return c.get(); }
};

// A SysV shared segment attached both here (read-only) and in the X server.
class X11ScreenSource::ShmSegment {
 public:
  // Returns null with *error set when any step fails. Once seg exists, its destructor undoes
  // whatever had been done by then.
  static std::unique_ptr<ShmSegment> Create(xcb_connection_t* c, size_t bytes, std::string* error) {
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
      *error = std::string("shmget: ") + std::strerror(errno);
      return nullptr;
    }
    // Read-only on our side, since the server is the one that writes pixels.
    void* addr = shmat(id, nullptr, SHM_RDONLY);
    // Saved before shmctl, which may overwrite errno.
    int atErrno = errno;
    // Marked for removal at once: the segment then disappears with its last attachment,
    // even if we crash, and no other process can attach it later. Linux still lets
    // the X server attach a segment so marked.
    shmctl(id, IPC_RMID, nullptr);
    // shmat signals failure with -1, not null. Nothing is left to release: the segment has no
    // attachment and is already marked for removal.
    if (addr == reinterpret_cast<void*>(-1)) {
      *error = std::string("shmat: ") + std::strerror(atErrno);
      return nullptr;
    }
    auto seg = std::unique_ptr<ShmSegment>(new ShmSegment(c, id, addr, bytes));
    seg->xid_ = xcb_generate_id(c);
    if (seg->xid_ == static_cast<uint32_t>(-1)) {
      *error = "xcb_generate_id failed";
      return nullptr;
    }
    // The checked form waits for the server's verdict, so a refusal shows here and not at the
    // first grab. The last argument, 0, lets the server write to the segment.
    x11::Reply<xcb_generic_error_t> err(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg->xid_, static_cast<uint32_t>(id), 0)));
    if (err) {
      *error = XErrorText("ShmAttach", *err);
      return nullptr;
    }
    // xcb_request_check also returns null when the connection breaks, so no error does not yet
    // prove that the attach worked.
    if (int e = xcb_connection_has_error(c)) {
      *error = "ShmAttach failed: " + ConnectionErrorText(e);
      return nullptr;
    }
    seg->attached_ = true;
    return seg;
  }

  // The server handles requests in order, so a read sent earlier is done before its detach. The
  // memory itself goes when both sides have let go.
  ~ShmSegment() {
    if (attached_) {
      xcb_shm_detach(c_, xid_);
      xcb_flush(c_);
    }
    shmdt(addr_);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  int id() const { return id_; }
  uint32_t xid() const { return xid_; }
  size_t size() const { return size_; }
  // Valid while the segment lives; the next shared read overwrites what is there.
  const uint8_t* data() const { return static_cast<const uint8_t*>(addr_); }

 private:
  ShmSegment(xcb_connection_t* c, int id, void* addr, size_t size)
      : c_(c), id_(id), addr_(addr), size_(size) {}

  // Not owned: the connection must outlive the segment, whose destructor still sends a request on
  // it.
  xcb_connection_t* c_;
  int id_;
  void* addr_;
  size_t size_;
  uint32_t xid_ = 0;
  // Set once the server has accepted the segment, so that a failed Create sends no detach.
  bool attached_ = false;
};

// Defaulted here because destroying the members needs the complete Connection and ShmSegment
// types.
X11ScreenSource::X11ScreenSource() = default;
X11ScreenSource::~X11ScreenSource() = default;

// The caller may pass a null error; Init is given a string of its own and can write without
// checking.
std::unique_ptr<X11ScreenSource> X11ScreenSource::Open(const ScreenSourceOptions& options,
                                                       std::string* error) {
  std::unique_ptr<X11ScreenSource> source(new X11ScreenSource());
  std::string message;
  if (!source->Init(options, &message)) {
    if (error) *error = message;
    return nullptr;
  }
  return source;
}

bool X11ScreenSource::Init(const ScreenSourceOptions& options, std::string* error) {
  // A null name makes xcb read DISPLAY itself; shown serves the error messages alone.
  const char* name = options.display.empty() ? nullptr : options.display.c_str();
  const char* shown = name ? name : std::getenv("DISPLAY");
  int screenNumber = 0;
  conn_ = std::make_unique<Connection>();
  conn_->c.reset(xcb_connect(name, &screenNumber));
  // xcb_connect never returns null; a failed connection is an object in error state.
  if (int e = xcb_connection_has_error(conn_->get())) {
    if (!shown || !*shown)
      *error = "cannot open X display (DISPLAY is not set)";
    else
      *error = std::string("cannot open X display \"") + shown + "\": " + ConnectionErrorText(e);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_->get()));
  // Steps to the screen the display name chose: ":1.2" gives screenNumber 2, so two steps. Running
  // out of screens leaves rem at 0.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    *error = "X display has no screen " + std::to_string(screenNumber);
    return false;
  }
  const xcb_screen_t* screen = it.data;
  root_ = screen->root;
  rootWidth_ = screen->width_in_pixels;
  rootHeight_ = screen->height_in_pixels;
  // Needs root_, by which it finds the screen again.
  if (!ReadPixelFormat(error)) return false;

  // Follow the root window's size (RandR changes) without a round trip per grab.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Failing is not fatal: a grab that meets a smaller root rechecks its size anyway.
  x11::Reply<xcb_generic_error_t> ignored(xcb_request_check(
      conn_->get(),
      xcb_change_window_attributes_checked(conn_->get(), root_, XCB_CW_EVENT_MASK, &mask)));

  // Failure here is no error: grabs then use plain GetImage.
  if (!options.forcePlain) InitShm();
  // The steps above swallow their own errors, so a connection that broke during them is caught
  // here.
  if (ConnectionLost()) {
    *error = lastError_;
    return false;
  }
  return true;
}

// Joins three descriptions from the connection setup: the screen's depth, the pixmap format for
// that depth (bits per pixel and row padding) and the root visual (channel masks). The members
// change only after every check has passed.
bool X11ScreenSource::ReadPixelFormat(std::string* error) {
  const xcb_setup_t* setup = xcb_get_setup(conn_->get());
  const xcb_screen_t* screen = nullptr;
  for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it)) {
    if (it.data->root == root_) screen = it.data;
  }
  const int depth = screen ? screen->root_depth : 0;
  const xcb_format_t* format = nullptr;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) format = f.data;
  }
  const xcb_visualtype_t* visual = nullptr;
  if (screen) {
    // The break below leaves just the inner loop; testing visual here ends the outer one.
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual;
         xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == screen->root_visual) {
          visual = v.data;
          break;
        }
      }
    }
  }
  const std::string refused = "cannot record this X screen (depth " + std::to_string(depth) + "): ";
  // ImageStride counts in whole bytes, so the padding must be a multiple of 8 bits; a padding of 0
  // would make it divide by zero.
  if (!visual || !format || format->scanline_pad == 0 || format->scanline_pad % 8 != 0) {
    *error = refused + "the server does not describe its pixels";
    return false;
  }
  // Pixels of these classes are indices into one colour map, which a frame of ours
  // cannot carry. TrueColor and DirectColor pixels hold each channel in bits of its own;
  // DirectColor's per-channel maps are taken as straight ramps.
  const char* paletteClass = nullptr;
  switch (visual->_class) {
    case XCB_VISUAL_CLASS_STATIC_GRAY:
      paletteClass = "StaticGray";
      break;
    case XCB_VISUAL_CLASS_GRAY_SCALE:
      paletteClass = "GrayScale";
      break;
    case XCB_VISUAL_CLASS_STATIC_COLOR:
      paletteClass = "StaticColor";
      break;
    case XCB_VISUAL_CLASS_PSEUDO_COLOR:
      paletteClass = "PseudoColor";
      break;
    default:
      break;
  }
  if (paletteClass) {
    *error = refused + "its colours come from a palette (" + paletteClass +
             " visual); only true-colour screens can be recorded";
    return false;
  }
  const PackedPixelFormat pixels{
      .bitsPerPixel = format->bits_per_pixel,
      .msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST,
      .redMask = visual->red_mask,
      .greenMask = visual->green_mask,
      .blueMask = visual->blue_mask,
  };
  std::string why;
  converter_ = PixelConverter::For(pixels, &why);
  if (!converter_) {
    *error = refused + why;
    return false;
  }
  depth_ = depth;
  bitsPerPixel_ = format->bits_per_pixel;
  scanlinePad_ = format->scanline_pad;
  return true;
}

// Bytes from one row to the next, with the row's bits rounded up to the scanline padding. At 24
// bits per pixel and a padding of 32, 5 pixels take 120 bits, rounded up to 128, so 16 bytes.
size_t X11ScreenSource::ImageStride(int width) const {
  const size_t pad = static_cast<size_t>(scanlinePad_);
  const size_t bits = static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel_);
  return (bits + pad - 1) / pad * pad / 8;
}

void X11ScreenSource::InitShm() {
  // This reply belongs to xcb's cache and must not be freed, hence no Reply holder.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_->get(), &xcb_shm_id);
  if (!ext || !ext->present) return;
  x11::Reply<xcb_generic_error_t> err;
  xcb_generic_error_t* rawErr = nullptr;
  x11::Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(conn_->get(), xcb_shm_query_version(conn_->get()), &rawErr));
  err.reset(rawErr);
  if (!version || err) return;
  // Attaching is what fails on a remote display or across IPC namespaces, so try it now.
  shmAvailable_ = true;
  // EnsureShm refuses while shmAvailable_ is false, so the flag is raised for the trial and
  // lowered again if it fails.
  if (!EnsureShm(kPageSize)) shmAvailable_ = false;
}

// Makes the segment hold at least this many bytes. It grows but never shrinks: a request for 5000
// bytes makes one of 8192, which a later request for 6000 reuses. Must not run while a shared read
// is pending, whose pixels would be in the replaced segment.
bool X11ScreenSource::EnsureShm(size_t bytes) {
  if (!shmAvailable_) return false;
  if (shm_ && shm_->size() >= bytes) return true;
  const size_t rounded = (bytes + kPageSize - 1) / kPageSize * kPageSize;
  std::string ignored;
  auto bigger = ShmSegment::Create(conn_->get(), rounded, &ignored);
  // The old segment stays in place, so smaller grabs can go on using it.
  if (!bigger) return false;
  shm_ = std::move(bigger);
  return true;
}

bool X11ScreenSource::UsingShm() const {
  return shmAvailable_ && shm_ != nullptr;
}

int X11ScreenSource::ShmId() const {
  return shm_ ? shm_->id() : -1;
}

// Unlike Lost(), this also records the reason in lastError_.
bool X11ScreenSource::ConnectionLost() {
  if (int e = xcb_connection_has_error(conn_->get())) {
    lastError_ = "lost the connection to the X display: " + ConnectionErrorText(e);
    return true;
  }
  return false;
}

bool X11ScreenSource::Lost() const {
  return !conn_ || xcb_connection_has_error(conn_->get()) != 0;
}

// Takes the events that have arrived without waiting for more. With several size changes queued,
// the last one counts.
void X11ScreenSource::DrainEvents() {
  while (x11::Reply<xcb_generic_event_t> ev{xcb_poll_for_event(conn_->get())}) {
    // The top bit marks events sent by another client; masking it off leaves the event type.
    if ((ev->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
    const auto* cn = reinterpret_cast<const xcb_configure_notify_event_t*>(ev.get());
    if (cn->window != root_) continue;
    rootWidth_ = cn->width;
    rootHeight_ = cn->height;
  }
}

// Costs a round trip, so Grab uses it only after a BadMatch. On failure the old size stays.
bool X11ScreenSource::RefreshRootSize() {
  xcb_generic_error_t* rawErr = nullptr;
  x11::Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(conn_->get(), xcb_get_geometry(conn_->get(), root_), &rawErr));
  x11::Reply<xcb_generic_error_t> err(rawErr);
  if (!geometry) return false;
  rootWidth_ = geometry->width;
  rootHeight_ = geometry->height;
  return true;
}

// Sends the read and returns without waiting; the result must go to FinishRead or DiscardRead. The
// caller has already clipped the rectangle to the known root size.
X11ScreenSource::PendingRead X11ScreenSource::SendRead(int x, int y, int w, int h) {
  PendingRead read;
  read.sent = true;
  read.width = w;
  read.height = h;
  const size_t bytes = ImageStride(w) * static_cast<size_t>(h);
  // A segment that cannot grow (limits, memory) leaves this grab to the plain path.
  read.shm = UsingShm() && EnsureShm(bytes);
  xcb_connection_t* c = conn_->get();
  const auto bx = static_cast<int16_t>(x), by = static_cast<int16_t>(y);
  const auto bw = static_cast<uint16_t>(w), bh = static_cast<uint16_t>(h);
  // Offset 0 puts each shared read at the start of the segment, over the one before.
  read.sequence =
      read.shm ? xcb_shm_get_image(c, root_, bx, by, bw, bh, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                   shm_->xid(), 0)
                     .sequence
               : xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, bx, by, bw, bh, ~0u).sequence;
  // Without the flush the request could sit in xcb's buffer while the frame is made, and the two
  // would not overlap.
  xcb_flush(c);
  return read;
}

// Tells xcb to drop the answer when it comes; otherwise it would be kept for a caller that never
// asks. Does nothing for a read that was not sent.
void X11ScreenSource::DiscardRead(const PendingRead& read) {
  if (read.sent) xcb_discard_reply(conn_->get(), read.sequence);
}

// Waits for the answer, checks it and writes the pixels at (dstX, dstY). The frame is untouched on
// failure, as rows are written after all checks. *badMatch is set only on an X error, so the
// caller must start it at false.
bool X11ScreenSource::FinishRead(const PendingRead& read, Frame& frame, int dstX, int dstY,
                                 bool* badMatch) {
  xcb_connection_t* c = conn_->get();
  const size_t stride = ImageStride(read.width);
  const size_t bytes = stride * static_cast<size_t>(read.height);
  const char* request = read.shm ? "ShmGetImage" : "GetImage";
  xcb_generic_error_t* rawErr = nullptr;
  const uint8_t* src = nullptr;
  int depth = 0;
  size_t got = 0;
  x11::Reply<xcb_shm_get_image_reply_t> shmReply;
  x11::Reply<xcb_get_image_reply_t> plainReply;
  if (read.shm) {
    // The reply carries just the depth and size; the server has put the pixels in the segment
    // before sending it.
    shmReply.reset(xcb_shm_get_image_reply(c, {read.sequence}, &rawErr));
    if (shmReply) {
      depth = shmReply->depth;
      got = shmReply->size;
      src = shm_->data();
    }
  } else {
    plainReply.reset(xcb_get_image_reply(c, {read.sequence}, &rawErr));
    if (plainReply) {
      depth = plainReply->depth;
      // Clamped before the cast, since a negative length would turn into a huge size_t.
      got = static_cast<size_t>(std::max(0, xcb_get_image_data_length(plainReply.get())));
      src = xcb_get_image_data(plainReply.get());
    }
  }
  x11::Reply<xcb_generic_error_t> err(rawErr);
  if (err) {
    *badMatch = err->error_code == XCB_MATCH;
    lastError_ = XErrorText(request, *err);
    return false;
  }
  if (!src) {
    if (!ConnectionLost()) lastError_ = std::string(request) + " failed without an answer";
    return false;
  }
  // A short answer would make the row loop read past its end, and another depth would not fit the
  // converter chosen at start.
  if (depth != depth_ || got < bytes) {
    lastError_ = std::string(request) + " answered depth " + std::to_string(depth) + " with " +
                 std::to_string(got) + " bytes";
    return false;
  }
  for (int row = 0; row < read.height; ++row, src += stride)
    converter_->ConvertRow(src, frame.Row(dstY + row) + static_cast<size_t>(dstX) * 3,
                           static_cast<size_t>(read.width));
  return true;
}

bool X11ScreenSource::Grab(const CaptureRegion& region, Frame& out) {
  if (!GrabbableRegion(region, &lastError_)) return false;
  const int width = region.Width(), height = region.Height();
  if (ConnectionLost()) return false;
  DrainEvents();

  // X refuses (BadMatch) a GetImage that reaches outside the root window, so only the
  // part on the screen is read; the rest of the frame stays black. A BadMatch anyway
  // means the screen shrank before we heard of it: learn its size and try once more.
  Frame frame;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A region from -100 to 500 on a 1920 wide root reads columns 0 to 500 and lands at frame
    // column 100, leaving the first 100 black.
    const int64_t x0 = std::max<int64_t>(region.left, 0);
    const int64_t y0 = std::max<int64_t>(region.top, 0);
    const int64_t x1 = std::min<int64_t>(region.right, rootWidth_);
    const int64_t y1 = std::min<int64_t>(region.bottom, rootHeight_);
    const bool onScreen = x0 < x1 && y0 < y1;
    PendingRead read;
    if (onScreen)
      read = SendRead(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                      static_cast<int>(y1 - y0));
    // Made while the server copies.
    if (!frame.IsValid()) {
      // Made once and kept for a second attempt, as a failed read has written nothing into it.
      try {
        frame = Frame(width, height, 24);
      } catch (const std::bad_alloc&) {
      }
      if (!frame.IsValid()) {
        // The read is already on its way, so its answer has to be dropped before leaving.
        DiscardRead(read);
        lastError_ = "cannot make a " + std::to_string(width) + " x " + std::to_string(height) +
                     " frame (too large or out of memory)";
        return false;
      }
    }
    // A region wholly off the screen is a success with an all-black frame.
    if (!onScreen) break;
    bool badMatch = false;
    if (FinishRead(read, frame, static_cast<int>(x0 - region.left),
                   static_cast<int>(y0 - region.top), &badMatch))
      break;
    // Other errors would only repeat, so just a first BadMatch earns another try, and only with a
    // newly read size. lastError_ still holds FinishRead's text.
    if (!badMatch || attempt == 1 || !RefreshRootSize()) return false;
  }
  lastError_.clear();
  // The caller's frame is replaced only here, so each failure above leaves it as it was.
  out = std::move(frame);
  return true;
}

}  // namespace vimora
