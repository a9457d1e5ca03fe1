#include "engine/work_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop_signals.h"
#include "support/scoped_env.h"

namespace vimora {
namespace {

namespace fs = std::filesystem;

// A process of our own that marks a folder as a working folder's owner does, then waits
// until told to end, so that the folder's owner can be alive or gone as a test needs.
class MarkingProcess {
 public:
  explicit MarkingProcess(const std::string& folder) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const char ok = MarkWorkFolderOwner(folder) ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    marked_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~MarkingProcess() { End(); }
  bool marked() const { return marked_; }
  // The process ends and is reaped: its pid no longer names it.
  void End() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool marked_ = false;
};

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// This process's own start time and boot, to forge the marks of processes that look like
// it but are not it.
std::string OwnStartTime() {
  const std::string stat = ReadLine("/proc/self/stat");
  std::string rest = stat.substr(stat.rfind(')') + 2);
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < rest.size()) {
    const size_t end = rest.find(' ', pos);
    fields.push_back(rest.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return fields.at(22 - 3);
}

std::string OwnPidNamespace() {
  const std::string link = fs::read_symlink("/proc/self/ns/pid").string();  // pid:[N]
  return link.substr(5, link.size() - 6);
}

class StaleFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "stale-test-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    tmp_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  // A working folder as mkdtemp makes it, with the files our programs put there.
  std::string MakeFolder(const std::string& name) {
    const std::string path = tmp_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    for (const char* file : {"12-0-0 1-1-2026 7.gif", "frames-Ab12Cd", "copy-3.gif"})
      std::ofstream(path + "/" + file) << "GIF89a";
    return path;
  }

  void Forge(const std::string& folder, const std::string& mark) {
    ASSERT_EQ(::mkdir((folder + "/" + kWorkFolderOwnerPrefix + mark).c_str(), 0700), 0);
  }

  void Age(const std::string& path, time_t seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0},
                               {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  std::vector<std::string> Sweep() {
    std::vector<std::string> removed = RemoveStaleWorkFolders(tmp_);
    std::sort(removed.begin(), removed.end());
    return removed;
  }

  std::string tmp_;
};

TEST_F(StaleFolders, RemovesOnlyOwnFoldersWhoseProcessIsGone) {
  const std::string boot = ReadLine("/proc/sys/kernel/random/boot_id");
  std::string machine = ReadLine("/etc/machine-id");
  if (machine.empty()) machine = ReadLine("/var/lib/dbus/machine-id");
  const std::string self = std::to_string(::getpid());
  const std::string start = OwnStartTime();
  const std::string ns = OwnPidNamespace();
  ASSERT_FALSE(boot.empty());
  ASSERT_EQ(machine.size(), 32u) << "the test needs the host's machine id";
  const std::string otherMachine(32, 'f');

  struct Case {
    const char* name;
    bool removed;
  };
  std::vector<Case> cases;

  // A run that ended without cleaning up (crash, kill).
  const std::string dead = MakeFolder("vimora-Dead01");
  {
    MarkingProcess p(dead);
    ASSERT_TRUE(p.marked());
  }
  cases.push_back({"vimora-Dead01", true});

  // A run still going, and this process's own folder.
  const std::string live = MakeFolder("vimora-Live01");
  MarkingProcess running(live);
  ASSERT_TRUE(running.marked());
  cases.push_back({"vimora-Live01", false});
  const std::string own = MakeFolder("vimora-Self01");
  ASSERT_TRUE(MarkWorkFolderOwner(own));
  Age(own, 3 * 24 * 3600);
  cases.push_back({"vimora-Self01", false});

  // Marks whose pid lives but names another process: a later start, an earlier boot.
  Forge(MakeFolder("vimora-Reuse1"), self + "." + std::to_string(std::stoull(start) + 1) + "." +
                                         boot + "." + ns + "." + machine);
  cases.push_back({"vimora-Reuse1", true});
  Forge(MakeFolder("vimora-Boot01"),
        self + "." + start + ".00000000-0000-0000-0000-000000000000." + ns + "." + machine);
  cases.push_back({"vimora-Boot01", true});
  // The very same mark as ours is ours.
  Forge(MakeFolder("vimora-Same01"), self + "." + start + "." + boot + "." + ns + "." + machine);
  cases.push_back({"vimora-Same01", false});
  // A pid of another pid namespace cannot be looked up from here: its process may run.
  const std::string sandboxed = MakeFolder("vimora-Sandb1");
  Forge(sandboxed, "999999999.1." + boot + ".1." + machine);
  Age(sandboxed, 3 * 24 * 3600);
  cases.push_back({"vimora-Sandb1", false});
  // Another host sharing the folder (an NFS home): neither its boot nor its pids mean
  // anything here, whether the pid named runs here or not.
  for (const char* name : {"vimora-Host01", "vimora-Host02"}) {
    const std::string path = MakeFolder(name);
    const std::string pid = name[12] == '1' ? self : "999999999";
    Forge(path,
          pid + "." + start + ".00000000-0000-0000-0000-000000000000." + ns + "." + otherMachine);
    Age(path, 3 * 24 * 3600);
    cases.push_back({name, false});
  }
  // A mark of the old form, without the host, proves nothing.
  const std::string oldForm = MakeFolder("vimora-OldMk1");
  Forge(oldForm, "999999999.1." + boot + "." + ns);
  Age(oldForm, 3 * 24 * 3600);
  cases.push_back({"vimora-OldMk1", false});

  // Unmarked: a run between mkdtemp and its mark, an older program's folder, or the
  // user's own folder that happens to look like one. Only an empty one, a day old, goes.
  ASSERT_EQ(::mkdir((tmp_ + "/vimora-Fresh1").c_str(), 0700), 0);
  cases.push_back({"vimora-Fresh1", false});
  ASSERT_EQ(::mkdir((tmp_ + "/vimora-Young1").c_str(), 0700), 0);
  Age(tmp_ + "/vimora-Young1", 23 * 3600);
  cases.push_back({"vimora-Young1", false});
  ASSERT_EQ(::mkdir((tmp_ + "/vimora-Empty1").c_str(), 0700), 0);
  Age(tmp_ + "/vimora-Empty1", 25 * 3600);
  cases.push_back({"vimora-Empty1", true});
  Age(MakeFolder("vimora-Old001"), 25 * 3600);
  cases.push_back({"vimora-Old001", false});
  // An unpacked source tree of the user's, years old.
  const std::string tree = tmp_ + "/vimora-master";
  fs::create_directories(tree + "/src");
  std::ofstream(tree + "/src/main.cpp") << "int main() {}";
  ::chmod(tree.c_str(), 0700);
  Age(tree + "/src", 3 * 365 * 24 * 3600);
  Age(tree, 3 * 365 * 24 * 3600);
  cases.push_back({"vimora-master", false});
  // A mark that does not read counts as none, and a folder with one is not empty.
  const std::string garbled = MakeFolder("vimora-Garbl1");
  Forge(garbled, "x.y");
  Age(garbled, 2 * 24 * 3600);
  cases.push_back({"vimora-Garbl1", false});

  // Marked by a run that is gone, but holding what our programs never make, or not
  // owner-only: not provably ours.
  struct Odd {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Odd odd[] = {
      {"vimora-Nest01", [](const std::string& p) { fs::create_directory(p + "/nested"); }},
      {"vimora-Note01", [](const std::string& p) { std::ofstream(p + "/notes.txt") << "x"; }},
      {"vimora-Link02",
       [](const std::string& p) { fs::create_symlink("/etc", p + "/copy-1.gif"); }},
      {"vimora-Mode01", [](const std::string& p) { ::chmod(p.c_str(), 0755); }},
  };
  for (const Odd& o : odd) {
    const std::string path = MakeFolder(o.name);
    {
      MarkingProcess p(path);
      ASSERT_TRUE(p.marked());
    }
    o.make(path);
    cases.push_back({o.name, false});
  }

  // Names that are not ours, each with a dead owner and old enough.
  for (const char* name : {"vimora-Dead0", "vimora-Dead012", "vimora-De_d01", "other-Dead01",
                           "vimora-gif-test-Dead01"}) {
    const std::string path = MakeFolder(name);
    MarkingProcess p(path);
    ASSERT_TRUE(p.marked());
    p.End();
    Age(path, 3 * 24 * 3600);
    cases.push_back({name, false});
  }

  // Not a folder: a file, and a link to a stale folder elsewhere (never followed).
  std::ofstream(tmp_ + "/vimora-File01") << "x";
  cases.push_back({"vimora-File01", false});
  const std::string elsewhere = MakeFolder("elsewhere");
  {
    MarkingProcess p(elsewhere);
    ASSERT_TRUE(p.marked());
  }
  ASSERT_EQ(::symlink(elsewhere.c_str(), (tmp_ + "/vimora-Link01").c_str()), 0);
  cases.push_back({"vimora-Link01", false});
  cases.push_back({"elsewhere", false});

  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.removed) expected.push_back(tmp_ + "/" + c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Sweep(), expected);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp_ + "/" + c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(elsewhere + "/copy-3.gif")) << "the link was followed";
  EXPECT_TRUE(fs::exists(tree + "/src/main.cpp"));

  // Once the running process ends, its folder goes too, and nothing else does.
  running.End();
  EXPECT_EQ(Sweep(), std::vector<std::string>{live});
  EXPECT_TRUE(fs::exists(own));
}

TEST_F(StaleFolders, NeverTouchesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    bool marked;  // by a process that is gone; else unmarked and old
  } cases[] = {{"vimora-Other1", true}, {"vimora-Other2", false}};
  for (const Case& c : cases) {
    const std::string path = MakeFolder(c.name);
    if (c.marked) {
      MarkingProcess p(path);
      ASSERT_TRUE(p.marked());
    }
    Age(path, 3 * 24 * 3600);
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0) << std::strerror(errno);
  }
  EXPECT_TRUE(Sweep().empty());
  for (const Case& c : cases)
    EXPECT_TRUE(fs::exists(tmp_ + "/" + c.name + "/frames-Ab12Cd")) << c.name;
}

