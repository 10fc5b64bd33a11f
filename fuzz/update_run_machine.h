// The update run played on a small machine of the host stand-in, and judged by what it did to the
// files: for the fuzz targets that give it arbitrary scripts and settings (script_plan_fuzz,
// paths_fuzz). Host only: it maps drives and reads the transcript.
//
// The machine: drive C: with an installation (older and newer files, a data folder, a folder with
// a double-byte name ending in byte 0x5C), drive D: with a data folder, and a CD-ROM drive R:
// whose disc holds check files, a file and a folder of files. The package holds one stored member
// for each distinct member name (up to 14 bytes) that the plan's update entries give, all of one
// time, so that entries get as far as writing.
//
// What the run must never do, checked after every run:
// - write, create or remove anything but what the plan's entries name: every file it changed or
//   made is the destination of an update entry (base folder, DataFolder, the entry's path, joined
//   with one backslash unless the text before already ends in a backslash or slash, at most 259
//   bytes) holding the member that entry names, or lies in or below the target of a shell copy
//   holding a file of the disc; a folder it made is one base folder plus DataFolder, or belongs to
//   a shell copy's target; no file is removed; the disc stays as it was;
// - replace a file that was there through a Data entry, or through a Newer entry when the file
//   is newer than the member;
// - copy from anything but the disc drive it found, to anything but InstPath or InstPath joined
//   with the copy entry's path; the k-th shell copy is the k-th copy entry, its source the drive
//   joined with the path, and the source and the destination each fit 259 bytes;
// - leave a file open, or a block of the global heap allocated;
// - climb out of its base folder (InstPath or DataPath) where nothing the script or the settings
//   say asks for it: without a ".." component in DataFolder or the entry's path, and with a base
//   that does not end in a double-byte character whose second byte is 0x5C (the separator rule
//   reads the last byte only, so such a base takes the next name into its own last one).
// And what it must do: a run that completes has every update entry's effect in the file it names
// (the member written, or the file kept by the rule of its kind, or skipped by OverwriteOnly),
// and a run whose plan has no keys or nothing to do writes nothing.
#ifndef FUZZ_UPDATE_RUN_MACHINE_H
#define FUZZ_UPDATE_RUN_MACHINE_H

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/installer_config.h"
#include "config/profile.h"
#include "fuzz/fuzz_file.h"
#include "package/member.h"
#include "package/package.h"
#include "package/writer.h"
#include "platform/box_recorder.h"
#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "updater/startup.h"
#include "updater/update_plan.h"
#include "updater/update_run.h"

namespace run_machine {

namespace fs = std::filesystem;

[[noreturn]] inline void Fault(const char* what, const std::string& detail) {
  fprintf(stderr, "update run: %s: %s\n", what, detail.c_str());
  abort();
}

constexpr uint64_t kTicksAt1970 = 116444736000000000ull;
inline uint64_t TicksOfUnix(int64_t seconds) {
  return kTicksAt1970 + static_cast<uint64_t>(seconds) * 10000000ull;
}
constexpr int64_t kOlderSeconds = 946684800;    // 2000-01-01, older than the members
constexpr int64_t kMemberSeconds = 1262304000;  // 2010-01-01, every member's time
constexpr int64_t kNewerSeconds = 4102444800;   // 2100-01-01, newer than the members

// A double-byte character of code page 932 whose second byte is a backslash.
constexpr char kTrail5C[] = "\x95\x5C";

struct Node {
  bool folder;
  std::string content;
  int64_t seconds;  // last-write time, whole seconds
};
using Tree = std::map<std::string, Node>;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& path, const std::string& content, int64_t seconds) {
  std::ofstream(path, std::ios::binary) << content;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) Fault("cannot set a time", path);
}

inline Tree Snapshot(const fs::path& top) {
  Tree tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(top)) {
    const fs::file_status status = e.symlink_status();
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) Fault("cannot read", e.path());
    if (fs::is_directory(status)) {
      tree[e.path().string()] = Node{true, "", 0};
    } else if (fs::is_regular_file(status)) {
      tree[e.path().string()] = Node{false, ReadAll(e.path()), static_cast<int64_t>(st.st_mtime)};
    } else {
      Fault("neither file nor folder", e.path());
    }
  }
  return tree;
}

// `path` is `top` or lies below it (native paths without a final slash).
inline bool Within(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == '/');
}

