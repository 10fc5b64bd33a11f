// Whole runs of the updater, from its entry point, on the host stand-in: one test per scenario
// file in tests/scenarios. Each builds the machine the file describes, plays its steps, and
// compares the transcript (every box, title, text, button state, focus, cursor, shown window and
// shell copy, then the exit code) and every file of every drive and disc with what the file
// expects: a file it does not name must be exactly as it was. A run must also leave no file,
// registry key or heap block open, and take every step it was given.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "tests/cli_runner.h"
#include "tests/scenario/scenario.h"
#include "tests/scenario/scenario_machine.h"
#include "tests/test_support.h"
#include "updater/startup.h"
#include "updater/update_plan.h"

namespace fs = std::filesystem;

using namespace scenario_machine;

namespace {


std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The expected lines in the notation's one canonical form, so that two spellings of the same
// bytes compare equal.
std::vector<std::string> Canonical(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::string bytes, error;
    EXPECT_TRUE(DecodeNotation(line, &bytes, &error)) << error;
    out.push_back(EncodeNotation(bytes));
  }
  return out;
}

void CheckFiles(const Scenario& s, const Machine& machine, const ScenarioTree& before,
                const ScenarioTree& after, uint64_t start, uint64_t end) {
  const std::vector<std::string> problems = CompareScenarioFiles(
      s, [&](const std::string& path) { return machine.Native(path); },
      [&](const std::string& native) { return machine.Shown(native); }, '/', before, after, start,
      end);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

std::string HexOf(const char* text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char* p = text; *p != '\0'; p++) {
    const uint8_t c = static_cast<uint8_t>(*p);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

const char* const kKindNames[] = {"Plain", "Newer", "Data"};

// The plan the run built, in the fields `xra plan --json` gives, one line per entry.
std::string ExecutedPlan() {
  std::string out = "found " + std::to_string(UpdatePlan.updateKeysFound) + " " +
                    std::to_string(UpdatePlan.copyKeysFound) + "\n";
  for (int32_t i = 0; i < UpdatePlan.updateCount; i++) {
    const UpdateEntry& e = UpdatePlan.updates[i];
    out += std::string("update ") + kKindNames[e.kind] + " " + HexOf(e.path) + " " +
           std::to_string(e.nameOffset) + "\n";
  }
  for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
    const CopyEntry& e = UpdatePlan.copies[i];
    out += "copy " + std::to_string(e.disk) + " " + HexOf(e.path) + "\n";
  }
  return out;
}

std::string DryRunPlan(const std::string& json) {
  std::smatch m;
  std::string out;
  if (std::regex_search(json, m, std::regex("\"updateKeysFound\": (\\d), \"copyKeysFound\": (\\d)"))) {
    out += "found " + m[1].str() + " " + m[2].str() + "\n";
  }
  const std::regex update("\"kind\": \"(\\w+)\", \"path\": \"(?:[^\"\\\\]|\\\\.)*\", "
                          "\"pathHex\": \"([0-9a-f]*)\", \"nameOffset\": (-?\\d+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), update);
       it != std::sregex_iterator(); ++it) {
    out += "update " + (*it)[1].str() + " " + (*it)[2].str() + " " + (*it)[3].str() + "\n";
  }
  const std::regex copy("\"disk\": (-?\\d+), \"path\": \"(?:[^\"\\\\]|\\\\.)*\", "
                        "\"pathHex\": \"([0-9a-f]*)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), copy);
       it != std::sregex_iterator(); ++it) {
    out += "copy " + (*it)[1].str() + " " + (*it)[2].str() + "\n";
  }
  return out;
}

void ComparePlanWithDryRun(const std::vector<uint8_t>& image, int32_t mode) {
  ScratchDir scratch;
  const std::string package = scratch.File("UPDATE.XRA");
  WriteFileOrDie(package, image);
  const XraRun run = Xra("plan " + Quote(package) + " --json --mode " + std::to_string(mode));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(DryRunPlan(run.out), ExecutedPlan()) << run.out;
}

class ScenarioRun : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    HostReset();
    ResetUpdaterState();
    // A count no plan has: it stays only when the run never builds its plan.
    UpdatePlan.updateCount = -1;
  }
  bool planBuilt() const { return UpdatePlan.updateCount >= 0; }
  void TearDown() override {
    HostReset();
    ResetUpdaterState();
  }
};

