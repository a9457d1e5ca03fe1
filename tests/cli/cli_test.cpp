// Runs the built vimora-gif as a user would and reads what it wrote with giflib.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/gif_test_files.h"
#include "version.h"
#include "xvfb.h"

extern char** environ;

namespace vimora {
namespace {

using test::DecodeGif;
using test::Rgb;
using ::testing::HasSubstr;

struct CliRun {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended the run
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Launch {
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes the variable
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// Starts vimora-gif with stdout and stderr going to files in dir; returns its pid.
pid_t Start(const Launch& launch, const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!launch.env.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : launch.env) {
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<std::string> args = {VIMORA_GIF_BINARY};
  args.insert(args.end(), launch.args.begin(), launch.args.end());

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (launch.fileSizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

CliRun Wait(pid_t pid, const std::string& dir) {
  CliRun run;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  run.out = Slurp(dir + "/stdout.txt");
  run.err = Slurp(dir + "/stderr.txt");
  return run;
}

class CliTest : public ::testing::Test {
 protected:
  CliRun Run(const Launch& launch) { return Wait(Start(launch, logs_.path()), logs_.path()); }
  CliRun Run(const std::vector<std::string>& args) { return Run(Launch{args, {}}); }

  // Writes frame files of the given size; frame i is a pattern seeded with seeds[i].
  std::vector<std::string> WriteFrames(int width, int height, const std::vector<int>& seeds,
                                       const std::string& prefix = "f") {
    std::vector<std::string> paths;
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::vector<uint8_t> pixels;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const int s = seeds[i];
          pixels.insert(pixels.end(),
                        {static_cast<uint8_t>(x * 3 + s * 40), static_cast<uint8_t>(y * 5 + s * 17),
                         static_cast<uint8_t>((x ^ y) + s * 90)});
        }
      }
      char name[64];
      std::snprintf(name, sizeof name, "%s%04zu.png", prefix.c_str(), i);
      paths.push_back(frames_.File(name));
      EXPECT_TRUE(test::WritePng(paths.back(), width, height, 3, pixels));
    }
    return paths;
  }

  static std::vector<std::string> Concat(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  static int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  test::TempDir frames_;  // inputs
  test::TempDir out_;     // the GIF's folder: must hold only what a run is meant to leave
  test::TempDir logs_;
};

TEST_F(CliTest, MakesTheGifFromFramesAndLeavesNothingElse) {
  const auto frames = WriteFrames(40, 30, {1, 1, 2});
  const std::string gif = out_.File("clip.gif");
  const CliRun run = Run(Concat({"-o", gif}, frames));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress bar when stderr is not a terminal
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("clip.gif"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 20);  // 50 % by default
  EXPECT_EQ(decoded.height, 15);
  EXPECT_EQ(decoded.loopCount, 0);
  EXPECT_EQ(decoded.globalMap.size(), 256u);
  ASSERT_EQ(decoded.frames.size(), 2u);  // the first two frames are joined
  EXPECT_EQ(decoded.frames[0].delay, 10);
  EXPECT_EQ(decoded.frames[1].delay, 5);
  // A new GIF gets the rights of any new file, not the private ones of a working file.
  struct stat info {};
  ASSERT_EQ(stat(gif.c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CliTest, ScaleAndRateShapeTheGif) {
  const auto frames = WriteFrames(400, 250, {3, 4});
  const struct {
    std::vector<std::string> options;
    int width, height, delay;
  } cases[] = {
      {{"--scale", "70"}, 279, 174, 5},  // single-precision 0.7 lies just below 0.7
      {{"--scale=100", "--rate", "15"}, 400, 250, 6},
      {{"--scale", "25", "--rate=10"}, 100, 62, 10},
      {{"--scale", "150", "--rate", "1"}, 600, 375, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.front());
    const std::string gif = out_.File("scaled.gif");
    const CliRun run = Run(Concat(Concat(c.options, {"-o", gif}), frames));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    ASSERT_EQ(decoded.frames.size(), 2u);
    EXPECT_EQ(decoded.frames[1].delay, c.delay);
  }
}

TEST_F(CliTest, FullSizeFramesKeepTheirPixelsWhenFewColours) {
  // Two colours only: the palette holds them exactly and the GIF shows them unchanged.
  std::vector<uint8_t> pixels;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      pixels.insert(pixels.end(), {static_cast<uint8_t>(x < 4 ? 200 : 10), 60,
                                   static_cast<uint8_t>(x < 4 ? 30 : 220), 128});
    }
  }
  const std::string png = frames_.File("two.png");
  ASSERT_TRUE(test::WritePng(png, 8, 6, 4, pixels));  // with alpha, which is dropped
  const std::string gif = out_.File("two.gif");
  ASSERT_EQ(Run({"--scale", "100", "-o", gif, png}).status, 0);
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok);
  const auto canvas = decoded.Canvases().at(0);
  EXPECT_EQ(decoded.globalMap[canvas[0]], (Rgb{200, 60, 30}));
  EXPECT_EQ(decoded.globalMap[canvas[7]], (Rgb{10, 60, 220}));
}

TEST_F(CliTest, BadInputIsOneClearLineAndNoFile) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const auto wide = WriteFrames(30, 10, {1}, "wide");
  std::ofstream(frames_.File("notes.png")) << "not a picture";
  std::filesystem::create_directory(out_.File("folder.gif"));
  const std::string gif = out_.File("bad.gif");
  const std::string missing = frames_.File("missing.png");
  const std::string longDir = frames_.File(std::string(100, 'd'));
  std::filesystem::create_directory(longDir);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> message;
  } cases[] = {
      {"missing frame", {"-o", gif, frames[0], missing}, 1, {missing, "No such file"}},
      {"not a PNG", {"-o", gif, frames_.File("notes.png")}, 1, {"notes.png", "not a PNG"}},
      {"frame is a folder", {"-o", gif, frames_.path()}, 1, {frames_.path(), "folder"}},
      {"other size", {"-o", gif, frames[0], wide[0]}, 1, {wide[0], "30x10", "20x10"}},
      {"rate 0", {"--rate", "0", "-o", gif, frames[0]}, 2, {"--rate", "'0'"}},
      {"rate not a number", {"--rate", "fast", "-o", gif, frames[0]}, 2, {"--rate", "'fast'"}},
      {"scale 0", {"--scale", "0", "-o", gif, frames[0]}, 2, {"--scale", "'0'"}},
      {"scale negative", {"--scale=-5", "-o", gif, frames[0]}, 2, {"--scale", "'-5'"}},
      {"scale to nothing", {"--scale", "1", "-o", gif, frames[0]}, 1, {"--scale 1", "20x10"}},
      {"scale too large", {"--scale", "400000", "-o", gif, frames[0]}, 1, {"65535"}},
      {"rate without value", {"-o", gif, frames[0], "--rate"}, 2, {"--rate", "needs a value"}},
      {"unknown option", {"--fast", "-o", gif, frames[0]}, 2, {"--fast"}},
      {"no output", {frames[0]}, 2, {"-o"}},
      {"no frames", {"-o", gif}, 2, {"no frames"}},
      {"seconds without record", {"--seconds", "2", "-o", gif, frames[0]}, 2, {"--seconds"}},
      {"record with frames",
       {"--record", "0,0,10,10", "--seconds", "1", "-o", gif, frames[0]},
       2,
       {"--record", frames[0]}},
      {"record without seconds", {"--record", "0,0,10,10", "-o", gif}, 2, {"--seconds"}},
      {"bad region", {"--record", "0,0,0,10", "--seconds", "1", "-o", gif}, 2, {"'0,0,0,10'"}},
      {"record path too long",
       {"--record", "0,0,10,10", "--seconds", "1", "-o", longDir + "/" + std::string(200, 'x')},
       1,
       {"too long"}},
      {"capture rate 0",
       {"--record", "0,0,10,10", "--seconds", "1", "--capture-rate", "0", "-o", gif},
       2,
       {"--capture-rate"}},
      {"output folder missing",
       {"-o", out_.File("nowhere/bad.gif"), frames[0]},
       1,
       {"nowhere/bad.gif", "No such file"}},
      {"output is a folder", {"-o", out_.File("folder.gif"), frames[0]}, 1, {"folder.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, ::testing::StartsWith("vimora-gif: "));
    for (const auto& m : c.message) EXPECT_THAT(run.err, HasSubstr(m));
    EXPECT_FALSE(std::filesystem::exists(gif));
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("folder.gif"));
  }
}

TEST_F(CliTest, FailedRunKeepsTheOldGif) {
  const auto frames = WriteFrames(20, 10, {1, 2});
  const std::string gif = out_.File("keep.gif");
  std::ofstream(gif) << "the old one";
  const CliRun run = Run({"-o", gif, frames[0], frames_.File("gone.png")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Slurp(gif), "the old one");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("keep.gif"));
  // A good run replaces it.
  ASSERT_EQ(Run({"-o", gif, frames[0], frames[1]}).status, 0);
  EXPECT_TRUE(DecodeGif(gif).ok);
}

TEST_F(CliTest, WriteFailureHalfwayLeavesNoPartialGif) {
  const auto frames = WriteFrames(200, 150, {1, 2, 3, 4, 5, 6});
  const std::string gif = out_.File("cut.gif");
  Launch launch{{"--scale", "100", "-o", gif}, {}, 8192};
  launch.args.insert(launch.args.end(), frames.begin(), frames.end());
  const CliRun run = Run(launch);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  EXPECT_THAT(run.err, HasSubstr("cannot write '" + gif + "'"));
  EXPECT_THAT(run.err, HasSubstr("too large"));
  EXPECT_TRUE(out_.Entries().empty());
}

TEST_F(CliTest, InterruptedRunLeavesNoFile) {
  std::vector<int> seeds(120);
  for (int i = 0; i < 120; ++i) seeds[static_cast<size_t>(i)] = i;
  const auto frames = WriteFrames(320, 240, seeds);
  const std::string gif = out_.File("stopped.gif");
  const pid_t pid = Start(Launch{Concat({"--scale", "100", "-o", gif}, frames), {}}, logs_.path());
  // The working file appears first thing; stop the run as soon as it is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out_.Entries().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(out_.Entries().empty());
  kill(pid, SIGTERM);
  const CliRun run = Wait(pid, logs_.path());
  ASSERT_FALSE(run.exited) << "the run ended before it could be stopped";
  EXPECT_EQ(run.status, SIGTERM);
  EXPECT_TRUE(out_.Entries().empty());
}

TEST_F(CliTest, ProgressBarOnlyOnATerminal) {
  const auto frames = WriteFrames(40, 30, {1, 2, 3});
  const std::string gif = out_.File("tty.gif");
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<std::string> args = Concat({VIMORA_GIF_BINARY, "-o", gif}, frames);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed its side
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(shown, HasSubstr("\rMaking GIF ["));
  EXPECT_THAT(shown, HasSubstr("100%"));
  EXPECT_THAT(shown, HasSubstr(" 60%"));
  EXPECT_TRUE(DecodeGif(gif).ok);
}

TEST_F(CliTest, HelpAndVersion) {
  const CliRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: vimora-gif"));
  EXPECT_THAT(help.out, HasSubstr("--record X,Y,W,H"));
  EXPECT_EQ(help.err, "");
  const CliRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("vimora-gif ") + VIMORA_VERSION_STRING + "\n");
}

// ---- recording ----

// Paints the root window of a display: background a, and the rectangle r in colour b.
bool PaintRoot(const std::string& display, uint32_t a, uint32_t b, xcb_rectangle_t r) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &a);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &b);
  xcb_poly_fill_rectangle(c, screen->root, gc, 1, &r);
  xcb_free_gc(c, gc);
  // A round trip makes sure the server has drawn before the recording starts.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