// The native path a platform path names, without a final slash ("" when it names nothing).
inline std::string Native(const std::string& path) {
  std::string out = HostNativePath(path.c_str());
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The join of the update run's paths as its contract states it, on strings.
inline std::string Join(const std::string& path, const std::string& component) {
  const bool separator = !path.empty() && path.back() != '\\' && path.back() != '/';
  return path + (separator ? "\\" : "") + component;
}

// Whether `text` has a component ".." (components split at a backslash that is a character of
// its own, or a slash).
inline bool HasParentStep(const std::string& text) {
  std::string name;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && PlatIsLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size()) {
      name += text.substr(i, 2);
      i++;
      continue;
    }
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (name == "..") return true;
      name.clear();
    } else {
      name += text[i];
    }
  }
  return false;
}

// Whether the path's last character is a double-byte one whose second byte is 0x5C.
inline bool EndsInTrail5C(const std::string& text) {
  bool trail = false;
  for (size_t i = 0; i < text.size(); i++) {
    trail = false;
    if (PlatIsLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size()) {
      trail = text[i + 1] == '\\';
      i++;
    }
  }
  return trail;
}

struct Settings {
  std::string instPath;
  std::string dataPath;
  std::string dataFolder;
  int32_t instMode = 0;
  uint64_t freeBytes = 1ull << 40;
  std::string checkFiles[kDiskCheckFileCount];
  bool omitLastMember = false;  // leave one member out, so that its entry fails
  bool makeBases = false;       // make InstPath and DataPath as folders when they are missing
};

