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
#include "tests/test_support.h"
#include "updater/startup.h"
#include "updater/update_plan.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> ScenarioPaths() {
  std::vector<std::string> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(XRA_SCENARIO_DIR)) {
    if (e.path().extension() == ".scn") paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

uint64_t NowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return 116444736000000000ull + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
         static_cast<uint64_t>(ts.tv_nsec / 100);
}

uint32_t DriveType(ScenarioDriveType type) {
  switch (type) {
    case ScenarioDriveType::Fixed:
      return PlatDriveFixed;
    case ScenarioDriveType::Cdrom:
      return PlatDriveCdrom;
    case ScenarioDriveType::Removable:
      return PlatDriveRemovable;
    case ScenarioDriveType::Remote:
      return PlatDriveRemote;
  }
  return PlatDriveUnknown;
}

HostStep ToHostStep(const ScenarioStep& s) {
  HostStep h;
  switch (s.kind) {
    case ScenarioStepKind::Click:
      h.kind = HostStepKind::Click;
      break;
    case ScenarioStepKind::Command:
      h.kind = HostStepKind::Command;
      break;
    case ScenarioStepKind::SetCursor:
      h.kind = HostStepKind::SetCursor;
      break;
    case ScenarioStepKind::Answer:
      h.kind = HostStepKind::Answer;
      break;
    case ScenarioStepKind::Close:
      h.kind = HostStepKind::CloseWindow;
      break;
    case ScenarioStepKind::Insert:
      h.kind = HostStepKind::Insert;
      break;
    case ScenarioStepKind::Eject:
      h.kind = HostStepKind::Eject;
      break;
    case ScenarioStepKind::SetFree:
      h.kind = HostStepKind::SetFree;
      break;
  }
  h.loop = s.loop == ScenarioLoop::Box    ? HostLoop::Box
           : s.loop == ScenarioLoop::Copy ? HostLoop::Copy
                                          : HostLoop::Top;
  h.value = s.value;
  h.letter = s.letter;
  h.text = s.text;
  return h;
}

class Machine {
 public:
  explicit Machine(const Scenario& s) : scenario_(s) {}

  std::string DiscFolder(const std::string& disc) const {
    return dir_.path() + "/discs/" + disc;
  }

  // The native path of a scenario path: "X:\rest" on drive X (its disc, for a CD-ROM drive),
  // "DISC:\rest" on a disc.
  std::string Native(const std::string& path) const {
    const size_t colon = path.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    std::string base;
    const std::string drive = path.substr(0, colon);
    if (drive.size() == 1) {
      const char letter = static_cast<char>(toupper(static_cast<unsigned char>(drive[0])));
      for (const ScenarioDrive& d : scenario_.drives) {
        if (d.letter != letter) continue;
        base = d.type == ScenarioDriveType::Cdrom ? (d.disc.empty() ? "" : DiscFolder(d.disc))
                                                  : dir_.path() + "/drives/" + letter;
      }
    } else {
      base = DiscFolder(drive);
    }
    if (base.empty()) return "";
    std::string rest = path.substr(colon + 1);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    return rest.empty() ? base : base + "/" + rest;
  }

