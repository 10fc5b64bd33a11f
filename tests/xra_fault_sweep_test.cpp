// xra create, extract and updater with one system call failing: a first run of each command counts
// the calls of every operation the stand-in can fail (platform/host/host_control.h), then one run
// per operation and per call fails that call alone. A run that succeeds must leave what the run
// without a failure leaves; a run that fails must say so on its error stream, with exit code 1,
// and leave its output folder exactly as it was (every file's bytes and last-write time, no file
// added: no partial output, no temporary file), save the one file whose deletion was the failed
// call. Nothing may be left open or allocated. The commands run in this process on the stand-in's
// files (host paths as they stand), with one job, so that the calls come in one order.
#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "tests/test_support.h"
#include "tools/xra/xra.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  bool directory = false;
  std::vector<uint8_t> content;
  int64_t mtimeNs = 0;
};
typedef std::map<std::string, Entry> Tree;  // by path below the folder

// A link is recorded as itself: where it points, and its own time.
Tree Snapshot(const std::string& folder) {
  Tree tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    Entry entry;
    const fs::file_status status = e.symlink_status();
    entry.directory = fs::is_directory(status);
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0) {
      entry.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (fs::is_symlink(status)) {
      entry.content = Bytes("link to " + fs::read_symlink(e.path()).string());
    } else if (!entry.directory) {
      entry.content = ReadFileOrDie(e.path().string());
    }
    tree[e.path().string().substr(folder.size())] = entry;
  }
  return tree;
}

// Runs an xra command with its output thrown away and what it says on its error stream in
// `errors`.
int RunQuietly(int (*command)(int, char**), std::vector<std::string> args, std::string* errors) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  FILE* const loudOut = stdout;
  FILE* const loudErr = stderr;
  FILE* said = tmpfile();
  FILE* quiet = fopen("/dev/null", "w");
  stdout = quiet;
  stderr = said;
  const int rc = command(static_cast<int>(args.size()), argv.data());
  stdout = loudOut;
  stderr = loudErr;
  EXPECT_EQ(fclose(quiet), 0);
  rewind(said);
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, said)) > 0) errors->append(chunk, got);
  EXPECT_EQ(fclose(said), 0);
  return rc;
}

// One command's case: `prepare` makes the inputs and the old output in a fresh folder and gives
// the command's arguments; the output folder is `out` below it.
struct Case {
  const char* name;
  int (*command)(int, char**);
  std::function<std::vector<std::string>(const ScratchDir&)> prepare;
  // Whether the files it writes carry times of their own (the members'), the same in every run,
  // rather than the time of the run.
  bool ownTimes;
};

struct Outcome {
  int rc = -1;
  std::string errors;
  Tree before, after;
  std::string failed;
  int counts[static_cast<int>(HostOp::Count)] = {};
};

Outcome RunCase(const Case& c, HostOp op, int k) {
  Outcome o;
  ScratchDir dir;
  HostReset();
  std::vector<std::string> args = c.prepare(dir);
  const std::string out = dir.File("out");
  // The files already there get one time for every run, as the inputs do.
  for (const fs::directory_entry& e : fs::directory_iterator(out)) {
    if (e.is_symlink()) {
      const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
      utimensat(AT_FDCWD, e.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else {
      fs::last_write_time(e.path(), fs::file_time_type(std::chrono::seconds(1600000000)));
    }
  }
  o.before = Snapshot(out);
  int base[static_cast<int>(HostOp::Count)];
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) base[i] = HostCallCount(HostOp(i));
  HostFailCall(op, k);

  o.rc = RunQuietly(c.command, args, &o.errors);

  HostFailCall(HostOp::Count, 0);
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) {
    o.counts[i] = HostCallCount(HostOp(i)) - base[i];
  }
  o.failed = HostFailedCall();
  EXPECT_EQ(HostOpenFiles(), 0) << c.name << ": files left open";
  EXPECT_EQ(HostLiveBlocks(), 0) << c.name << ": heap blocks left";
  o.after = Snapshot(out);
  HostReset();
  return o;
}