TEST_P(ScenarioRun, PlaysAsWritten) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(GetParam(), &s, &error)) << error;
  Machine machine(s);
  machine.Build();
  if (HasFatalFailure()) return;
  const ScenarioTree before = machine.Snapshot();
  machine.LockFiles();

  const uint64_t start = NowTicks();
  const int32_t exitCode = UpdaterMain(HostModule(), nullptr, "", 0);
  const uint64_t end = NowTicks();

  EXPECT_EQ(HostOpenFiles(), 0) << "files left open";
  EXPECT_EQ(HostOpenKeys(), 0) << "registry keys left open";
  EXPECT_EQ(HostLiveBlocks(), 0) << "heap blocks left";
  EXPECT_EQ(HostComInits(), 1);
  EXPECT_EQ(HostStepsLeft(), 0u) << "steps the run never took";
  EXPECT_EQ(HostShellOutcomesLeft(), 0u) << "shell outcomes never used";
  HostUnlockFiles();  // so that the files the run could not open can be looked at

  std::vector<std::string> actual;
  for (const std::string& line : HostTranscript()) actual.push_back(EncodeNotation(line));
  actual.push_back("exit " + std::to_string(exitCode));
  EXPECT_EQ(Join(actual), Join(Canonical(s.transcript))) << s.title;

  CheckFiles(s, machine, before, machine.Snapshot(), start, end);

  // The author's dry run of the same package and mode gives, entry for entry, the plan the run
  // executed.
  if (planBuilt()) ComparePlanWithDryRun(machine.packageImage_, UpdateSettings.InstMode);
}


INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRun,
                         ::testing::ValuesIn(ScenarioFiles(XRA_SCENARIO_DIR)), ScenarioTestName);

}  // namespace

namespace {

// What another program can see of a transcript: the Wine driver compares only this, so a
// projection that dropped too much would let a wrong updater pass there.
TEST(ObservableTranscript, KeepsWhatTheScreenShowsWhenThePlayerCanAct) {
  const struct {
    const char* what;
    std::vector<std::string> in, out;
  } kCases[] = {
      {"a state is shown once, in one order, when the player can act",
       {"dialog open", "enable 4 off", "text | A", "title | T", "enable 1 on", "> click 1"},
       {"dialog open", "title | T", "text | A", "enable 1 on", "enable 4 off", "> click 1"}},
      {"a text cleared and set in one handler reads as its last value; unchanged ones not again",
       {"text | A", "enable 1 on", "> click 1", "text |", "text | B", "enable 1 on", "> click 1"},
       {"text | A", "enable 1 on", "> click 1", "text | B", "> click 1"}},
      {"a box shows the state under it; steps inside the box show none",
       {"text | busy", "enable 1 off", "box wizard 0x1 | C | T", "> eject R:", "text | later",
        "answer 1", "> click 2"},
       {"text | busy", "enable 1 off", "box wizard 0x1 | C | T", "> eject R:", "answer 1",
        "text | later", "> click 2"}},
      {"what changes just before the dialog ends is never seen, nor its result",
       {"text | A", "> click 1", "text |", "end dialog 0", "dialog ends 0", "exit 1"},
       {"text | A", "> click 1", "dialog ends", "exit 1"}},
      {"focus, cursor and the shell copy with its result are left out; other answers stay",
       {"focus 1", "cursor wait", "shell copy R:\\a -> C:\\a flags 0x210 owner wizard", "= 0x0",
        "> setcursor", "= 1", "show game", "foreground game", "! control 4 is disabled"},
       {"> setcursor", "= 1", "show game", "foreground game", "! control 4 is disabled"}},
      {"a label is shown once set, and an empty value keeps its bar",
       {"item 1 | 完了", "title |", "> click 1"}, {"title |", "item 1 | 完了", "> click 1"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Join(ObservableTranscript(c.in)), Join(c.out)) << c.what;
  }
}

}  // namespace