  void Build() {
    fs::create_directories(dir_.path() + "/drives");
    fs::create_directories(dir_.path() + "/discs");
    for (const ScenarioDrive& d : scenario_.drives) {
      std::string folder;
      if (d.type == ScenarioDriveType::Cdrom) {
        if (!d.disc.empty()) folder = DiscFolder(d.disc);
      } else {
        folder = dir_.path() + "/drives/" + d.letter;
      }
      if (!folder.empty()) fs::create_directories(folder);
      HostMapDrive(d.letter, folder, DriveType(d.type), d.freeBytes);
    }
    for (const ScenarioStep& step : scenario_.steps) {
      if (step.kind == ScenarioStepKind::Insert) fs::create_directories(DiscFolder(step.text));
    }
    for (const ScenarioFile& f : scenario_.files) {
      const std::string native = Native(f.path);
      ASSERT_FALSE(native.empty()) << EncodeNotation(f.path) << " is on no drive or disc";
      if (f.directory) {
        fs::create_directories(native);
        continue;
      }
      fs::create_directories(fs::path(native).parent_path());
      WriteFileOrDie(native, std::vector<uint8_t>(f.content.begin(), f.content.end()));
      PlatFile file = PlatOpenRead(native.c_str());
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(PlatSetFileTimes(file, &f.time, &f.time, &f.time), 1);
      PlatCloseFile(file);
      if (f.readOnly) {
        ASSERT_EQ(PlatSetFileAttributes(native.c_str(), PlatAttrReadOnly), 1);
      }
      if (f.locked) locked_.push_back(native);
    }
    for (const ScenarioValue& v : scenario_.registry) {
      if (v.name.empty() && v.type == 0) {
        HostAddRegistryKey(v.key);
      } else {
        HostSetRegistryValue(v.key, v.name, v.type,
                             std::vector<uint8_t>(v.data.begin(), v.data.end()));
      }
    }
    if (scenario_.tempSet) HostSetTempPath(scenario_.tempPath);
    for (const ScenarioWindow& w : scenario_.windows) HostAddWindow(w.name, w.className, w.title);
    BuildPackage();
    std::vector<HostStep> steps;
    for (const ScenarioStep& s : scenario_.steps) {
      steps.push_back(ToHostStep(s));
      // The stand-in inserts a disc by its folder.
      if (s.kind == ScenarioStepKind::Insert) steps.back().text = DiscFolder(s.text);
    }
    HostQueueSteps(steps);
    std::vector<HostShellOutcome> outcomes;
    for (const ScenarioShellOutcome& o : scenario_.shellOutcomes) {
      outcomes.push_back(HostShellOutcome{o.result, o.aborted});
    }
    HostQueueShellOutcomes(outcomes);
    if (scenario_.dialogFails) HostFailDialogCreation();
    if (scenario_.freeSpaceUnknown) HostSetFreeSpaceUnknown(true);
  }

  // Locked once the machine has been looked at: the snapshot reads every file.
  void LockFiles() const {
    for (const std::string& native : locked_) HostLockFile(native);
  }

  ScenarioTree Snapshot() const {
    ScenarioTree nodes;
    for (const char* top : {"/drives", "/discs"}) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_.path() + top)) {
        ScenarioNode n;
        n.directory = e.is_directory();
        const std::string native = e.path().string();
        if (!n.directory) {
          // Times before the content: reading it may move the last-access time.
          PlatFile file = PlatOpenRead(native.c_str());
          EXPECT_NE(file, nullptr) << native;
          if (file != nullptr) {
            PlatGetFileTimes(file, &n.creation, &n.access, &n.write);
            PlatCloseFile(file);
          }
          const std::vector<uint8_t> bytes = ReadFileOrDie(native);
          n.content.assign(bytes.begin(), bytes.end());
        }
        n.readOnly = (PlatGetFileAttributes(native.c_str()) & PlatAttrReadOnly) != 0;
        nodes[native] = n;
      }
    }
    return nodes;
  }

  std::string Shown(const std::string& native) const {
    std::string shown = native.substr(std::min(native.size(), dir_.path().size() + 1));
    return EncodeNotation(shown);
  }

 private:
  void BuildPackage() {
    if (scenario_.package == ScenarioPackage::None) return;
    packageImage_ = ScenarioPackageImage(scenario_);
    HostAddResource("UPDATE", 102, packageImage_);
    if (scenario_.package == ScenarioPackage::FailLoad) HostFailResource(HostResourceFailure::Load);
    if (scenario_.package == ScenarioPackage::FailLock) HostFailResource(HostResourceFailure::Lock);
  }

  const Scenario& scenario_;
  ScratchDir dir_;
 public:
  std::vector<uint8_t> packageImage_;  // the package the updater was given, when it had one
  std::vector<std::string> locked_;
};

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

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioRun, ::testing::ValuesIn(ScenarioPaths()), TestName);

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