class Machine {
 public:
  Machine() {
    std::string pattern = (FuzzScratchFolder() / "xra-run-fuzz-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) Fault("cannot make the scratch folder", pattern);
    root_ = pattern;
    c_ = root_ + "/c";
    d_ = root_ + "/d";
    disc_ = root_ + "/disc";
    fs::create_directories(disc_ + "/movie/sub");
    WriteAll(disc_ + "/DISK.CHK", "", kOlderSeconds);
    WriteAll(disc_ + "/X.DAT", "disc X.DAT", kOlderSeconds);
    WriteAll(disc_ + "/movie/A.MPG", "disc movie A", kOlderSeconds);
    WriteAll(disc_ + "/movie/sub/B.MPG", "disc movie B", kOlderSeconds);
    discTree_ = Snapshot(disc_);
    for (const auto& node : discTree_) {
      if (!node.second.folder) discContents_.insert(node.second.content);
    }
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Plays RunUpdate with the script at `scriptPath` (a host path outside the drives) and
  // `settings`, and checks what it did; aborts with the reason on a fault.
  void Play(const char* scriptPath, const Settings& settings) {
    HostReset();
    ResetUpdaterState();
    Populate();
    HostMapDrive('C', c_, PlatDriveFixed, settings.freeBytes);
    HostMapDrive('D', d_, PlatDriveFixed, settings.freeBytes);
    HostMapDrive('R', disc_, PlatDriveCdrom, 0);
    if (settings.makeBases) {
      for (const std::string* base : {&settings.instPath, &settings.dataPath}) {
        const std::string native = Native(*base);
        std::error_code ec;
        if (!base->empty() && !native.empty()) fs::create_directories(native, ec);
      }
    }
    Tree before = Snapshot(c_);
    const Tree beforeD = Snapshot(d_);
    before.insert(beforeD.begin(), beforeD.end());

    QuietMissingKeys = 1;
    snprintf(ScriptPath, sizeof ScriptPath, "%s", scriptPath);
    snprintf(UpdateSettings.InstPath, kPathSize, "%s", settings.instPath.c_str());
    snprintf(UpdateSettings.DataPath, kPathSize, "%s", settings.dataPath.c_str());
    snprintf(UpdateSettings.DataFolder, kPathSize, "%s", settings.dataFolder.c_str());
    UpdateSettings.InstMode = settings.instMode;
    for (int i = 0; i < kDiskCheckFileCount; i++) {
      snprintf(InstallerConfig.DiskCheckFiles[i], kPathSize, "%s", settings.checkFiles[i].c_str());
    }
    BuildUpdatePlan();
    const UpdatePlanRecord plan = UpdatePlan;
    int32_t overwriteOnly = 0;
    ReadScriptNumber(ScriptPath, "OverwriteOnly", &overwriteOnly);
    InstallPackage(plan, settings.omitLastMember);
    const int blocksBefore = HostLiveBlocks();
    ClearRecordedBoxes();

    PlatDialogBox(HostModule(), kWizardTemplateId, &Machine::Proc, 0);
    WizardWindow = nullptr;

    if (HostOpenFiles() != 0) Fault("files left open", std::to_string(HostOpenFiles()));
    if (HostLiveBlocks() != blocksBefore)
      Fault("heap blocks left", std::to_string(HostLiveBlocks()));
    Tree after = Snapshot(c_);
    const Tree afterD = Snapshot(d_);
    after.insert(afterD.begin(), afterD.end());
    if (Snapshot(disc_).size() != discTree_.size()) Fault("the disc changed", disc_);
    for (const auto& node : Snapshot(disc_)) {
      const auto it = discTree_.find(node.first);
      if (it == discTree_.end() || it->second.content != node.second.content) {
        Fault("the disc changed", node.first);
      }
    }
    Judge(plan, overwriteOnly != 0, settings, before, after);
    ReleasePackage();
    ThePackage = Package{};
  }

 private:
  static int32_t Proc(PlatWindow dialog, uint32_t message, uint64_t, int64_t) {
    if (message == PlatWmInitDialog) {
      WizardWindow = dialog;
      RunUpdate(dialog);
    }
    return 0;
  }

  void Populate() {
    std::error_code ec;
    fs::remove_all(c_, ec);
    fs::remove_all(d_, ec);
    fs::create_directories(c_ + "/Game/data");
    fs::create_directories(c_ + "/Game/sub");
    fs::create_directories(c_ + "/Program Files/Game");
    fs::create_directories(c_ + "/" + kTrail5C);
    fs::create_directories(c_ + "/Other");
    fs::create_directories(d_ + "/Save/data");
    WriteAll(c_ + "/Game/GAME.ARC", "installed GAME.ARC", kOlderSeconds);
    WriteAll(c_ + "/Game/SAVE.DAT", "player's SAVE.DAT", kNewerSeconds);
    WriteAll(c_ + "/Game/data/CONFIG.DAT", "player's CONFIG.DAT", kOlderSeconds);
    WriteAll(c_ + "/Program Files/Game/GAME.ARC", "installed GAME.ARC", kOlderSeconds);
    WriteAll(c_ + "/Other/KEEP.DAT", "another program's file", kOlderSeconds);
    WriteAll(d_ + "/Save/SAVE.DAT", "player's data SAVE.DAT", kOlderSeconds);
  }

  static std::string MemberName(const UpdateEntry& e) { return e.path + e.nameOffset; }

  void InstallPackage(const UpdatePlanRecord& plan, bool omitLast) {
    std::vector<PackageMemberInput> members;
    for (int32_t i = 0; i < plan.updateCount; i++) {
      const UpdateEntry& e = plan.updates[i];
      if (e.nameOffset < 0) continue;
      const std::string name = MemberName(e);
      if (name.empty() || name.size() > kMemberNameMax) continue;
      bool known = false;
      for (const PackageMemberInput& m : members)
        known |= PlatCompareNoCase(m.entry.name, name.c_str()) == 0;
      if (known) continue;
      PackageMemberInput m{};
      memcpy(m.entry.name, name.c_str(), name.size() + 1);
      m.entry.time = TicksOfUnix(kMemberSeconds);
      const std::string content = "member " + name;
      m.stored.assign(content.begin(), content.end());
      m.entry.size = static_cast<uint32_t>(m.stored.size());
      members.push_back(m);
    }
    if (omitLast && !members.empty()) members.pop_back();
    if (!AssemblePackage(members, EncodeDirectory(members), false, &image_)) {
      Fault("cannot assemble the package", "");
    }
    ThePackage.image = image_.data();
    ThePackage.imageSize = static_cast<uint32_t>(image_.size());
    ThePackage.directory = LoadPackageDirectory(image_.data(), ThePackage.imageSize);
    if (ThePackage.directory == nullptr) Fault("the package does not load", "");
    ThePackage.entries = DirectoryEntries(ThePackage.directory);
  }

  // The content the package gives for a member name, as the run finds it; false when none.
  bool MemberContentOf(const std::string& name, std::string* content) const {
    uint32_t offset = 0;
    const int32_t index = FindMember(ThePackage.directory, name.c_str(), &offset);
    if (index < 0) return false;
    const PackageEntry& entry = ThePackage.entries[index];
    content->assign(reinterpret_cast<const char*>(image_.data()) + offset, entry.size);
    return true;
  }

  struct Target {
    std::string native;  // the destination's native path
    std::string base;    // its base folder's native path
    bool mayClimb;
    EntryKind kind;
    std::string content;  // the member it names; empty with hasMember false
    bool hasMember;
  };

  void Judge(const UpdatePlanRecord& plan, bool overwriteOnly, const Settings& s,
             const Tree& before, const Tree& after) {
    const std::vector<std::string>& transcript = HostTranscript();
    bool completed = false, gateWarned = false, busy = false;
    for (const std::string& line : transcript) {
      if (line == std::string("item 1 | ") + "完了") completed = true;
      // The gate's warning stands where the busy text would: a copy's text later may name a
      // path that holds the same words.
      if (line == std::string("text | ") + "アップデートを実行しています") busy = true;
      if (!busy && line.compare(0, 7, "text | ") == 0 &&
          line.find("ディスク容量") != std::string::npos) {
        gateWarned = true;
      }
    }
    const PlanOutcome outcome = DecidePlanOutcome(plan);

    // Where each update entry writes, by the contract.
    std::vector<Target> targets(plan.updateCount);
    std::set<std::string> madeFolders;
    std::vector<bool> fits(plan.updateCount, false);
    for (int32_t i = 0; i < plan.updateCount; i++) {
      const UpdateEntry& e = plan.updates[i];
      const std::string& base = e.kind == Data ? s.dataPath : s.instPath;
      if (e.nameOffset < 0 || base.empty()) continue;
      const std::string folder = Join(base, s.dataFolder);
      if (folder.size() <= kPathSize - 1) madeFolders.insert(Native(folder));
      const std::string destination = Join(folder, e.path);
      if (destination.size() > kPathSize - 1) continue;
      fits[i] = true;
      Target& t = targets[i];
      t.native = Native(destination);
      t.base = Native(base);
      t.mayClimb = HasParentStep(s.dataFolder) || HasParentStep(e.path) || EndsInTrail5C(base);
      t.kind = e.kind;
      t.hasMember = MemberContentOf(MemberName(e), &t.content);
    }

    // The shell copies, in order: the k-th is copy entry k.
    std::vector<std::string> copyTargets;
    size_t copies = 0;
    for (const std::string& line : transcript) {
      if (line.compare(0, 11, "shell copy ") != 0) continue;
      if (copies >= static_cast<size_t>(plan.copyCount))
        Fault("a shell copy of no copy entry", line);
      const CopyEntry& c = plan.copies[copies++];
      const std::string source = Join("R:", c.path);
      if (c.disk < 0 || c.disk > 9) Fault("a copy of a disk outside 0 to 9", line);
      if (source.size() + 2 > kPathSize) Fault("a copy source longer than its buffer", line);
      std::error_code ec;
      const bool folder = !fs::is_regular_file(Native(source), ec);
      const std::string destination = folder ? s.instPath : Join(s.instPath, c.path);
      if (destination.size() + 2 > kPathSize)
        Fault("a copy destination longer than its buffer", line);
      std::string expected = "shell copy ";
      expected.append(source).append(" -> ").append(destination).append(" flags ");
      if (line.compare(0, expected.size(), expected) != 0) {
        Fault("a shell copy other than the entry names",
              std::string(line).append("; expected: ").append(expected));
      }
      const std::string native = Native(destination);
      const bool mayClimb = HasParentStep(c.path) || EndsInTrail5C(s.instPath);
      if (!mayClimb && !Within(native, Native(s.instPath))) {
        Fault("a copy climbs out of the installation folder", line);
      }
      copyTargets.push_back(native);
    }
    if (completed && copies != static_cast<size_t>(plan.copyCount)) {
      Fault("a completed run skipped a copy entry", std::to_string(copies));
    }

    bool changed = false;
    for (const auto& node : before) {
      if (after.count(node.first) == 0) Fault("removed", node.first);
    }
    for (const auto& node : after) {
      const auto was = before.find(node.first);
      const bool isNew = was == before.end();
      if (!isNew && was->second.folder != node.second.folder) Fault("changed its type", node.first);
      if (node.second.folder) {
        if (!isNew) continue;
        changed = true;
        bool allowed = madeFolders.count(node.first) != 0;
        for (const std::string& t : copyTargets) {
          allowed = allowed || Within(node.first, t) || Within(t, node.first);
        }
        if (!allowed) Fault("a folder made that no entry names", node.first);
        continue;
      }
      if (!isNew && was->second.content == node.second.content) continue;
      changed = true;
      bool allowed = false;
      for (int32_t i = 0; i < plan.updateCount && !allowed; i++) {
        const Target& t = targets[i];
        if (!fits[i] || t.native != node.first || !t.hasMember) continue;
        if (t.content != node.second.content) continue;
        // A file that was there is replaced by a Plain entry, or by a Newer one when it was
        // older or another entry may have written it first; never by a Data entry.
        if (!isNew && t.kind != Plain &&
            !(t.kind == Newer &&
              (was->second.seconds <= kMemberSeconds || SharedTarget(targets, fits, i)))) {
          continue;
        }
        if (!t.mayClimb && !Within(t.native, t.base)) {
          Fault("an update entry climbs out of its base folder", t.native);
        }
        allowed = true;
      }
      for (const std::string& t : copyTargets) {
        allowed = allowed || (Within(node.first, t) && discContents_.count(node.second.content));
      }
      if (!allowed)
        Fault(isNew ? "a file made that no entry names" : "a file changed that no entry may change",
              node.first + " holding \"" + node.second.content + "\"");
    }

    if ((outcome != PlanHasEntries || gateWarned) && changed) {
      Fault("written though the plan has nothing to run", std::to_string(outcome));
    }
    if (outcome == PlanNoEntryKeys && !gateWarned && !HasBox(kNoEntryKeysText)) {
      Fault("no keys, but no message", "");
    }
    if (outcome == PlanNothingToDo && !gateWarned &&
        (!HasBox(kNothingToUpdateText) || !completed)) {
      Fault("nothing to do, but no message or no completion", "");
    }
    if (completed)
      CheckCompletedRun(plan, overwriteOnly, targets, fits, copyTargets, before, after);
  }

  // Whether an entry other than `i` writes where `i` does.
  static bool SharedTarget(const std::vector<Target>& targets, const std::vector<bool>& fits,
                           int32_t i) {
    for (size_t j = 0; j < targets.size(); j++) {
      if (static_cast<int32_t>(j) != i && fits[j] && targets[j].native == targets[i].native) {
        return true;
      }
    }
    return false;
  }

  static bool HasBox(const char* text) {
    for (const RecordedBox& box : RecordedBoxes()) {
      if (box.text == text) return true;
    }
    return false;
  }

  // Replays the update entries on the files as they were, by the rule of each kind, and compares
  // the outcome with the files as they are (those a shell copy may have touched aside).
  void CheckCompletedRun(const UpdatePlanRecord& plan, bool overwriteOnly,
                         const std::vector<Target>& targets, const std::vector<bool>& fits,
                         const std::vector<std::string>& copyTargets, const Tree& before,
                         const Tree& after) {
    struct Sim {
      bool folder;
      bool exists;  // a file is there
      std::string content;
      int64_t seconds;
    };
    std::map<std::string, Sim> files;
    for (int32_t i = 0; i < plan.updateCount; i++) {
      const UpdateEntry& e = plan.updates[i];
      const Target& t = targets[i];
      if (!fits[i]) Fault("a completed run passed an entry whose destination does not fit", e.path);
      auto it = files.find(t.native);
      if (it == files.end()) {
        const auto was = before.find(t.native);
        Sim sim{false, false, "", 0};
        if (was != before.end()) {
          sim = Sim{was->second.folder, !was->second.folder, was->second.content,
                    was->second.seconds};
        }
        it = files.emplace(t.native, sim).first;
      }
      Sim& file = it->second;
      if (overwriteOnly && !file.exists) continue;
      if (t.kind == Data && file.exists) continue;
      if (!t.hasMember) Fault("a completed run passed an entry whose member is missing", e.path);
      if (file.folder) Fault("a completed run wrote over a folder", t.native);
      if (t.kind == Newer && file.exists && file.seconds > kMemberSeconds) continue;
      file = Sim{false, true, t.content, kMemberSeconds};
    }
    for (const auto& f : files) {
      bool copied = false;
      for (const std::string& t : copyTargets) copied = copied || Within(f.first, t);
      if (copied || f.second.folder) continue;
      const auto now = after.find(f.first);
      if (!f.second.exists) {
        if (now != after.end() && !now->second.folder)
          Fault("a skipped entry's file appeared", f.first);
        continue;
      }
      if (now == after.end() || now->second.folder || now->second.content != f.second.content) {
        Fault("a completed run left a file other than its entries make it", f.first);
      }
    }
  }

  std::string root_, c_, d_, disc_;
  Tree discTree_;
  std::set<std::string> discContents_;
  std::vector<uint8_t> image_;
};

inline Machine& TheMachine() {
  static Machine machine;
  return machine;
}

}  // namespace run_machine

#endif