std::string Describe(const Tree& tree) {
  std::string out;
  for (const auto& [path, e] : tree) {
    out += "    " + path + (e.directory ? "/" : " " + std::to_string(e.content.size()) + " bytes") +
           "\n";
  }
  return out;
}

// The differences between a folder and what it should hold; `times` compares last-write times,
// and `extra` is a file that may be there besides.
std::string Differences(const Tree& now, const Tree& want, bool times, const std::string& extra) {
  std::string out;
  for (const auto& [path, e] : want) {
    const auto it = now.find(path);
    if (it == now.end()) {
      out += "  " + path + " missing\n";
    } else if (it->second.directory != e.directory || it->second.content != e.content) {
      out += "  " + path + " differs\n";
    } else if (times && it->second.mtimeNs != e.mtimeNs) {
      out += "  " + path + " has another time\n";
    }
  }
  for (const auto& [path, e] : now) {
    if (!want.count(path) && path != extra) out += "  " + path + " left behind\n";
  }
  return out;
}

void CheckOutcome(const Case& c, const Outcome& clean, const Outcome& run, HostOp op,
                  const std::string& what) {
  const std::string context = what + "\n  errors: " + run.errors + "  before:\n" +
                              Describe(run.before) + "  after:\n" + Describe(run.after);
  // A file the run could not delete: only the one whose deletion failed may stay.
  std::string undeletable;
  for (const auto& [path, e] : run.after) {
    if (op == HostOp::Delete && run.failed.size() >= path.size() &&
        run.failed.compare(run.failed.size() - path.size(), path.size(), path) == 0) {
      undeletable = path;
    }
  }
  if (run.rc == kExitOk) {
    // The failure did not matter: the same output as without it.
    EXPECT_EQ(Differences(run.after, clean.after, c.ownTimes, ""), "") << context;
    return;
  }
  EXPECT_EQ(run.rc, kExitData) << context;
  EXPECT_FALSE(run.errors.empty()) << "a failure without a word\n" << context;
  // The folder as it was; or, when only removing what the run replaced failed, with every new
  // file and that one old file beside them.
  const std::string asBefore = Differences(run.after, run.before, true, undeletable);
  const bool whollyNew = !undeletable.empty() &&
                         Differences(run.after, clean.after, c.ownTimes, undeletable).empty();
  EXPECT_TRUE(asBefore.empty() || whollyNew) << asBefore << context;
}

// The check that `xra updater` runs reads its scratch copy of the script once per key, hundreds of
// times, and a failed read is one key taken as absent. Under AddressSanitizer, which runs the
// sweep ten times slower, every seventh of those reads fails in turn; every one elsewhere.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kProfileReadStride = 7;
#else
constexpr int kProfileReadStride = 1;
#endif

