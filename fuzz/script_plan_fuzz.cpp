// The update script read from arbitrary UPDATE.INI bytes (its [SETUP] keys, then the plan of its
// [UPDATE] entries for an installed mode), and on the host stand-in the update run over that plan,
// with the installation's settings taken from the input's first four bytes.
//
// Never: write or read outside a field or buffer, leave a field of the identity, the settings or
// the plan without its terminator, keep more than 16 entries of a list or an entry of a key after
// the first absent one, or (in the run) write anything but what the plan's entries name, in their
// base folders (see fuzz/update_run_machine.h for the whole list).
// Checks: [SETUP] gives 1 with no message, or 0 with exactly one; each plan entry comes from a
// present key before the first gap, in key order, for the installed mode or for none; an update
// entry's name offset is where its path's last component starts, or -1 with an empty path for a
// path that did not fit; a refused copy entry names the start of its value, cut between
// characters; DecidePlanOutcome follows the keys and counts; building the plan again gives the
// same plan.
//
// Input: byte 0 picks InstPath (bits 0-2), DataPath (bits 3-4) and DataFolder (bits 5-7, 0: the
// script's own); byte 1 the installed mode; byte 2 run details (bit 0: one member missing from
// the package, bit 1: a drive with 2000000 bytes free, bit 2: only even discs' check files on the
// disc, bit 3: disc 0's check file empty); byte 3 an OverwriteOnly key put first in the script's
// [UPDATE] section (1: "1", 2: "0"); the rest is the script.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz/fuzz_require.h"
#include "config/profile.h"
#include "config/update_script.h"
#include "fuzz/fuzz_file.h"
#include "platform/box_recorder.h"
#include "platform/platform.h"
#include "updater/startup.h"
#include "updater/update_plan.h"
#ifndef _WIN32
#include "fuzz/update_run_machine.h"
#endif

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return memchr(field, 0, N) != nullptr;
}

#ifndef _WIN32
// Long ones leave most destinations below them too long to keep.
const std::string kInstPaths[8] = {"C:\\Game",
                                   "C:\\Game\\",
                                   "c:/game",
                                   "C:\\Program Files\\Game",
                                   "C:\\",
                                   "C:\\\x95\x5C",
                                   "C:\\Game\\" + std::string(240, 'L'),
                                   "C:\\Game\\sub\\.."};
const std::string kDataPaths[4] = {"", "D:\\Save", "C:\\Game\\data\\",
                                   "D:\\Save\\" + std::string(246, 'M')};
// Index 0 keeps the script's own DataFolder.
const char* const kDataFolders[8] = {nullptr,    "",     "data",  "..",
                                     "\x95\x5C", "a\\b", nullptr, "..\\..\\Other"};
const std::string kLongDataFolder(250, 'f');  // index 6
#endif

int32_t ModeOf(uint8_t b) {
  const int32_t m = b % 12;
  if (m == 10) return -1;
  if (m == 11) return 17;  // what a copy entry's mode character 'A' gives
  return m;
}

// The [SETUP] keys as start-up reads them, with QuietMissingKeys 0 and fields that must be
// emptied before they are read.
// Returns ReadScriptSetup's result.
int CheckScriptSetup(const char* path, UpdateSettingsRecord* settings) {
  QuietMissingKeys = 0;
  memset(static_cast<ScriptSetupRecord*>(settings), 'Z', sizeof(ScriptSetupRecord));
  ClearRecordedBoxes();
  const int read = ReadScriptSetup(path, settings);
  Require(Terminated(GameIdentity.CompanyName) && Terminated(GameIdentity.GameTitle) &&
          Terminated(GameIdentity.GameClass) && Terminated(GameIdentity.GameDir));
  if (read) {
    Require(QuietMissingKeys == 1);
    Require(RecordedBoxes().empty());
    Require(Terminated(settings->GameTitleA) && Terminated(settings->UpdaterVersion) &&
            Terminated(settings->UpdaterTitle) && Terminated(settings->DataFolder) &&
            Terminated(settings->UpdateMessage));
    Require(GameIdentity.CompanyName[0] && GameIdentity.GameTitle[0] && GameIdentity.GameClass[0] &&
            GameIdentity.GameDir[0]);
  } else {
    Require(QuietMissingKeys == 0);
    Require(RecordedBoxes().size() == 1);
    Require(RecordedBoxes()[0].text.compare(0, 8, "SETUP : ") == 0);
  }
  ClearRecordedBoxes();
  return read;
}

