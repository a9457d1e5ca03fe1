/*
 * Checks how much memory a process may take, from plain numbers up to the running process.
 * Hand-made MemoryFacts go through MemoryBudgetFrom, hand-written cgroup and mountinfo text
 * through FindCgroup, and a made-up cgroup tree in a temporary folder through ReadCgroupLimits.
 * The last test calls MemoryBudget itself, before and while the process's own data limit is
 * lowered. FindCgroup's result has the form ReadCgroupLimits takes: the folder to start from and
 * the mount to stop at.
 */
#include "engine/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace vimora {
namespace {

// 64-bit, so that a product such as 64 * 1024 * kMiB (68719476736) does not overflow an int.
constexpr uint64_t kMiB = 1024 * 1024;

struct BudgetCase {
  const char* what;
  // Facts a row leaves out keep their defaults, which set no bound: the row with none at all
  // expects SIZE_MAX.
  MemoryFacts facts;
  size_t expected;
};

TEST(MemoryBudgetFrom, TakesTheSmallestRoomLeft) {
  // Each limit counts as limit minus use, and physical memory as its half; the smallest wins. In
  // the last row that is 2048, 1024, 800 and 1000 MiB, so 800.
  const BudgetCase cases[] = {
      {"half the physical memory", {.physical = 8192 * kMiB}, 4096 * kMiB},
      {"nothing known", {}, SIZE_MAX},
      {"address space left",
       {.physical = 8192 * kMiB, .addressSpaceLimit = 3000 * kMiB, .addressSpaceUsed = 1000 * kMiB},
       2000 * kMiB},
      {"data limit left",
       {.physical = 8192 * kMiB, .dataLimit = 600 * kMiB, .dataUsed = 100 * kMiB},
       500 * kMiB},
      {"a limit already passed leaves nothing",
       {.physical = 8192 * kMiB, .dataLimit = 100 * kMiB, .dataUsed = 200 * kMiB},
       0},
      {"a loose limit does not count",
       {.physical = 1024 * kMiB, .addressSpaceLimit = 64 * 1024 * kMiB, .addressSpaceUsed = kMiB},
       512 * kMiB},
      {"the tightest cgroup, wherever it is",
       {.physical = 8192 * kMiB,
        .cgroups = {{1000 * kMiB, 100 * kMiB}, {700 * kMiB, 600 * kMiB}, {kNoLimit, 0}}},
       100 * kMiB},
      {"a cgroup at its limit",
       {.physical = 8192 * kMiB, .cgroups = {{300 * kMiB, 300 * kMiB}}},
       0},
      {"all at once, the data limit smallest",
       {.physical = 4096 * kMiB,
        .addressSpaceLimit = 2048 * kMiB,
        .addressSpaceUsed = 1024 * kMiB,
        .dataLimit = 1000 * kMiB,
        .dataUsed = 200 * kMiB,
        .cgroups = {{1500 * kMiB, 500 * kMiB}}},
       800 * kMiB},
  };
  for (const BudgetCase& c : cases) EXPECT_EQ(MemoryBudgetFrom(c.facts), c.expected) << c.what;
}

// A mountinfo line in the kernel's format, with the cgroup2 mount somewhere.
std::string MountLine(const std::string& root, const std::string& mountPoint,
                      const std::string& type) {
  // "shared:9" is an optional field: the kernel writes none or several, so the type can only be
  // found after the lone "-". The tmpfs line in the test below has none.
  return "42 32 0:39 " + root + " " + mountPoint + " rw,relatime shared:9 - " + type + " " + type +
         " rw\n";
}

TEST(FindCgroup, JoinsTheV2EntryToTheCgroup2Mount) {
  // Only the line with hierarchy 0 and no controller names is the v2 entry; the v1 memory path
  // must not be taken for it.
  const std::string hybridCgroup =
      "4:memory:/v1/path\n"
      "1:name=systemd:/\n"
      "0::/user.slice/app-1.scope\n";
  const std::string mounts = "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n" +
                             MountLine("/", "/sys/fs/cgroup/memory", "cgroup") +
                             MountLine("/", "/sys/fs/cgroup/unified", "cgroup2");
  struct Case {
    const char* what;
    std::string cgroup;
    std::string mountInfo;
    std::string folder;
    std::string mount;
  };
  // The mount's root is cut from the cgroup's path and the rest joined to the mount point:
  // /ctr/inner under root /ctr gives /inner, hence /sys/fs/cgroup/inner. The cut must end at a
  // whole path component, or /ctrl would pass for a child of /ctr. The kernel writes a blank in a
  // mount point as \040, which has to be decoded.
  const Case cases[] = {
      {"a hybrid system", hybridCgroup, mounts, "/sys/fs/cgroup/unified/user.slice/app-1.scope",
       "/sys/fs/cgroup/unified"},
      {"the root cgroup", "0::/\n", MountLine("/", "/sys/fs/cgroup", "cgroup2"), "/sys/fs/cgroup",
       "/sys/fs/cgroup"},
      {"a mount of part of the tree", "0::/ctr/inner\n",
       MountLine("/ctr", "/sys/fs/cgroup", "cgroup2"), "/sys/fs/cgroup/inner", "/sys/fs/cgroup"},
      {"a blank in the mount point", "0::/a\n", MountLine("/", "/mnt/cg\\040two", "cgroup2"),
       "/mnt/cg two/a", "/mnt/cg two"},
      {"no cgroup2 mount", hybridCgroup, MountLine("/", "/sys/fs/cgroup/memory", "cgroup"), "", ""},
      {"no v2 entry", "4:memory:/v1/path\n", mounts, "", ""},
      {"the cgroup outside the mounted part", "0::/other/x\n",
       MountLine("/ctr", "/sys/fs/cgroup", "cgroup2"), "", ""},
      {"a root that is only a prefix of the name", "0::/ctrl\n",
       MountLine("/ctr", "/sys/fs/cgroup", "cgroup2"), "", ""},
  };
  for (const Case& c : cases) {
    // Where nothing fits, both folder and mount are empty.
    const CgroupPlace place = FindCgroup(c.cgroup, c.mountInfo);
    EXPECT_EQ(place.folder, c.folder) << c.what;
    EXPECT_EQ(place.mount, c.mount) << c.what;
  }
}

class CgroupTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  // Writes name into the folder at relative path (created as needed).
  void Put(const QString& folder, const char* name, const char* text) {
    // mkpath also succeeds for a folder that exists, so several files can go into one level.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(folder));
    QFile f(dir_.path() + "/" + folder + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text reaches the disk when f closes at the end of this call, before any reader looks.
    f.write(text);
  }
  std::string Path(const QString& folder) const {
    return QDir::cleanPath(dir_.path() + "/" + folder).toStdString();
  }

  QTemporaryDir dir_;
};

TEST_F(CgroupTreeTest, ReadsEveryLimitUpToTheMount) {
  // The mount has no memory.max (as the real root cgroup); "max" is no limit; a level
  // whose usage is missing counts as unused; nothing above the mount is read.
  Put(".", "memory.max", "1\n");
  Put("cg", "memory.current", "7\n");
  Put("cg/a", "memory.max", "1073741824\n");
  Put("cg/a", "memory.current", "104857600\n");
  Put("cg/a/b", "memory.max", "max\n");
  Put("cg/a/b", "memory.current", "5\n");
  Put("cg/a/b/c", "memory.max", "524288000\n");
  const std::vector<CgroupMemory> limits = ReadCgroupLimits({Path("cg/a/b/c"), Path("cg")});
  // Of the levels c, b, a and cg only c and a have a numeric limit, and they come innermost first.
  // The 1 byte limit above the mount would show up as a third entry.
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[0].max, 524288000u);
  EXPECT_EQ(limits[0].current, 0u);
  EXPECT_EQ(limits[1].max, 1073741824u);
  EXPECT_EQ(limits[1].current, 104857600u);

