// A scenario's machine on the host stand-in, for tests that play whole runs: the drives, discs,
// files (with their times, attributes and locks), the registry, the temporary folder, other
// programs' windows, the package resource, the user's steps and the shell's outcomes, all in a
// scratch folder of its own; and a snapshot of every file and folder of its drives and discs.
// Host-only: it drives the stand-in's controls (platform/host/host_control.h). Build() reports a
// machine it cannot make through GoogleTest's fatal assertions.
#ifndef TESTS_SCENARIO_SCENARIO_MACHINE_H
#define TESTS_SCENARIO_SCENARIO_MACHINE_H

#include <ctype.h>
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "tests/scenario/scenario.h"
#include "tests/test_support.h"

namespace scenario_machine {

namespace fs = std::filesystem;

inline uint64_t NowTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return 116444736000000000ull + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
         static_cast<uint64_t>(ts.tv_nsec / 100);
}

inline uint32_t DriveType(ScenarioDriveType type) {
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

inline HostStep ToHostStep(const ScenarioStep& s) {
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

  // The scratch folder that holds the drives and discs.
  const std::string& Root() const { return dir_.path(); }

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

// The scenario files (".scn") of a folder, sorted; and a test's name for one, from its file name.
inline std::vector<std::string> ScenarioFiles(const std::string& folder) {
  std::vector<std::string> paths;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".scn") paths.push_back(e.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::string ScenarioTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace scenario_machine

#endif