TEST_F(CliTest, RecordsTheScreenRectangle) {
  test::Xvfb x("640x480x24");
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_TRUE(PaintRoot(x.display(), 0x3060c0, 0xe0a020, {80, 40, 40, 60}));
  const std::string gif = out_.File("screen.gif");
  // The rectangle 60,40 80x60: columns 20 to 59 show the box, the others the background.
  const CliRun run = Run(Launch{
      {"--record", "60,40,80,60", "--seconds", "1", "--scale", "100", "--rate", "10", "-o", gif},
      {{"DISPLAY", x.display()}}});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("screen.gif"));
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 80);
  EXPECT_EQ(decoded.height, 60);
  EXPECT_EQ(decoded.loopCount, 0);
  // A still screen: every frame is joined into one that lasts the whole recording, ten
  // hundredths for each frame taken (about 20 in one second, fewer on a busy machine).
  ASSERT_EQ(decoded.frames.size(), 1u);
  EXPECT_EQ(decoded.frames[0].delay % 10, 0);
  EXPECT_GE(decoded.frames[0].delay, 10);
  EXPECT_LE(decoded.frames[0].delay, 10 * 40);
  const auto canvas = decoded.Canvases().at(0);
  EXPECT_EQ(decoded.globalMap[canvas[0]], (Rgb{0x30, 0x60, 0xc0}));
  EXPECT_EQ(decoded.globalMap[canvas[19]], (Rgb{0x30, 0x60, 0xc0}));
  EXPECT_EQ(decoded.globalMap[canvas[20]], (Rgb{0xe0, 0xa0, 0x20}));
  EXPECT_EQ(decoded.globalMap[canvas[59 * 80 + 59]], (Rgb{0xe0, 0xa0, 0x20}));
  EXPECT_EQ(decoded.globalMap[canvas[59 * 80 + 60]], (Rgb{0x30, 0x60, 0xc0}));
}