  // A folder outside the mount, even one whose name begins like it, is not read.
  Put("cgx", "memory.max", "9\n");
  // An empty place is what FindCgroup gives when it finds none.
  EXPECT_TRUE(ReadCgroupLimits({}).empty());
  EXPECT_TRUE(ReadCgroupLimits({Path("cgx"), Path("cg")}).empty());
}

// Lowers a soft limit for the life of the object.
class ScopedLimit {
 public:
  ScopedLimit(int resource, rlim_t soft) : resource_(resource) {
    ok_ = getrlimit(resource, &saved_) == 0;
    // The copy keeps the hard limit as it was; lowering that too would keep an unprivileged
    // process from raising the soft limit again.
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ok_ && setrlimit(resource, &lowered) == 0;
  }
  ~ScopedLimit() {
    // Restores only what was really changed: after a failed getrlimit, saved_ holds just zeros.
    if (ok_) setrlimit(resource_, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  int resource_;
  rlimit saved_{};
  bool ok_ = false;
};

// The process's own data limit, set a little above what it uses, bounds the budget.
TEST(MemoryBudget, FollowsTheProcessDataLimit) {
  const size_t unlimited = MemoryBudget();
  ASSERT_GT(unlimited, 64 * kMiB) << "too little memory here to see a limit";
  QFile statm("/proc/self/statm");
  ASSERT_TRUE(statm.open(QIODevice::ReadOnly));
  // The sixth field of statm is data plus stack, counted in pages, hence the page size below.
  const QList<QByteArray> fields = statm.readAll().split(' ');
  ASSERT_GE(fields.size(), 6);
  const uint64_t dataUsed = fields[5].toULongLong() * static_cast<uint64_t>(getpagesize());
  // Outlives the block, so that the checks run with the old limit back in force.
  size_t limited = 0;
  {
    ScopedLimit limit(RLIMIT_DATA, dataUsed + 64 * kMiB);
    ASSERT_TRUE(limit.ok());
    limited = MemoryBudget();
  }
  // The limit leaves 64 MiB above the use read earlier; whatever the process has taken since then
  // comes off that.
  EXPECT_LE(limited, 64 * kMiB);
  // What the process used before and what it uses while asking differ by little.
  EXPECT_GT(limited, 32 * kMiB);
}

}  // namespace
}  // namespace vimora
