// Whole updates with one system call failing: for each update of tests/sweep, a first run counts
// the calls of every operation the stand-in can fail (platform/host/host_control.h: HostOp), then
// one run per operation and per call fails that call alone, from the entry point. Every run must
// end with nothing left open or allocated; tell the player each failure that stops the update,
// with the messages the updater has for it, in their order, and nothing else; exit with 1 only
// after a completed update; and leave every file of the installation either exactly as it was,
// content and times, or exactly as the run without a failure leaves it (or, for a file the update
// writes, the package's member whole): never truncated, emptied or lost. Nothing else may be left
// behind, no temporary file among it, save the one file whose deletion was the failed call.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "tests/scenario/scenario.h"
#include "tests/scenario/scenario_machine.h"
#include "tests/test_support.h"
#include "updater/startup.h"

namespace fs = std::filesystem;
using scenario_machine::Machine;

namespace {

// The updater's messages, as the boxes show them.
const char kInterrupted[] = "アップデートが中断されました";
const char kWriteFailed[] = "ファイルの書き込みに失敗しました";
const char kNoMemory[] = "Can't Allocate Memory !!";
const char kScriptMissing[] = "UPDATE.INI not found at UPDATE.XRA";
const char kNotInstalledTail[] = "」がインストールされていません";
const char kSetupIniMissing[] = "インストール先に \"SETUP.INI\" ファイルが見つかりません";
const char kMissingKeyTail[] = " キーが存在しません";
const char kCopyFailedHead[] = "SETUP.INI : \"";
const char kResourceRead[] = "RESOURCE READ ERROR";
const char kNoPackage[] = "UPDATE.XRA not found";
const char kNoEntries[] = "No 'UpdateFileXX' and 'CopyFileXX'";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The kinds of box a failed call can lead to.
enum class Box { Interrupted, WriteFailed, NoMemory, ScriptMissing, NotInstalled, SetupIniMissing,
                 MissingKey, CopyFailed, ResourceRead, NoPackage, NoEntries, Other };

Box KindOf(const std::string& text) {
  if (text == kInterrupted) return Box::Interrupted;
  if (text == kWriteFailed) return Box::WriteFailed;
  if (text == kNoMemory) return Box::NoMemory;
  if (text == kScriptMissing) return Box::ScriptMissing;
  if (StartsWith(text, "「") && EndsWith(text, kNotInstalledTail)) return Box::NotInstalled;
  if (text == kSetupIniMissing) return Box::SetupIniMissing;
  if (EndsWith(text, kMissingKeyTail)) return Box::MissingKey;
  if (StartsWith(text, kCopyFailedHead)) return Box::CopyFailed;
  if (text == kResourceRead) return Box::ResourceRead;
  if (text == kNoPackage) return Box::NoPackage;
  if (text == kNoEntries) return Box::NoEntries;
  return Box::Other;
}

// The boxes each operation's failure may lead to: the message of the step that found it, and
// the interruption that follows a failure inside the wizard.
std::set<Box> AllowedBoxes(HostOp op) {
  switch (op) {
    case HostOp::Open:
      // The unpacked script must be held open; an existing file that cannot be opened is
      // written as if it were older, or a Data file kept as it is.
      return {Box::ScriptMissing, Box::WriteFailed, Box::Interrupted};
    case HostOp::Delete:
    case HostOp::SetAttributes:
      // Silent, but for a write that fails when a read-only attribute could not be cleared.
      return {Box::WriteFailed, Box::Interrupted};
    case HostOp::Create:
    case HostOp::Write:
    case HostOp::SetTimes:
    case HostOp::Replace:
      return {Box::ScriptMissing, Box::WriteFailed, Box::Interrupted};
    case HostOp::CreateFolder:
      return {Box::WriteFailed, Box::Interrupted};
    case HostOp::RegistryQuery:
      // DataPath is optional: without it a Data entry has no folder and fails as a write.
      return {Box::NotInstalled, Box::WriteFailed, Box::Interrupted};
    case HostOp::ShellCopy:
      return {Box::CopyFailed, Box::Interrupted};
    case HostOp::Alloc:
      return {Box::NoMemory, Box::ScriptMissing, Box::ResourceRead, Box::WriteFailed,
              Box::Interrupted};
    case HostOp::ProfileRead:
      // A file that cannot be read reads as one without keys: a mandatory key is missing, or an
      // optional one (DataFolder, a disc's check file, an entry) is taken as absent, with what
      // follows from that.
      return {Box::MissingKey, Box::SetupIniMissing, Box::WriteFailed, Box::CopyFailed,
              Box::NoEntries, Box::Interrupted};
    case HostOp::Count:
      break;
  }
  return {};
}

struct Shown {
  Box kind;
  std::string text;
};

struct Outcome {
  int32_t exitCode = -1;
  std::vector<std::string> transcript;
  std::vector<Shown> boxes;
  std::map<std::string, ScenarioNode> after;  // by path below the machine's root
  std::map<std::string, ScenarioNode> before;
  uint64_t start = 0, end = 0;
  std::string failed;  // the failed call's argument, "" when none failed
  std::string failedFile;  // the file it names, below the machine's root, when it names one
  int counts[static_cast<int>(HostOp::Count)] = {};
};

std::map<std::string, ScenarioNode> Relative(const ScenarioTree& tree, const std::string& root) {
  std::map<std::string, ScenarioNode> out;
  for (const auto& [native, node] : tree) out[native.substr(root.size())] = node;
  return out;
}

// Plays the scenario with the k-th call of `op` from the entry point failing (none with k 0).
Outcome Play(const Scenario& s, HostOp op, int k) {
  Outcome run;
  HostReset();
  ResetUpdaterState();
  Machine machine(s);
  machine.Build();
  if (::testing::Test::HasFatalFailure()) return run;
  run.before = Relative(machine.Snapshot(), machine.Root());
  machine.LockFiles();
  int base[static_cast<int>(HostOp::Count)];
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) base[i] = HostCallCount(HostOp(i));
  HostFailCall(op, k);