TEST_F(CliTest, RecordingAtHalfScale) {
  test::Xvfb x("320x240x24");
  ASSERT_TRUE(x.ok()) << x.error();
  const std::string gif = out_.File("half.gif");
  const CliRun run = Run(Launch{{"--record", "0,0,320,240", "--seconds", "0.5", "-o", gif},
                                {{"DISPLAY", x.display()}}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto decoded = DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, 160);
  EXPECT_EQ(decoded.height, 120);
  EXPECT_EQ(decoded.TotalDelay() % 5, 0);
  EXPECT_GE(decoded.TotalDelay(), 5);
}

TEST_F(CliTest, RecordingWithoutADisplayFailsPlainly) {
  const std::string gif = out_.File("none.gif");
  const struct {
    const char* name;
    std::optional<std::string> display;
    std::string message;
  } cases[] = {
      {"unset", std::nullopt, "DISPLAY is not set"},
      {"empty", std::string(), "DISPLAY is not set"},
      {"no server", std::string(":65000"), "cannot record the display ':65000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun run = Run(
        Launch{{"--record", "0,0,50,50", "--seconds", "1", "-o", gif}, {{"DISPLAY", c.display}}});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_TRUE(out_.Entries().empty());
  }
}

}  // namespace
}  // namespace vimora