// The first bytes of `text` that fit `size` bytes with a terminator, whole characters only.
bool IsCharacterPrefix(const char* prefix, const char* text) {
  const size_t n = strlen(prefix);
  if (strncmp(prefix, text, n) != 0) return false;
  size_t at = 0;
  while (at < n) at += PlatIsLeadByte(static_cast<uint8_t>(text[at])) && text[at + 1] ? 2 : 1;
  return at == n;
}

void CheckPlan(const UpdatePlanRecord& plan, int32_t mode) {
  Require(plan.updateCount >= 0 && plan.updateCount <= kScriptEntryKeys);
  Require(plan.copyCount >= 0 && plan.copyCount <= kScriptEntryKeys);
  Require(plan.updateKeysFound == 0 || plan.updateKeysFound == 1);
  Require(plan.copyKeysFound == 0 || plan.copyKeysFound == 1);

  // Update entries: one per present key before the first gap whose mode is none or `mode`.
  int32_t next = 0;
  bool gap = false;
  for (int32_t k = 0; k < kScriptEntryKeys; k++) {
    char key[kEntryKeyNameSize];
    char value[kUpdateFileValueSize];
    UpdateFileKeyName(k, key);
    gap = gap || !ReadProfileKey("UPDATE", key, value, sizeof value, ScriptPath);
    if (k == 0) Require(plan.updateKeysFound == (gap ? 0 : 1));
    if (gap) continue;
    UpdateFileFields fields;
    SplitUpdateFileValue(value, &fields);
    if (fields.hasMode && fields.mode != mode) continue;
    Require(next < plan.updateCount && plan.updates[next].key == k);
    // Judged by the raw value, not by the splitter: only a value too long for a path may give
    // no path, and a path given is a piece of the value.
    const UpdateEntry& entry = plan.updates[next];
    if (entry.nameOffset < 0) {
      Require(strlen(value) > kPathSize - 1);
    } else {
      Require(entry.path[0] == '\0' || strstr(value, entry.path) != nullptr);
    }
    next++;
  }
  Require(next == plan.updateCount);
  for (int32_t i = 0; i < plan.updateCount; i++) {
    const UpdateEntry& e = plan.updates[i];
    Require(Terminated(e.path));
    Require(e.kind == Plain || e.kind == Newer || e.kind == Data);
    if (e.nameOffset < 0) {
      Require(e.nameOffset == -1 && e.path[0] == '\0');
    } else {
      Require(static_cast<size_t>(e.nameOffset) <= strlen(e.path));
      Require(e.nameOffset == PathNameOffset(e.path));
    }
  }

  next = 0;
  gap = false;
  for (int32_t k = 0; k < kScriptEntryKeys; k++) {
    char key[kEntryKeyNameSize];
    char value[kCopyFileValueSize];
    CopyFileKeyName(k, key);
    gap = gap || !ReadProfileKey("UPDATE", key, value, sizeof value, ScriptPath);
    if (k == 0) Require(plan.copyKeysFound == (gap ? 0 : 1));
    if (gap) continue;
    CopyFileFields fields;
    SplitCopyFileValue(value, &fields);
    if (fields.hasMode && fields.mode != mode) continue;
    Require(next < plan.copyCount && plan.copies[next].key == k);
    const CopyEntry& c = plan.copies[next];
    Require(Terminated(c.path));
    if (c.disk == kCopyEntryRefused) {
      // Only a path that does not fit is refused, and it is named by the value's beginning.
      Require(strlen(value) > kPathSize - 1);
      Require(strlen(c.path) <= kPathSize - 1 && IsCharacterPrefix(c.path, value));
    } else {
      // The path is the value's tail, every space and comma kept.
      const size_t length = strlen(c.path), valueLength = strlen(value);
      Require(c.disk == fields.disk && length <= valueLength &&
              strcmp(value + valueLength - length, c.path) == 0);
    }
    next++;
  }
  Require(next == plan.copyCount);

  const PlanOutcome outcome = DecidePlanOutcome(plan);
  if (!plan.updateKeysFound && !plan.copyKeysFound) {
    Require(outcome == PlanNoEntryKeys);
  } else {
    Require(outcome == (plan.updateCount + plan.copyCount == 0 ? PlanNothingToDo : PlanHasEntries));
  }
}

