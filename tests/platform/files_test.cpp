/*
 * Checks the descriptor owner and the file helpers against the real file system: each file test
 * works in a temporary folder of its own, and results are compared with what plain system calls
 * report, not with the helpers' own word. Failures come back as a false or empty result plus an
 * errno value through a pointer, so the tests check both. Some tests change state the whole
 * process shares (errno, the umask, TZ) or start a child or a thread, and there the order of the
 * steps matters.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace vimora {
namespace {

// Asks about a number, not about who opened it: if another open reused the number in between, this
// would still say true. The tests therefore check right after the step that should have closed it.
bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the text
// can be read back on the next line.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a link gives its own inode and not its target's; 0 stands for a name that cannot
// be looked up.
ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(UniqueFdTest, OwnsTheDescriptorThroughMovesUntilReleased) {
  int raw = -1;
  {
    UniqueFd first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first);
    raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw)) << "the last owner closes it";

  UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int given = kept.release();
  EXPECT_FALSE(kept);
  // After release the owner is empty, so this reset must find nothing to close; closing the old
  // number here would take it from the caller.
  kept.reset();
  EXPECT_TRUE(IsOpen(given)) << "a released descriptor is the caller's";
  ::close(given);
}

TEST(UniqueFdTest, ResetClosesTheOldDescriptorAndKeepsErrno) {
  UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int old = fd.get();
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A value a successful close would not set, so finding it afterwards shows that reset left errno
  // as it was.
  errno = ENOSPC;
  fd.reset(other);
  EXPECT_EQ(errno, ENOSPC) << "an error being reported survives the clean-up";
  EXPECT_FALSE(IsOpen(old));
  EXPECT_TRUE(IsOpen(other));
  // Closing first and then storing would leave the owner holding a dead number.
  fd.reset(other);  // the same number again is no close
  EXPECT_TRUE(IsOpen(other));
}

TEST(UniqueFdTest, CloseSaysWhenTheSystemRefusedIt) {
  UniqueFd empty;
  // Having nothing to close counts as success.
  EXPECT_TRUE(empty.Close());

  UniqueFd fine(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int raw = fine.get();
  int err = 0;
  EXPECT_TRUE(fine.Close(&err));
  EXPECT_FALSE(fine);
  EXPECT_FALSE(IsOpen(raw));

  // A number that is no longer open: the close fails, and says why.
  const int gone = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(gone);
  // No open comes between the close and this line, so the number is still unused and closing it
  // gives EBADF. The owner must be empty even after that failure: a second close in its destructor
  // could hit an unrelated file that has since been given the number.
  UniqueFd stale(gone);
  EXPECT_FALSE(stale.Close(&err));
  EXPECT_EQ(err, EBADF);
  EXPECT_FALSE(stale);
}

TEST(FilesTest, WritingNeverGoesThroughALink) {
  test::TempDir dir;
  const std::string victim = dir.File("victim");
  WriteText(victim, "keep me");
  const struct {
    const char* what;
    std::string link;
    std::string target;
  } cases[] = {
      {"a link to an existing file", dir.File("to-file"), victim},
      {"a link to a file yet to be made", dir.File("dangling"), dir.File("would-be-made")},
      {"a link to a folder", dir.File("to-folder"), dir.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0);
    int err = 0;
    // ELOOP in all three cases shows that the link itself was refused. Following it would have
    // emptied the victim, created the missing target, or failed with EISDIR for the folder.
    const UniqueFd fd = OpenForWritingNoFollow(c.link, &err);
    EXPECT_FALSE(fd);
    EXPECT_EQ(err, ELOOP);
    struct stat info {};
    EXPECT_EQ(::lstat(c.link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays as it was";
  }
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_NE(::access(dir.File("would-be-made").c_str(), F_OK), 0);
}

TEST(FilesTest, WritingEmptiesTheFileInPlaceOrMakesOne) {
  test::TempDir dir;
  const std::string existing = dir.File("old.gif");
  WriteText(existing, "a longer old content");
  const ino_t before = InodeOf(existing);
  ::chmod(existing.c_str(), 0640);
  int err = 0;
  {
    UniqueFd fd = OpenForWritingNoFollow(existing, &err);
    ASSERT_TRUE(fd) << std::strerror(err);
    // Shorter than the 20 bytes already there: without emptying, the file would read "newonger old
    // content".
    ASSERT_EQ(::write(fd.get(), "new", 3), 3);
    ASSERT_TRUE(fd.Close(&err));
  }
  EXPECT_EQ(ReadText(existing), "new");
  EXPECT_EQ(InodeOf(existing), before) << "the same file, emptied, not a new one";
  struct stat info {};
  ASSERT_EQ(::stat(existing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "its permissions stay";

  // The umask belongs to the whole process and decides a new file's mode: 0666 without 022 gives
  // 0644. It is put back right after the open, before an assertion can leave the test.
  const mode_t mask = ::umask(022);
  const std::string fresh = dir.File("new.gif");
  {
    UniqueFd fd = OpenForWritingNoFollow(fresh, &err);
    ::umask(mask);
    ASSERT_TRUE(fd) << std::strerror(err);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "kept from child programs";
  }
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EXPECT_FALSE(OpenForWritingNoFollow(dir.path(), &err));
  EXPECT_EQ(err, EISDIR);
  // A missing parent folder is an error and is not created on the way.
  EXPECT_FALSE(OpenForWritingNoFollow(dir.File("no-such-folder/x.gif"), &err));
  EXPECT_EQ(err, ENOENT);
}

TEST(FilesTest, StatusNamesEachKindOfFileAndWhichFileItIs) {
  test::TempDir dir;
  const std::string file = dir.File("file");
  WriteText(file, "12345");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(file.c_str(), dir.File("link").c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), dir.File("hard").c_str()), 0);
  WriteText(dir.File("copy"), "12345");
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(sock);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = dir.File("sock");
  // The address holds the path in a small fixed array; strictly less leaves room for the
  // terminating zero that strcpy writes.
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sockPath.c_str());
  // Binding is what makes the socket's name appear in the folder.
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {
      {file, FileKind::kRegular},          {dir.path(), FileKind::kFolder},
      {dir.File("fifo"), FileKind::kFifo}, {sockPath, FileKind::kSocket},
      {"/dev/null", FileKind::kDevice},    {dir.File("link"), FileKind::kRegular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileStatus status;
    int err = 0;
    ASSERT_TRUE(StatusAt(c.path, &status, &err)) << std::strerror(err);
    EXPECT_EQ(status.kind, c.kind);
  }

  // One status is taken through an open descriptor and the others by name, so the ids must agree
  // across both ways of asking. The copy has the same size and content, which leaves only the
  // identity to tell it apart.
  FileStatus of, link, hard, copy;
  int err = 0;
  const UniqueFd fd = OpenForReading(file, &err);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(StatusOf(fd.get(), &of, &err));
  EXPECT_EQ(of.size, 5u);
  ASSERT_TRUE(StatusAt(dir.File("link"), &link, &err));
  ASSERT_TRUE(StatusAt(dir.File("hard"), &hard, &err));
  ASSERT_TRUE(StatusAt(dir.File("copy"), &copy, &err));
  EXPECT_EQ(of.id, link.id) << "a link leads to the file itself";
  EXPECT_EQ(of.id, hard.id) << "two names of one file";
  EXPECT_NE(of.id, copy.id) << "equal bytes are not the same file";

  EXPECT_FALSE(StatusAt(dir.File("missing"), &of, &err));
  EXPECT_EQ(err, ENOENT);
}

// Opening for reading never waits for a FIFO's writer. The open runs in a child process,
// which a bounded wait ends if it hangs.
TEST(FilesTest, ReadingAFifoDoesNotWaitForAWriter) {
  test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int err = 0;
    const UniqueFd fd = OpenForReading(fifo, &err);
    FileStatus status;
    // _exit skips destructors and the test framework's shutdown, so the child does not remove the
    // folder the parent still uses. The exit status carries the verdict: 0 when the open succeeded
    // and the descriptor is a FIFO.
    _exit(fd && StatusOf(fd.get(), &status, &err) && status.kind == FileKind::kFifo ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With WNOHANG, waitpid gives 0 while the child still runs, so 0 after the loop means the
  // deadline passed; the child is then killed and reaped before the test fails.
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the open waited for a writer";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FilesTest, ReadFullTellsAShortFileFromAnError) {
  test::TempDir dir;
  WriteText(dir.File("five"), "12345");
  int err = -1;
  char buffer[8] = {};
  {
    const UniqueFd fd = OpenForReading(dir.File("five"), &err);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(ReadFull(fd.get(), buffer, 5, &err));
    EXPECT_EQ(std::string(buffer, 5), "12345");
  }
  {
    const UniqueFd fd = OpenForReading(dir.File("five"), &err);
    ASSERT_TRUE(fd);
    // Five bytes arrive, then read reports the end of the file. That is no system error, so false
    // comes with err 0.
    EXPECT_FALSE(ReadFull(fd.get(), buffer, 6, &err));
    EXPECT_EQ(err, 0) << "the file ended first";
  }
  {
    // A folder can be opened for reading; it is the read that fails.
    const UniqueFd fd = OpenForReading(dir.path(), &err);
    ASSERT_TRUE(fd);
    EXPECT_FALSE(ReadFull(fd.get(), buffer, 1, &err));
    EXPECT_EQ(err, EISDIR);
  }
}

TEST(FilesTest, WriteAllPutsEveryByteOrSaysWhy) {
  test::TempDir dir;
  // More than a pipe holds at once: the write waits for the reader and still puts every byte.
  std::string big(1 << 20, '\0');
  // The values repeat every 256 bytes, so bytes swapped or changed within a stretch show up in the
  // comparison, and a lost stretch shows up in the size.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  std::string got;
  std::thread drain([&] {
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(reader.get(), chunk, sizeof chunk)) > 0) got.append(chunk, n);
  });
  int err = -1;
  const bool written = WriteAll(writer.get(), big.data(), big.size(), &err);
  // The reader's loop ends when read returns 0, which needs the write end closed; joining before
  // this would wait forever. Until the join, got belongs to the thread.
  writer.reset();
  drain.join();
  EXPECT_TRUE(written) << std::strerror(err);
  EXPECT_EQ(got.size(), big.size());
  // Compared as a bool, so a mismatch does not print a megabyte of bytes.
  EXPECT_TRUE(got == big);

  WriteText(dir.File("read-only"), "x");
  const UniqueFd readOnly = OpenForReading(dir.File("read-only"), &err);
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(WriteAll(readOnly.get(), "y", 1, &err));
  EXPECT_EQ(err, EBADF);
}

TEST(FilesTest, RemovesANameOnlyWhileItIsStillOurFile) {
  test::TempDir dir;
  const std::string ours = dir.File("ours.gif");
  // Follows links, as StatusAt does. It uses EXPECT because ASSERT cannot return from a function
  // that has a result.
  const auto idOf = [](const std::string& path) {
    FileStatus status;
    int err = 0;
    EXPECT_TRUE(StatusAt(path, &status, &err));
    return status.id;
  };

  WriteText(ours, "x");
  EXPECT_TRUE(RemoveIfStillOurs(ours, idOf(ours)));
  EXPECT_NE(::access(ours.c_str(), F_OK), 0);

  // Someone else's file took the name meanwhile.
  WriteText(ours, "x");
  const FileId id = idOf(ours);
  // Made while our file still exists, so the two cannot share an inode number; the rename then
  // puts this one at our name.
  WriteText(dir.File("theirs"), "theirs");
  ASSERT_EQ(::rename(dir.File("theirs").c_str(), ours.c_str()), 0);
  EXPECT_FALSE(RemoveIfStillOurs(ours, id));
  EXPECT_EQ(ReadText(ours), "theirs");

  // A link to our file now stands at the name: neither the link nor the file goes.
  const std::string elsewhere = dir.File("moved.gif");
  ASSERT_EQ(::rename(ours.c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), ours.c_str()), 0);
  // Looking through the link would find exactly this id and match, so the refusal shows that the
  // name itself is examined.
  EXPECT_FALSE(RemoveIfStillOurs(ours, idOf(elsewhere)));
  EXPECT_EQ(ReadText(elsewhere), "theirs");
  struct stat info {};
  EXPECT_EQ(::lstat(ours.c_str(), &info), 0);

  EXPECT_FALSE(RemoveIfStillOurs(dir.File("missing"), id));
}

TEST(FilesTest, LocalTimeFollowsTheZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
  // whether TZ was set at all.
  const std::string saved = old ? old : "";
  const struct {
    const char* zone;
    int hour;
    int day;
  } cases[] = {{"UTC0", 23, 1}, {"CST-8", 7, 2}, {"EST5", 18, 1}};
  // 1970-01-01 23:30:00 UTC.
  const std::time_t when = 23 * 3600 + 30 * 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    std::tm local{};
    ASSERT_TRUE(LocalTime(when, &local));
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, 30);
    EXPECT_EQ(local.tm_mday, c.day);
    // tm_year counts from 1900.
    EXPECT_EQ(local.tm_year, 70);
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace vimora
