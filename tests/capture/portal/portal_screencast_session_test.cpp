// The ScreenCast exchange on its own, against the test portal on a private session bus
// (with a PipeWire daemon for OpenPipeWireRemote to hand out): what a started session
// gives, how each failure is told, the desktop's Closed, and a session given up while its
// dialog is open.
#include "capture/portal_screencast_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "capture/portal/portal_control.h"
#include "capture/portal/portal_env.h"

namespace vimora {
namespace {

using test::MonitorSpec;
using test::PortalControl;
using namespace std::chrono_literals;

// Generous: the machine may be busy, and nothing here measures speed.
constexpr auto kLimit = 120s;

// Waits for a condition made true by another process.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The path of the Unix socket at the other end of fd, or "" when it is not one.
std::string PeerSocketPath(int fd) {
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  if (address.sun_family != AF_UNIX) return {};
  return address.sun_path;
}

class ScreenCastSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_.SetPresence(2);
    portal_.SetAnswer(0);
    portal_.SetAnswerDelay(0);
    portal_.SetSourceType(1);
    portal_.SetMonitors({{41, 0, 0, 160, 120}});
  }

  PortalControl portal_;
};

TEST_F(ScreenCastSessionTest, AStartedSessionGivesEveryMonitorATokenAndAPipeWireConnection) {
  // As the desktops report them: everything; a size without a position (KDE Plasma);
  // neither.
  portal_.SetMonitors(
      {{41, -160, 0, 160, 120}, {42, 0, 0, 200, 100, true, false}, {43, 0, 0, 0, 0, false, false}});
  const size_t sessionsBefore = portal_.Calls("CreateSession").size();
  ScreenCastGrant grant;
  {
    ScreenCastSession session;
    SourceFailure failure = SourceFailure::kOther;
    std::string error;
    ASSERT_TRUE(session.Start("", &grant, &failure, &error)) << error;
    EXPECT_EQ(failure, SourceFailure::kNone);
    EXPECT_EQ(portal_.OpenSessions(), 1u);

    ASSERT_EQ(grant.monitors.size(), 3u);
    struct Want {
      uint32_t node;
      int x, y, width, height;
      bool positionReported;
    };
    const Want want[] = {
        {41, -160, 0, 160, 120, true}, {42, 0, 0, 200, 100, false}, {43, 0, 0, 0, 0, false}};
    for (size_t i = 0; i < std::size(want); ++i) {
      SCOPED_TRACE(i);
      const ScreenCastMonitor& m = grant.monitors[i];
      EXPECT_EQ(m.nodeId, want[i].node);
      EXPECT_EQ(m.x, want[i].x);
      EXPECT_EQ(m.y, want[i].y);
      EXPECT_EQ(m.width, want[i].width);
      EXPECT_EQ(m.height, want[i].height);
      EXPECT_EQ(m.positionReported, want[i].positionReported);
    }
    // Asked for persistence, so the portal hands out a token.
    EXPECT_EQ(grant.restoreToken.rfind("restore-", 0), 0u) << grant.restoreToken;

    // The PipeWire daemon's own socket, kept from programs started later.
    ASSERT_GE(grant.pipeWireFd.get(), 3);
    struct stat st {};
    ASSERT_EQ(fstat(grant.pipeWireFd.get(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_NE(fcntl(grant.pipeWireFd.get(), F_GETFD) & FD_CLOEXEC, 0);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(PeerSocketPath(grant.pipeWireFd.get()), std::string(runtime) + "/pipewire-0");
  }
  // The session goes with the object; the connection stays the caller's.
  EXPECT_EQ(portal_.OpenSessions(), 0u);
  EXPECT_EQ(portal_.PendingRequests(), 0u);
  EXPECT_EQ(portal_.Calls("CreateSession").size(), sessionsBefore + 1);
  EXPECT_GE(fcntl(grant.pipeWireFd.get(), F_GETFD), 0);
}

// Every call names its Request and the session by tokens of its own, and a stored token
// goes into SelectSources beside the monitor-only, cursor-hidden, until-revoked choice.
TEST_F(ScreenCastSessionTest, TheCallsCarryTheirTokensAndTheStoredPermission) {
  struct Case {
    const char* name;
    std::string stored;
  };
  for (const Case& c : {Case{"no stored token", ""}, Case{"a stored token", "restore-x"}}) {
    SCOPED_TRACE(c.name);
    ScreenCastSession session;
    ScreenCastGrant grant;
    SourceFailure failure = SourceFailure::kOther;
    std::string error;
    ASSERT_TRUE(session.Start(c.stored, &grant, &failure, &error)) << error;

    const QVariantMap create = portal_.Calls("CreateSession").back();
    const QVariantMap select = portal_.Calls("SelectSources").back();
    const QVariantMap start = portal_.Calls("Start").back();
    const QString sessionToken = create.value("session_handle_token").toString();
    EXPECT_FALSE(sessionToken.isEmpty());
    QStringList handles{create.value("handle_token").toString(),
                        select.value("handle_token").toString(),
                        start.value("handle_token").toString()};
    for (const QString& h : handles) EXPECT_FALSE(h.isEmpty());
    handles << sessionToken;
    handles.removeDuplicates();
    EXPECT_EQ(handles.size(), 4) << handles.join(' ').toStdString();

    EXPECT_EQ(select.value("types").toUInt(), 1u);
    EXPECT_TRUE(select.value("multiple").toBool());
    EXPECT_EQ(select.value("cursor_mode").toUInt(), 1u);
    EXPECT_EQ(select.value("persist_mode").toUInt(), 2u);
    EXPECT_EQ(select.contains("restore_token"), !c.stored.empty());
    EXPECT_EQ(select.value("restore_token").toString().toStdString(), c.stored);
  }
}

TEST_F(ScreenCastSessionTest, EachFailureIsToldByItsKindAndLeavesNothingOpen) {
  struct Case {
    const char* name;
    uint presence;
    uint answer;
    SourceFailure failure;
    const char* says;
  };
  const Case cases[] = {
      {"the user cancelled", 2, 1, SourceFailure::kCancelled, "cancelled in the desktop's dialog"},
      {"the dialog ended otherwise", 2, 2, SourceFailure::kOther, "could not complete Start"},
      {"no portal on the bus", 0, 0, SourceFailure::kUnavailable, "install xdg-desktop-portal"},
      {"a portal without ScreenCast", 1, 0, SourceFailure::kUnavailable,
       "install xdg-desktop-portal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.SetPresence(c.presence);
    portal_.SetAnswer(c.answer);
    {
      ScreenCastSession session;
      ScreenCastGrant grant;
      SourceFailure failure = SourceFailure::kNone;
      std::string error;
      EXPECT_FALSE(session.Start("", &grant, &failure, &error));
      EXPECT_EQ(failure, c.failure);
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(grant.pipeWireFd.get(), -1);
      EXPECT_TRUE(grant.monitors.empty());
    }
    portal_.SetPresence(2);
    EXPECT_EQ(portal_.OpenSessions(), 0u);
    EXPECT_EQ(portal_.PendingRequests(), 0u);
  }
}

TEST_F(ScreenCastSessionTest, TheDesktopEndingTheSessionIsSignalled) {
  ScreenCastSession session;
  ScreenCastGrant grant;
  SourceFailure failure = SourceFailure::kOther;
  std::string error;
  ASSERT_TRUE(session.Start("", &grant, &failure, &error)) << error;
  int closed = 0;
  QEventLoop loop;
  QObject::connect(&session, &ScreenCastSession::Closed, &loop, [&] {
    ++closed;
    loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  portal_.CloseSessions();
  loop.exec();
  EXPECT_EQ(closed, 1);
}

// The thread the session runs on is told to quit while the user has not answered: the
// request is given up, so the dialog goes away, and so is the session.
TEST_F(ScreenCastSessionTest, AThreadToldToQuitGivesUpTheOpenDialog) {
  portal_.SetAnswer(PortalControl::kNeverAnswer);
  bool started = true;
  SourceFailure failure = SourceFailure::kNone;
  std::string error;
  std::unique_ptr<QThread> thread(QThread::create([&] {
    ScreenCastSession session;
    ScreenCastGrant grant;
    started = session.Start("", &grant, &failure, &error);
  }));
  thread->start();
  ASSERT_TRUE(Eventually([&] { return portal_.PendingRequests() == 1; }));
  EXPECT_FALSE(thread->isFinished());
  thread->quit();
  ASSERT_TRUE(
      thread->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit))));
  EXPECT_FALSE(started);
  EXPECT_EQ(failure, SourceFailure::kOther);
  EXPECT_EQ(error, "the screen-cast request was given up");
  EXPECT_EQ(portal_.PendingRequests(), 0u);
  EXPECT_EQ(portal_.OpenSessions(), 0u);
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  vimora::test::PortalEnvironment environment;
  std::string error;
  if (!environment.Start(&error)) {
    std::fprintf(stderr, "cannot set up the screen-cast test desktop: %s\n", error.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