bool SamePlan(const UpdatePlanRecord& a, const UpdatePlanRecord& b) {
  if (a.updateCount != b.updateCount || a.copyCount != b.copyCount ||
      a.updateKeysFound != b.updateKeysFound || a.copyKeysFound != b.copyKeysFound) {
    return false;
  }
  for (int32_t i = 0; i < a.updateCount; i++) {
    const UpdateEntry &x = a.updates[i], &y = b.updates[i];
    if (x.kind != y.kind || x.nameOffset != y.nameOffset || x.key != y.key ||
        strcmp(x.path, y.path) != 0) {
      return false;
    }
  }
  for (int32_t i = 0; i < a.copyCount; i++) {
    const CopyEntry &x = a.copies[i], &y = b.copies[i];
    if (x.disk != y.disk || x.key != y.key || strcmp(x.path, y.path) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (64u << 10)) return 0;
  const uint8_t pick = data[0], modeByte = data[1], details = data[2], overwrite = data[3];
  std::string script(reinterpret_cast<const char*>(data + 4), size - 4);
  if (overwrite == 1 || overwrite == 2) {
    // The first key of the first [UPDATE] section is the one read: put it there.
    const std::string key = std::string("OverwriteOnly=") + (overwrite == 1 ? "1" : "0") + "\r\n";
    const size_t section = script.find("[UPDATE]\r\n");
    if (section != std::string::npos) {
      script.insert(section + 10, key);
    } else {
      script += "\r\n[UPDATE]\r\n" + key;
    }
  }
  const std::string path = WriteFuzzFile(
      "script_plan_fuzz", reinterpret_cast<const uint8_t*>(script.data()), script.size());
  if (path.empty() || path.size() >= sizeof ScriptPath) {
    RemoveFuzzFile(path);
    return 0;
  }

  ResetSettingsState();
  const std::string scriptDataFolder =
      CheckScriptSetup(path.c_str(), &UpdateSettings) ? UpdateSettings.DataFolder : "";

  strcpy(ScriptPath, path.c_str());
  const int32_t mode = ModeOf(modeByte);
  UpdateSettings.InstMode = mode;
  // A plan left over from an earlier build must not show through.
  memset(&UpdatePlan, 0x5A, sizeof UpdatePlan);
  BuildUpdatePlan();
  const UpdatePlanRecord first = UpdatePlan;
  CheckPlan(first, mode);
  BuildUpdatePlan();
  Require(SamePlan(first, UpdatePlan));

#ifndef _WIN32
  run_machine::Settings settings;
  settings.instPath = kInstPaths[pick & 7];
  settings.dataPath = kDataPaths[(pick >> 3) & 3];
  const int folder = pick >> 5;
  settings.dataFolder = folder == 0   ? scriptDataFolder
                        : folder == 6 ? kLongDataFolder
                                      : std::string(kDataFolders[folder]);
  settings.instMode = mode;
  settings.omitLastMember = (details & 1) != 0;
  if (details & 2) settings.freeBytes = 2000000;
  for (int disk = 1; disk < kDiskCheckFileCount; disk++) {
    settings.checkFiles[disk] = (details & 4) && disk % 2 == 1 ? "NONE.CHK" : "DISK.CHK";
  }
  settings.checkFiles[0] = (details & 8) ? "" : "DISK.CHK";
  settings.makeBases = true;
  run_machine::TheMachine().Play(path.c_str(), settings);
#else
  (void)pick;
  (void)details;
  (void)scriptDataFolder;
#endif
  ResetSettingsState();
  RemoveFuzzFile(path);
  return 0;
}