  run.start = scenario_machine::NowTicks();
  run.exitCode = UpdaterMain(HostModule(), nullptr, "", 0);
  run.end = scenario_machine::NowTicks();
  HostFailCall(HostOp::Count, 0);
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) {
    run.counts[i] = HostCallCount(HostOp(i)) - base[i];
  }
  run.failed = HostFailedCall();
  const std::string native = HostNativePath(run.failed.c_str());
  if (native.compare(0, machine.Root().size(), machine.Root()) == 0) {
    run.failedFile = native.substr(machine.Root().size());
  }

  const std::string what = std::string(HostOpName(op)) + " call " + std::to_string(k) + " (" +
                           EncodeNotation(run.failed) + ")";
  EXPECT_EQ(HostOpenFiles(), 0) << what << ": files left open";
  EXPECT_EQ(HostOpenKeys(), 0) << what << ": registry keys left open";
  EXPECT_EQ(HostLiveBlocks(), 0) << what << ": heap blocks left";
  HostUnlockFiles();
  for (const std::string& line : HostTranscript()) {
    run.transcript.push_back(line);
    if (!StartsWith(line, "box ")) continue;
    // box OWNER 0xSTYLE | CAPTION | TEXT
    const size_t bar = line.find(" | ");
    const size_t second = bar == std::string::npos ? bar : line.find(" | ", bar + 3);
    const std::string text = second == std::string::npos ? "" : line.substr(second + 3);
    run.boxes.push_back(Shown{KindOf(text), text});
  }
  run.after = Relative(machine.Snapshot(), machine.Root());
  ResetUpdaterState();
  HostReset();
  return run;
}

std::string Listing(const Outcome& run) {
  std::string out;
  for (const std::string& line : run.transcript) out += "    " + EncodeNotation(line) + "\n";
  out += "    exit " + std::to_string(run.exitCode) + "\n";
  return out;
}

// Creation and last-write times: looking at a file, as the snapshots do, moves its last access.
bool SameTimes(const ScenarioNode& a, const ScenarioNode& b) {
  return a.creation == b.creation && a.write == b.write;
}