void Sweep(const Case& c) {
  const Outcome clean = RunCase(c, HostOp::Count, 0);
  ASSERT_EQ(clean.rc, kExitOk) << clean.errors;
  int runs = 0;
  std::string counts;
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) {
    const HostOp op = HostOp(i);
    if (clean.counts[i] > 0) {
      counts += std::string(" ") + HostOpName(op) + " " + std::to_string(clean.counts[i]);
    }
    const int stride = op == HostOp::ProfileRead ? kProfileReadStride : 1;
    for (int k = 1; k <= clean.counts[i]; k += stride) {
      const Outcome run = RunCase(c, op, k);
      EXPECT_FALSE(run.failed.empty()) << HostOpName(op) << " call " << k << " never came";
      CheckOutcome(c, clean, run, op,
                   std::string(c.name) + ": " + HostOpName(op) + " call " + std::to_string(k) +
                       " of " + std::to_string(clean.counts[i]) + " fails (" + run.failed + ")");
      runs++;
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_GT(runs, 0);
  printf("xra %s: %d runs, each with one failed call; calls:%s\n", c.name, runs, counts.c_str());
}

// The inputs: a script, a member of several read pieces that compresses, and one that does not.
std::vector<std::string> Inputs(const ScratchDir& dir) {
  fs::create_directories(dir.File("in"));
  const std::string script = dir.File("in/UPDATE.INI");
  WriteFileOrDie(script, Bytes("[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=T\r\n"
                               "GameClass=C\r\nGameDir=Hoshifuru\r\n[UPDATE]\r\n"
                               "UpdateFile00=GAME.ARC\r\nUpdateFile01=NOISE.BIN\r\n"));
  std::vector<uint8_t> game(300000);
  for (size_t i = 0; i < game.size(); i++) game[i] = static_cast<uint8_t>("archive "[i % 8] + i / 4096);
  WriteFileOrDie(dir.File("in/GAME.ARC"), game);
  std::vector<uint8_t> noise(5000);
  uint32_t x = 12345;
  for (uint8_t& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  WriteFileOrDie(dir.File("in/NOISE.BIN"), noise);
  std::vector<std::string> inputs = {script, dir.File("in/GAME.ARC"), dir.File("in/NOISE.BIN")};
  // One time for every run, so that every run packs the same members.
  for (const std::string& input : inputs) {
    fs::last_write_time(input, fs::file_time_type(std::chrono::seconds(1700000000)));
  }
  return inputs;
}

std::vector<std::string> PrepareCreate(const ScratchDir& dir) {
  const std::vector<std::string> inputs = Inputs(dir);
  fs::create_directories(dir.File("out"));
  WriteFileOrDie(dir.File("out/p.xra"), Bytes("the previous package"));
  std::vector<std::string> args = {"create", dir.File("out/p.xra"), "-j", "1"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

std::vector<std::string> PrepareExtract(const ScratchDir& dir) {
  std::vector<std::string> args = {"create", dir.File("p.xra"), "-j", "1"};
  const std::vector<std::string> inputs = Inputs(dir);
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::string errors;
  const int made = RunQuietly(CommandCreate, args, &errors);
  EXPECT_EQ(made, kExitOk) << errors;
  // One member is there in an older form, beside a file of the player's.
  fs::create_directories(dir.File("out"));
  WriteFileOrDie(dir.File("out/GAME.ARC"), Bytes("the old archive"));
  WriteFileOrDie(dir.File("out/SAVE.DAT"), Bytes("a save"));
  // And a link that leads nowhere at the first member's name: taken for nothing at all, it would
  // be removed when the run undoes what it did.
  fs::create_symlink("nowhere", dir.File("out/UPDATE.INI"));
  return {"extract", dir.File("p.xra"), "-C", dir.File("out")};
}

std::vector<std::string> PrepareUpdater(const ScratchDir& dir) {
  Inputs(dir);
  fs::create_directories(dir.File("out"));
  WriteFileOrDie(dir.File("out/UPDATE.exe"), Bytes("the previous updater"));
  return {"updater", dir.File("in"), "-o", dir.File("out/UPDATE.exe"), "--stub",
          XRA_WIN32_UPDATE_EXE, "-j", "1"};
}

TEST(XraFaultSweep, CreateLeavesTheOldPackageOrTheNewOne) {
  InitSystem();
  Sweep({"create", CommandCreate, PrepareCreate, false});
}

TEST(XraFaultSweep, ExtractLeavesTheFolderAsItWasOrEveryFileWritten) {
  InitSystem();
  Sweep({"extract", CommandExtract, PrepareExtract, true});
}

TEST(XraFaultSweep, UpdaterLeavesTheOldUpdaterOrTheNewOne) {
  InitSystem();
  Sweep({"updater", CommandUpdater, PrepareUpdater, false});
}

}  // namespace