TEST_F(StaleFolders, AMissingTemporaryFolderRemovesNothing) {
  EXPECT_TRUE(RemoveStaleWorkFolders(tmp_ + "/absent").empty());
}

TEST_F(StaleFolders, TheMarkIsOneFolderAndKeepsItsOwnersFolder) {
  std::string pattern = tmp_ + "/vimora-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  ASSERT_TRUE(MarkWorkFolderOwner(pattern));
  std::vector<fs::directory_entry> entries(fs::directory_iterator(pattern), {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_directory()) << "a file would be taken for a working file";
  EXPECT_EQ(entries[0].path().filename().string().rfind(kWorkFolderOwnerPrefix, 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(entries[0].path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // This very process owns it, so a sweep leaves it, however old it looks.
  Age(pattern, 3 * 24 * 3600);
  EXPECT_TRUE(Sweep().empty());
  EXPECT_TRUE(fs::exists(pattern));

  // A second mark is refused, and so is a folder that is not there.
  std::string error;
  EXPECT_FALSE(MarkWorkFolderOwner(pattern, &error));
  EXPECT_FALSE(error.empty());
  fs::remove_all(pattern);
  error.clear();
  EXPECT_FALSE(MarkWorkFolderOwner(pattern, &error));
  EXPECT_FALSE(error.empty());
}

// A recording grows with the disk's room; in a temporary folder held in memory (a tmpfs
// /tmp, as several systems have) it would take the machine's memory instead.
TEST(WorkFolderPlace, AFolderInMemoryComesAfterTheUsersCacheOnDisk) {
  std::string pattern = (fs::temp_directory_path() / "place-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string root = pattern;
  const std::string memory = root + "/memory";
  fs::create_directory(memory);
  if (::mount("tmpfs", memory.c_str(), "tmpfs", 0, "size=4m,mode=1777") != 0) {
    const int err = errno;
    fs::remove_all(root);
    GTEST_SKIP() << "mounting a tmpfs needs root in a mount namespace of its own: "
                 << std::strerror(err);
  }
  struct statfs tmp {};
  ASSERT_EQ(::statfs("/tmp", &tmp), 0);
  const bool tmpInMemory = static_cast<unsigned long>(tmp.f_type) == TMPFS_MAGIC;
  const char* oldTmp = std::getenv("TMPDIR");
  const char* oldCache = std::getenv("XDG_CACHE_HOME");
  const std::string savedTmp = oldTmp ? oldTmp : "", savedCache = oldCache ? oldCache : "";
  ::setenv("TMPDIR", memory.c_str(), 1);

  // The cache on disk is made owner-only and goes before the folder in memory.
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  std::vector<std::string> expected;
  if (!tmpInMemory) expected.push_back("/tmp");
  expected.push_back(root + "/cache/vimora");
  expected.push_back(memory);
  if (tmpInMemory) expected.push_back("/tmp");
  EXPECT_EQ(WorkFolderParents(), expected);
  struct stat st {};
  ASSERT_EQ(::stat((root + "/cache/vimora").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string error;
  const std::string made =
      MakeWorkFolderIn({expected.begin() + (tmpInMemory ? 0 : 1), expected.end()}, &error);
  EXPECT_EQ(made.rfind(root + "/cache/vimora/vimora-", 0), 0u) << made << error;

  // A cache that is itself in memory is no better: the order stays.
  ::setenv("XDG_CACHE_HOME", (memory + "/cache").c_str(), 1);
  expected.erase(std::find(expected.begin(), expected.end(), root + "/cache/vimora"));
  EXPECT_EQ(WorkFolderParents(), expected);

  oldTmp ? ::setenv("TMPDIR", savedTmp.c_str(), 1) : ::unsetenv("TMPDIR");
  oldCache ? ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
  ::umount2(memory.c_str(), MNT_DETACH);
  fs::remove_all(root);
}

TEST(WorkFolder, GoesIntoAWritableTmpdirElseIntoTmp) {
  std::string pattern = (fs::temp_directory_path() / "own-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string own = pattern;
  std::ofstream(own + "/file") << "x";
  fs::create_directory_symlink("/", own + "/root");
  const struct {
    const char* name;
    std::optional<std::string> tmpdir;
    std::string parent;
  } cases[] = {
      {"unset", std::nullopt, "/tmp"},
      {"empty", std::string(), "/tmp"},
      {"a folder of its own", own, own},
      {"with a trailing slash", own + "/", own},
      {"missing", own + "/missing", "/tmp"},
      {"a file", own + "/file", "/tmp"},
      {"cannot be written", std::string("/proc"), "/tmp"},
      {"the root", std::string("/"), "/tmp"},
      {"the root spelt otherwise", std::string("//."), "/tmp"},
      {"a link to the root", own + "/root", "/tmp"},
      {"relative", std::string("."), "/tmp"},
  };
  test::ScopedTmpdir scoped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scoped.Set(c.tmpdir);
    WorkFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Create(&error)) << error;
    const fs::path made = folder.path();
    EXPECT_EQ(made.parent_path().string(), c.parent);
    EXPECT_EQ(made.filename().string().rfind(kWorkFolderPrefix, 0), 0u) << made;
    struct stat st {};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  fs::remove_all(own);
}

TEST(WorkFolder, NoFolderToBeHadNamesEachTried) {
  std::string pattern = (fs::temp_directory_path() / "own-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const std::string missing = pattern + "/missing";
  WorkFolder folder;
  std::string error;
  EXPECT_FALSE(folder.Create({missing, "/proc"}, &error));
  EXPECT_TRUE(folder.path().empty());
  EXPECT_NE(error.find(missing + ": "), std::string::npos) << error;
  EXPECT_NE(error.find("/proc: "), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(pattern));
  fs::remove_all(pattern);
}

TEST_F(StaleFolders, AreClearedBeforeAWorkFolderIsMade) {
  // A run that crashed: its process marked the folder and is gone.
  const std::string stale = MakeFolder("vimora-gone00");
  {
    MarkingProcess crashed(stale);
    ASSERT_TRUE(crashed.marked());
  }
  // A run still going (this process stands in for it), and a folder that is not ours.
  const std::string live = MakeFolder("vimora-live00");
  ASSERT_TRUE(MarkWorkFolderOwner(live));
  ASSERT_EQ(::mkdir((tmp_ + "/other-folder").c_str(), 0700), 0);

  WorkFolder folder;
  std::string error;
  ASSERT_TRUE(folder.Create({tmp_}, &error)) << error;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(tmp_ + "/other-folder"));
  EXPECT_TRUE(fs::is_directory(folder.path()));
}

// What a run puts in its folder goes with it, however the folder ends: removed, left to
// its object's end, or made again elsewhere.
TEST_F(StaleFolders, AWorkFolderGoesWithWhatItHolds) {
  const struct {
    const char* name;
    std::function<void(std::unique_ptr<WorkFolder>&)> end;
  } cases[] = {
      {"Remove", [](std::unique_ptr<WorkFolder>& f) { f->Remove(); }},
      {"its end", [](std::unique_ptr<WorkFolder>& f) { f.reset(); }},
      {"made again",
       [this](std::unique_ptr<WorkFolder>& f) {
         std::string error;
         EXPECT_TRUE(f->Create({tmp_}, &error)) << error;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = std::make_unique<WorkFolder>();
    std::string error;
    ASSERT_TRUE(folder->Create({tmp_}, &error)) << error;
    const std::string path = folder->path();
    for (const char* file : {"frames-Ab12Cd", "copy-3.gif", "12-0-0 1-1-2026 7.gif"})
      std::ofstream(path + "/" + file) << "GIF89a";
    c.end(folder);
    EXPECT_FALSE(fs::exists(path));
    if (folder && !folder->path().empty()) {
      EXPECT_NE(folder->path(), path);
      EXPECT_TRUE(fs::is_directory(folder->path()));
    } else if (folder) {
      EXPECT_TRUE(folder->path().empty());
    }
  }
}

// A run stopped by a signal, with no chance to unwind, leaves no working folder: the
// signal's handler removes it and the process still dies of that signal.
TEST_F(StaleFolders, AHardStopRemovesAWorkFolder) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      if (!InstallStopHandlers()) ::_exit(2);
      WorkFolder folder;
      std::string error;
      if (!folder.Create({tmp_}, &error)) ::_exit(3);
      std::ofstream(folder.path() + "/frames-Ab12Cd") << "frames";
      const std::string& path = folder.path();
      if (::write(report[1], path.c_str(), path.size()) != static_cast<ssize_t>(path.size()))
        ::_exit(4);
      ::close(report[1]);
      ::raise(signal);
      ::_exit(5);
    }
    ::close(report[1]);
    std::string path;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) path.append(buffer, got);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(fs::is_empty(tmp_));
}

}  // namespace
}  // namespace vimora