// The member a path's file name is, when the update writes the package's file there.
const ScenarioMember* MemberAt(const Scenario& s, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const ScenarioMember& m : s.members) {
    if (PlatCompareNoCase(m.name.c_str(), name.c_str()) == 0) return &m;
  }
  return nullptr;
}

// The failed run against the clean one. `what` names the run in each complaint.
void CheckRun(const Scenario& s, const Outcome& clean, const Outcome& run, HostOp op,
              const std::string& what) {
  const std::string context = what + "\n" + Listing(run);
  // Exit 1 only after a completed update, and then without an error.
  const bool completed =
      std::find(run.transcript.begin(), run.transcript.end(), "end dialog 0") !=
      run.transcript.end();
  if (run.exitCode == 1) {
    EXPECT_TRUE(completed) << context;
    EXPECT_TRUE(run.boxes.empty()) << context;
  } else {
    EXPECT_EQ(run.exitCode, 0) << context;
    // A run that stops tells the player why; but a missing key of SETUP.INI ends start-up
    // without a word, as a SETUP.INI that cannot be read does.
    const bool setupIni = op == HostOp::ProfileRead && EndsWith(run.failed, "SETUP.INI");
    EXPECT_TRUE(!run.boxes.empty() || setupIni) << context;
  }
  const std::set<Box> allowed = AllowedBoxes(op);
  for (size_t i = 0; i < run.boxes.size(); i++) {
    const Box kind = run.boxes[i].kind;
    EXPECT_TRUE(allowed.count(kind)) << "box " << EncodeNotation(run.boxes[i].text)
                                     << " for this failure\n" << context;
    const bool last = i + 1 == run.boxes.size();
    const Box next = last ? Box::Other : run.boxes[i + 1].kind;
    // The order: the extraction's own message, then the run's or start-up's for the file; the
    // run's, then the interruption; the interruption last.
    if (kind == Box::NoMemory) {
      EXPECT_TRUE(next == Box::WriteFailed || next == Box::ScriptMissing) << context;
    }
    const bool inWizard =
        kind == Box::WriteFailed || kind == Box::CopyFailed || kind == Box::NoEntries;
    if (inWizard) {
      EXPECT_EQ(next, Box::Interrupted) << context;
    }
    if (kind != Box::NoMemory && !inWizard) {
      EXPECT_TRUE(last) << "box " << EncodeNotation(run.boxes[i].text) << " not last\n"
                        << context;
    }
  }
  // A failure nothing stops for shows nothing: the run's words are those of the clean run. (A
  // profile read that fails takes a key for absent, which may leave an entry out.)
  if (run.boxes.empty() && run.exitCode == 1 && op != HostOp::ProfileRead) {
    std::vector<std::string> a, b;
    for (const std::string& line : run.transcript) {
      if (!StartsWith(line, "shell copy ")) a.push_back(line);
    }
    for (const std::string& line : clean.transcript) {
      if (!StartsWith(line, "shell copy ")) b.push_back(line);
    }
    EXPECT_EQ(a, b) << context;
  }

  // A run that completes without a word must have done what the clean run did, but for a file
  // the clean run kept as it was in content (a Data file, a newer one): nothing written may be
  // lost silently.
  const bool silentSuccess =
      run.exitCode == 1 && run.boxes.empty() && op != HostOp::ProfileRead;
  std::set<std::string> paths;
  for (const auto& [path, node] : run.before) paths.insert(path);
  for (const auto& [path, node] : clean.after) {
    if (silentSuccess) paths.insert(path);
  }
  for (const auto& [path, node] : run.after) paths.insert(path);
  for (const std::string& path : paths) {
    const auto b = run.before.find(path), a = run.after.find(path), c = clean.after.find(path);
    const bool existed = b != run.before.end(), exists = a != run.after.end();
    const bool inClean = c != clean.after.end();
    const std::string where = EncodeNotation(path) + ": ";
    if (!exists) {
      // Nothing the player had is lost, nor anything a completed run says it wrote.
      EXPECT_FALSE(existed && inClean) << where << "lost\n" << context;
      EXPECT_FALSE(silentSuccess && inClean) << where << "not written\n" << context;
      continue;
    }
    const ScenarioNode& now = a->second;
    if (now.directory) {
      EXPECT_TRUE(existed || (inClean && c->second.directory)) << where << "a new folder\n"
                                                               << context;
      continue;
    }
    if (existed && !b->second.directory && now.content == b->second.content &&
        SameTimes(now, b->second) &&
        (!silentSuccess || (inClean && c->second.content == b->second.content))) {
      continue;  // as it was
    }
    if (inClean && now.content == c->second.content) {
      // As the clean run left it: the same times, or, for one it rewrote at its own time, a
      // time within this run.
      const ScenarioNode& want = c->second;
      const bool rewrittenNow = want.write >= clean.start && want.write <= clean.end;
      if (rewrittenNow ? now.write >= run.start && now.write <= run.end : SameTimes(now, want)) {
        continue;
      }
    }
    const ScenarioMember* member = MemberAt(s, path);
    if (member != nullptr && now.content == member->content && now.creation == member->time &&
        now.write == member->time) {
      // The package's file, whole. A Newer entry writes it over a file it cannot open; never a
      // Data entry over the player's file.
      const bool playersData = existed && inClean && c->second.content == b->second.content &&
                               c->second.write != b->second.write;
      EXPECT_FALSE(playersData) << where << "the player's data replaced\n" << context;
      continue;
    }
    // A file the run could not delete: only the one whose deletion failed.
    if (op == HostOp::Delete && !existed && !inClean && path == run.failedFile) continue;
    ADD_FAILURE() << where
                  << (existed ? "neither as it was nor as the update leaves it"
                              : inClean ? "not as the update leaves it" : "left behind")
                  << " (" << now.content.size() << " bytes)\n" << context;
  }
}


class FaultSweep : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryFailedCallIsToldAndLeavesFilesWholeOrAsTheyWere) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(GetParam(), &s, &error)) << error;
  const Outcome clean = Play(s, HostOp::Count, 0);
  ASSERT_FALSE(HasFatalFailure());
  // The update itself runs to its end: every entry written and copied.
  ASSERT_EQ(clean.exitCode, 1) << Listing(clean);
  ASSERT_TRUE(clean.boxes.empty()) << Listing(clean);

  int runs = 0;
  std::string counts;
  for (int i = 0; i < static_cast<int>(HostOp::Count); i++) {
    const HostOp op = HostOp(i);
    counts += std::string(" ") + HostOpName(op) + " " + std::to_string(clean.counts[i]);
    // The operations a whole update cannot do without.
    if (op == HostOp::Create || op == HostOp::Write || op == HostOp::RegistryQuery ||
        op == HostOp::ProfileRead || op == HostOp::Alloc || op == HostOp::Replace) {
      EXPECT_GT(clean.counts[i], 0) << HostOpName(op);
    }
    for (int k = 1; k <= clean.counts[i]; k++) {
      const Outcome run = Play(s, op, k);
      if (HasFatalFailure()) return;
      EXPECT_FALSE(run.failed.empty()) << HostOpName(op) << " call " << k << " never came";
      CheckRun(s, clean, run, op,
               std::string(HostOpName(op)) + " call " + std::to_string(k) + " of " +
                   std::to_string(clean.counts[i]) + " fails (" + EncodeNotation(run.failed) +
                   ")");
      runs++;
      if (getenv("XRA_SWEEP_VERBOSE") != nullptr) {
        std::string boxes;
        for (const Shown& box : run.boxes) boxes += " [" + EncodeNotation(box.text) + "]";
        printf("  %s %d (%s): exit %d%s\n", HostOpName(op), k, EncodeNotation(run.failed).c_str(),
               run.exitCode, boxes.c_str());
      }
    }
  }
  printf("%s: %d runs, each with one failed call; calls of a whole update:%s\n",
         fs::path(GetParam()).stem().string().c_str(), runs, counts.c_str());
}


INSTANTIATE_TEST_SUITE_P(Updates, FaultSweep,
                         ::testing::ValuesIn(scenario_machine::ScenarioFiles(XRA_SWEEP_DIR)),
                         scenario_machine::ScenarioTestName);

}  // namespace
