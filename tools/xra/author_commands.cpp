// xra updater, plan and check: the author's toolchain.
//
// The dry run is the updater's own code run over a scratch copy of the update script: the [SETUP]
// reader of start-up, LoadInstallerConfig for a given SETUP.INI, the title and message as
// start-up forms them, BuildUpdatePlan for a mode, DecidePlanOutcome, the run's path joiner and
// the package's member lookup. Boxes those readers would show are recorded, not shown, and
// reported. What the tool adds is only the judgement of what would fail on a player's machine.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/installer_config.h"
#include "config/profile.h"
#include "config/update_script.h"
#include "package/encoder.h"
#include "package/member.h"
#include "package/wholefile.h"
#include "platform/box_recorder.h"
#include "platform/platform.h"
#include "platform/profile_text.h"
#include "tools/xra/pe_resources.h"
#include "tools/xra/update_source.h"
#include "tools/xra/xra.h"
#include "updater/shared_state.h"
#include "updater/startup.h"
#include "updater/update_plan.h"

namespace {

const char kUpdaterHelp[] =
    "usage: xra updater DIR -o OUT.exe [--stub STUB.exe] [--level fast|default|max]\n"
    "                   [-j N] [--setup SETUP.INI] [--force]\n"
    "\n"
    "Packs the update folder DIR and writes the package, as resource UPDATE/102 (language\n"
    "1041), into a copy of a prebuilt updater, the stub; the result is OUT.exe. The package\n"
    "holds DIR's UPDATE.INI first, then its other files in byte order of their names in code\n"
    "page 932, each with its file's last-write time; a sub-folder of DIR is an error. Every\n"
    "other resource and every other byte of the stub that means anything is kept; the same\n"
    "stub, files and level give the same bytes.\n"
    "\n"
    "  --stub STUB.exe  the updater to write into (PE32 or PE32+). Without it: xra-stub.exe\n"
    "                   beside this program, else the win32 build's UPDATE.exe:\n"
    "                   " XRA_DEFAULT_STUB "\n"
    "  --level L        how hard to compress, as for 'xra create' (default: max)\n"
    "  -j N, --jobs N   compress on N threads at once, 1 to 16 (default: the number of\n"
    "                   cores, at most 8); the updater's bytes are the same for every N\n"
    "  --setup FILE     load this SETUP.INI as the updater does and check the update against\n"
    "                   it, as 'xra check --setup' does\n"
    "  --force          write the updater even when the check finds errors\n"
    "\n"
    "Runs 'xra check' on the package first and writes nothing when it finds an error, unless\n"
    "--force. OUT.exe is written whole and then put in place, never inside DIR; the stub's\n"
    "UPDATE/102 of any language gives way to the new one. A stub that is not a PE the writer\n"
    "understands, or cannot rewrite safely (signed, say), is refused, with no output.\n";

const char kPlanHelp[] =
    "usage: xra plan SOURCE --mode N [--setup SETUP.INI] [--json]\n"
    "\n"
    "Shows what the update does in installation mode N (the registry's InstMode), in the order\n"
    "the updater does it, using the updater's own readers: the window title, the start-up\n"
    "message, RequiredDiskSpace and OverwriteOnly as the run reads them, the outcome it reaches\n"
    "before writing anything, each update entry (kind, destination below the installation or\n"
    "data folder with DataFolder, the member it writes) and each copy entry (disc, check file\n"
    "with --setup, path), and the problems that would make this run fail. SOURCE is an update\n"
    "folder, a package, or an updater (its resource UPDATE/102 is read).\n"
    "\n"
    "  --json   one JSON object: mode, updateKeysFound, copyKeysFound, outcome, title,\n"
    "           message, requiredDiskSpace, overwriteOnly, updates [{kind, path, pathHex,\n"
    "           nameOffset, member, destination, key}], copies [{disk, path, pathHex,\n"
    "           checkFile, key}], problems [TEXT]. TEXT is the string in UTF-8 (a byte of no\n"
    "           code page 932 character as U+FFFD) and HEX its code page 932 bytes in\n"
    "           lower-case hexadecimal.\n";

const char kCheckHelp[] =
    "usage: xra check SOURCE [--setup SETUP.INI] [--json]\n"
    "\n"
    "Lists everything in the update that would go wrong on a player's machine: errors (the\n"
    "update would fail, or do what its author surely did not mean) and warnings, each naming\n"
    "the key and its value. SOURCE is an update folder, a package or an updater (whose members\n"
    "are all expanded, as the updater would). See docs/authoring.md for the list. With --setup,\n"
    "the installer's SETUP.INI is loaded as the updater loads it: the result, the boxes it\n"
    "would show, and for a silent failure the missing key.\n"
    "\n"
    "  --json   {\"errors\": [TEXT], \"warnings\": [TEXT], \"setup\": null or {\"result\": 0|1,\n"
    "           \"boxes\": [{\"caption\": TEXT, \"textHex\": HEX}], \"missingKey\": TEXT|null,\n"
    "           \"diskCheckFiles\": [HEX x 10]}}\n"
    "\n"
    "Exit status: 0 no error (warnings allowed), 1 errors, or a source that cannot be read,\n"
    "2 wrong usage.\n";

// Below this many bytes for the installation folder a player's ordinary installation path may
// no longer fit in front of a destination: "C:\Program Files (x86)\<company>\<game>" is about
// 60 bytes.
constexpr size_t kInstallFolderRoom = 64;
// "C:\": the shortest folder a destination can be joined to.
constexpr size_t kShortestFolder = 3;
// Key numbers looked at for gaps and keys past the last one read.
constexpr int32_t kKeysScanned = 100;
// Keys named in one finding about a passed-over section; the rest are counted.
constexpr uint32_t kKeysNamed = 8;

// ---- texts --------------------------------------------------------------------------------------

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Json(const std::string& cp932) {
  const std::string utf8 = Cp932ToUtf8(cp932);
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Quoted(const std::string& cp932) { return "'" + cp932 + "'"; }

std::string Number(int64_t n) {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, n);
  return text;
}

std::string KeyName(const char* prefix, int32_t index) {
  char name[kEntryKeyNameSize];
  if (strcmp(prefix, "UpdateFile") == 0) {
    UpdateFileKeyName(index, name);
  } else {
    CopyFileKeyName(index, name);
  }
  return name;
}

const char* KindName(EntryKind kind) {
  switch (kind) {
    case Newer:
      return "Newer";
    case Data:
      return "Data";
    case Plain:
      break;
  }
  return "Plain";
}

// A script path below the folder it is joined to, as Windows takes it: a backslash or a slash
// separates components (a 0x5C that is the second byte of a character of code page 932 does not,
// whatever the system running the tool), empty and "." components name nothing, and ".." climbs
// one level. Windows drops the trailing dots and spaces of a path's last name, but not reliably
// of a folder's inside a path; a name ending so is a warning as the last name and an error as a
// folder. In a disc copy's last name `*` and `?` are the shell's wildcards.
struct PathVerdict {
  int32_t levels = 0;   // components left after the climbs
  bool leaves = false;  // a ".." climbs above the folder
  bool wildcard = false;  // the last name holds a wildcard (only when they are allowed)
  std::string bad;      // the first component Windows cannot take as written...
  const char* why = nullptr;  // ...and why
  bool trimmed = false;       // whether that is only the last name's trailing dot or space
  bool unwritable = false;    // whether it is a name Windows refuses outright
};

enum class LastName { File, Folder, CopySource };

PathVerdict JudgePath(const std::string& path, LastName last) {
  PathVerdict v;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i < path.size()) {
      if (IsCp932Lead(static_cast<uint8_t>(path[i])) && i + 1 < path.size()) {
        i++;
        continue;
      }
      if (path[i] != '\\' && path[i] != '/') continue;
    }
    parts.push_back(path.substr(start, i - start));
    start = i + 1;
  }
  for (size_t k = 0; k < parts.size(); k++) {
    const std::string& part = parts[k];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (v.levels == 0) v.leaves = true;
      if (v.levels > 0) v.levels--;
      continue;
    }
    v.levels++;
    if (v.why != nullptr) continue;
    // The last name: the path's last component that names something.
    bool isLast = true;
    for (size_t j = k + 1; j < parts.size(); j++) isLast = isLast && (parts[j].empty() || parts[j] == ".");
    std::string kept = part;
    while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.pop_back();
    std::string judged = kept.empty() ? part : kept;
    if (isLast && last == LastName::CopySource && judged.find_first_of("*?") != std::string::npos) {
      v.wildcard = true;
      for (char& c : judged) {
        if (c == '*' || c == '?') c = 'x';
      }
    }
    const char* why = PlainNameProblem(judged);
    v.unwritable = why != nullptr;
    if (why == nullptr && kept != part) {
      v.trimmed = isLast && last != LastName::Folder;
      why = v.trimmed ? "Windows drops a name's trailing dots and spaces"
                      : "a folder name ending in a dot or a space is not reliably found by Windows";
    }
    if (why != nullptr) {
      v.bad = part;
      v.why = why;
    }
  }
  return v;
}

// Whether the updater's joiner takes DataFolder's last character for a separator although it is
// none: a double-byte character whose second byte is 0x5C (表, ソ) as Windows' profile reader
// gives the value. That reader goes through Unicode and returns a NEC-selected IBM extension
// character under its IBM code, and the IBM Roman numeral nine under the NEC one: 纊 at 0xED40
// becomes 0xFA5C, 0xED5C becomes a code whose second byte is not 0x5C.
bool DataFolderGlues(const std::string& folder) {
  // The last character, as code page 932 steps; a single byte (a backslash of its own among
  // them) is what it seems.
  size_t last = std::string::npos;
  for (size_t i = 0; i < folder.size(); i++) {
    last = i;
    if (IsCp932Lead(static_cast<uint8_t>(folder[i])) && i + 1 < folder.size()) i++;
  }
  if (last == std::string::npos || last + 2 != folder.size()) return false;  // a single byte
  const uint32_t code = static_cast<uint8_t>(folder[last]) << 8 | static_cast<uint8_t>(folder[last + 1]);
  if (code >= 0xED40 && code <= 0xEEFC) return code == 0xED40 || code == 0xEE40;
  if (code == 0xFA52) return true;  // Ⅸ, given as 0x875C
  return (code & 0xFF) == 0x5C;
}

// ---- the dry run --------------------------------------------------------------------------------

// The member the updater would take for `name`, by its own lookup; -1 for none.
int32_t MemberIndex(const LoadedPackage& package, const char* name) {
  uint32_t offset = 0;
  return FindMember(package.directory, name, &offset);
}

struct Finding {
  bool error;
  std::string text;  // code page 932
};

// What a judged path means for a finding: nothing, a warning or an error.
// What a judged path means: `leaves` is the verdict on the whole path below the base folder
// (DataFolder and all), `v` on the part the finding is about.
void PathFindings(const std::string& what, const PathVerdict& v, bool leaves, const char* folder,
                  std::vector<Finding>* out) {
  if (leaves) {
    out->push_back({false, what + " climbs out of the " + folder + " folder with '..': it " +
                               "writes outside it"});
  }
  if (v.wildcard && v.why == nullptr) {
    out->push_back({false, what + " holds a wildcard: the shell copies every matching file into "
                                  "the installation folder itself, not below the path's folders"});
  }
  if (v.why != nullptr) {
    out->push_back({!v.trimmed, what + ": " + Quoted(v.bad) + ": " + v.why +
                                    (v.unwritable ? "; Windows cannot write it" : "")});
  }
}

// A joined path that leaves `room` bytes for the installation folder in front of it, when that is
// less than an ordinary folder takes. `what` ends in the verb.
void RoomProblem(const std::string& what, size_t room, const char* fails,
                 std::vector<Finding>* out) {
  if (room >= kInstallFolderRoom) return;
  out->push_back({false, what + " room for an installation folder of at most " +
                             Number(static_cast<int64_t>(room)) + " bytes; a longer one makes the " +
                             fails + " fail"});
}

// A profile file's bytes as the updater's reader takes them: code page 932 text. Returns false
// when the file is in another encoding altogether, so that what its keys read as here (and
// differently by Windows' own reader) is not judged further. A file saved in UTF-8 reads without
// complaint and shows every Japanese text garbled.
bool TextProblems(const std::vector<uint8_t>& b, const std::string& file,
                  std::vector<Finding>* out) {
  const std::string save = "; save it as code page 932 (Shift-JIS) text";
  if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    out->push_back({true, file + " is UTF-16 text" + save});
    return false;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    out->push_back({true, file + " begins with a UTF-8 byte order mark, which not every Windows "
                                 "profile reader strips from its first line" + save});
    return false;
  }
  // UTF-8 with at least one multi-byte character: Japanese text in code page 932 is almost never
  // valid UTF-8, as its lead bytes 0x81 to 0x9F are continuation bytes there.
  bool utf8 = true, multiByte = false;
  for (size_t i = 0; i < b.size() && utf8;) {
    const uint8_t c = b[i];
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                  : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > b.size()) utf8 = false;
    for (size_t k = 1; utf8 && k < n; k++) utf8 = (b[i + k] & 0xC0) == 0x80;
    multiByte = multiByte || n > 1;
    i += n == 0 ? 1 : n;
  }
  if (utf8 && multiByte) {
    out->push_back({false, file + " looks like UTF-8: the updater reads it as code page 932, and "
                                  "its Japanese text would be shown garbled" + save});
    return true;
  }
  const std::string text(b.begin(), b.end());
  for (size_t i = 0; i < text.size(); i++) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == 0) {
      out->push_back({false, file + ": byte " + Number(static_cast<int64_t>(i)) +
                                 " is a zero byte, which profile readers take differently (as a "
                                 "line's end, or as the file's)"});
      return true;
    }
    const bool lead = PlatIsLeadByte(c) != 0;
    const std::string character = text.substr(i, lead ? 2 : 1);
    if ((lead && (character.size() < 2 || !ConvertsFromCp932(character))) || c == 0x80 ||
        c == 0xA0 || c >= 0xFD) {
      out->push_back({false, file + ": byte " + Number(static_cast<int64_t>(i)) +
                                 " is no character of code page 932 (Shift-JIS)"});
      return true;
    }
    if (lead && (c == 0xED || c == 0xEE)) {
      // Windows' reader goes through Unicode, which gives these characters their IBM codes
      // (0xFA to 0xFC): the updater sees other bytes than the file holds.
      out->push_back({false, file + ": byte " + Number(static_cast<int64_t>(i)) +
                                 " begins a NEC-selected IBM extension character, which "
                                 "Windows' reader turns into its IBM code; write that code"});
      return true;
    }
    if (lead) i++;
  }
  return true;
}

struct SetupResult {
  bool given = false;
  int result = 0;
  std::vector<RecordedBox> boxes;
  std::string missingKey;  // for a failure without a box
};

class DryRun {
 public:
  // `verifyMembers`: expand every member in the check, for a package that was not packed here.
  DryRun(const std::string& source, const LoadedPackage& package, bool verifyMembers)
      : source_(source), package_(package), verifyMembers_(verifyMembers) {}
  ~DryRun() {
    if (!script_.empty()) RemoveScratchFile(script_);
    if (!setupFile_.empty()) RemoveScratchFile(setupFile_);
    ClearRecordedBoxes();
  }
  DryRun(const DryRun&) = delete;
  DryRun& operator=(const DryRun&) = delete;

  // Start-up's reading of the script and, with `setupPath`, of SETUP.INI. False after a message
  // when a file cannot be read or written; a script that start-up would refuse is no failure
  // here, it is what the check reports.
  bool Open(const char* setupPath);

  bool hasScript() const { return hasScript_; }
  // Start-up ends before the wizard: a mandatory key of the script, or SETUP.INI refused.
  bool stopsAtStartup() const { return !scriptSetup_ || (setup_.given && !setup_.result); }
  const SetupResult& setup() const { return setup_; }
  void BuildPlan(int32_t mode) {
    UpdateSettings.InstMode = mode;
    BuildUpdatePlan();
  }
  // What is wrong whatever the mode: the package, the files' text, start-up, the keys. False
  // when there is no script to go on with, or it is in another encoding.
  bool ScriptProblems(std::vector<Finding>* findings);
  std::vector<Finding> ModeProblems(int32_t mode);
  std::vector<Finding> Check();

  // The start-up values, as start-up has them by the time the wizard opens.
  std::string title;
  bool titleFromScript = false;  // built with the script's GameTitle, not SETUP.INI's
  std::string message;
  bool diskSpacePresent = false;
  int32_t diskSpace = 0;
  bool overwritePresent = false;
  int32_t overwrite = 0;
  bool overwriteOnly() const { return overwritePresent && overwrite != 0; }

 private:
  void EntryProblems(const UpdateEntry& entry, std::vector<Finding>* out);
  void CopyProblems(const CopyEntry& entry, std::vector<Finding>* out);
  void OrderProblems(std::vector<Finding>* out, std::set<int32_t>* reported);
  void SetupProblems(std::vector<Finding>* out);
  void ScriptKeyProblems(std::vector<Finding>* out);
  void KeyListProblems(const char* prefix, std::vector<Finding>* out);
  void UnreadKeyProblems(std::vector<Finding>* out);
  void SectionProblems(std::vector<Finding>* out);

  std::string source_;
  const LoadedPackage& package_;
  bool verifyMembers_;
  std::vector<uint8_t> scriptBytes_;
  std::string scriptDamage_;  // why UPDATE.INI could not be expanded, if it could not
  std::vector<Finding> setupText_;  // what the encoding check found in SETUP.INI
  std::vector<std::string> missingMandatory_;  // in start-up's order
  std::set<uint32_t> hiddenMembers_;  // behind an earlier member of the same name
  std::string script_;
  std::string setupFile_;
  bool hasScript_ = false;
  int scriptSetup_ = 0;
  std::vector<RecordedBox> scriptBoxes_;
  SetupResult setup_;
  // The [SETUP] identity of the script, before SETUP.INI replaces it.
  GameIdentityRecord scriptIdentity_{};
};

// A scratch copy of a profile file for the readers, whose path goes into `target` (one of the
// process-wide 260-byte paths); `placed` names it for removal. False after a message.
bool PlaceScratchCopy(const std::vector<uint8_t>& bytes, const char* file, char* target,
                      size_t targetSize, std::string* placed) {
  uint32_t error = 0;
  std::string written;
  if (!WriteScratchFile(bytes, ".INI", &written, &error)) {
    Fail("%s: cannot write a scratch copy of %s there: %s (the temporary folder is TMPDIR's, or "
         "the system's)", written.c_str(), file, Reason(error).c_str());
    return false;
  }
  *placed = written;
  if (written.size() >= targetSize) {
    Fail("%s: the temporary folder's path is too long for the profile reader", written.c_str());
    return false;
  }
  memcpy(target, written.c_str(), written.size() + 1);
  return true;
}

bool DryRun::Open(const char* setupPath) {
  ResetSettingsState();
  ClearRecordedBoxes();
  const int32_t index = MemberIndex(package_, "UPDATE.INI");
  hasScript_ = index >= 0;
  // A script that cannot be expanded is one start-up cannot unpack: the check reports it, with
  // the member's damage.
  if (hasScript_ &&
      !ExpandMember(source_, package_, static_cast<uint32_t>(index), &scriptBytes_, &scriptDamage_)) {
    hasScript_ = false;
  }
  if (hasScript_) {
    if (!PlaceScratchCopy(scriptBytes_, "UPDATE.INI", ScriptPath, sizeof ScriptPath, &script_)) {
      return false;
    }
    scriptSetup_ = ReadScriptSetup(ScriptPath, &UpdateSettings);
    scriptBoxes_ = RecordedBoxes();
    ClearRecordedBoxes();
    scriptIdentity_ = GameIdentity;
    if (!scriptSetup_) {
      // Start-up stops here; the dry run still reads the other keys, silently, so that the check
      // can name every missing one and judge the optional ones too.
      QuietMissingKeys = 1;
      const char* const keys[] = {"CompanyName", "GameTitle", "GameClass", "GameDir"};
      char* const fields[] = {GameIdentity.CompanyName, GameIdentity.GameTitle,
                              GameIdentity.GameClass, GameIdentity.GameDir};
      for (int k = 0; k < 4; k++) {
        if (!ReadProfileKey("SETUP", keys[k], fields[k], kPathSize, ScriptPath)) {
          missingMandatory_.push_back(keys[k]);
        }
      }
      scriptIdentity_ = GameIdentity;
      ReadScriptOptions(ScriptPath, &UpdateSettings);
    }
    QuietMissingKeys = 1;
    diskSpacePresent = ReadScriptNumber(ScriptPath, "RequiredDiskSpace", &diskSpace) != 0;
    overwritePresent = ReadScriptNumber(ScriptPath, "OverwriteOnly", &overwrite) != 0;
  }
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  if (setupPath != nullptr) {
    if (!ReadFileBytes(setupPath, &bytes, &error)) {
      Fail("%s: cannot read the file: %s", setupPath, Reason(error).c_str());
      return false;
    }
    // A file in another encoding is not loaded: what it reads as here is not what it reads as
    // on Windows. The finding says so, and the rest is judged as without --setup.
    setup_.given = TextProblems(bytes, "SETUP.INI", &setupText_);
  }
  if (setup_.given) {
    if (!PlaceScratchCopy(bytes, "SETUP.INI", SetupIniPath, sizeof SetupIniPath, &setupFile_)) {
      return false;
    }
    // As start-up has it once the script's mandatory keys are read.
    QuietMissingKeys = 1;
    memset(LastMissingKey, 0, sizeof LastMissingKey);
    setup_.result = LoadInstallerConfig();
    setup_.boxes = RecordedBoxes();
    ClearRecordedBoxes();
    if (!setup_.result && setup_.boxes.empty()) setup_.missingKey = LastMissingKey;
  }
  FormatWindowTitle();
  title = WindowTitle;
  titleFromScript = UpdateSettings.UpdaterTitle[0] == '\0' && !setup_.given;
  char converted[kTextSize];
  ConvertUpdateMessage(UpdateSettings.UpdateMessage, converted);
  message = converted;
  return true;
}

void DryRun::EntryProblems(const UpdateEntry& entry, std::vector<Finding>* out) {
  const std::string key = KeyName("UpdateFile", entry.key);
  const std::string fails = std::string(": the run stops with \"") + kWriteFailedText + "\"";
  if (entry.nameOffset < 0) {
    out->push_back({true, key + ": the path is longer than 259 bytes" + fails});
    return;
  }
  const std::string path = entry.path;
  const std::string name = entry.path + entry.nameOffset;
  if (name.empty()) {
    out->push_back({true, key + ": no member name (the path " + Quoted(path) +
                              " is empty or ends in a backslash)" + fails});
    return;
  }
  if (entry.kind == Data && overwriteOnly()) {
    // A data file that is there is kept, and one that is not is skipped.
    out->push_back({true, key + ": a Data entry under OverwriteOnly never writes its member " +
                              Quoted(name)});
  } else {
    const int32_t member = MemberIndex(package_, name.c_str());
    if (member < 0) {
      out->push_back({true, key + ": the package has no member " + Quoted(name) +
                                (entry.kind == Data
                                     ? ", so wherever the data file is not there yet the entry fails"
                                     : "") +
                                fails});
    } else if (member == MemberIndex(package_, "UPDATE.INI")) {
      out->push_back({true, key + ": the member " + Quoted(name) +
                                " is the update script itself, which it writes into the " +
                                (entry.kind == Data ? "data" : "installation") + " folder"});
    }
  }
  const std::string dataFolder = UpdateSettings.DataFolder;
  const PathVerdict verdict = JudgePath(path, LastName::File);
  const bool leaves = JudgePath(dataFolder + "\\" + path, LastName::File).leaves;
  PathFindings(key + ": the path " + Quoted(path), verdict, leaves,
               entry.kind == Data ? "data" : "installation", out);
  if (DataFolderGlues(dataFolder) && !path.empty() && path[0] != '\\' && path[0] != '/') {
    out->push_back({true, key + ": DataFolder=" + dataFolder + " ends in a character whose " +
                              "second byte is a backslash, so the updater joins the path to it " +
                              "without a separator (" + dataFolder + path + "): end DataFolder " +
                              "with a backslash"});
  }
  // The run creates the base folder's DataFolder only; a folder in the entry's path must be in
  // every installation already, unless OverwriteOnly skips a destination that is not there.
  const int32_t folderEnd = entry.nameOffset - 1;
  const PathVerdict folder =
      JudgePath(path.substr(0, folderEnd > 0 ? folderEnd : 0), LastName::Folder);
  const bool unwritable = verdict.why != nullptr && !verdict.trimmed;
  if (folder.levels > 0 && !folder.leaves && !overwriteOnly() && !unwritable) {
    out->push_back({false, key + ": the path " + Quoted(path) + " needs the folder " +
                               Quoted(path.substr(0, static_cast<size_t>(folderEnd))) +
                               " in every installation; the updater creates none there"});
  }
  // The run joins the base folder, DataFolder and the path, and the result must fit 259 bytes.
  char joined[kTextSize] = "C:\\";
  if (!AppendPathComponent(joined, sizeof joined, UpdateSettings.DataFolder) ||
      !AppendPathComponent(joined, sizeof joined, entry.path) ||
      strlen(joined) > kPathSize - 1) {
    out->push_back({true, key + ": DataFolder and the path " + Quoted(path) +
                              " are too long for any installation folder" + fails});
    return;
  }
  // An installation folder that does not end in a backslash gets one before DataFolder.
  RoomProblem(key + ": DataFolder and the path " + Quoted(path) + " leave",
              kPathSize - 1 - 1 - (strlen(joined) - kShortestFolder), "entry", out);
}

void DryRun::CopyProblems(const CopyEntry& entry, std::vector<Finding>* out) {
  const std::string key = KeyName("CopyFile", entry.key);
  char failed[kTextSize];
  snprintf(failed, sizeof failed, kCopyFailedFormat, entry.path);
  const std::string fails = std::string(": the run stops with \"") + failed + "\"";
  if (entry.disk == kCopyEntryRefused) {
    out->push_back({true, key + ": the path is longer than 259 bytes" + fails});
    return;
  }
  if (entry.disk < 0 || entry.disk >= kDiskCheckFileCount) {
    out->push_back({true, key + ": the disk " + Quoted(std::string(1, static_cast<char>(entry.disk + 48))) +
                              " is no disc number 1 to 9" + fails});
    return;
  }
  if (entry.disk != 0 && setup_.given && setup_.result &&
      InstallerConfig.DiskCheckFiles[entry.disk][0] == '\0') {
    out->push_back({true, key + ": SETUP.INI has no DiskCheckFile" + Number(entry.disk) +
                              ", so any CD-ROM with a disc in it passes for disc " +
                              Number(entry.disk)});
  }
  const std::string path = entry.path;
  if (path.empty()) {
    out->push_back({false, key + ": an empty path copies the whole disc into the installation "
                                 "folder"});
  } else if (path[0] == ' ') {
    out->push_back({false, key + ": the path " + Quoted(path) + " begins with a space, which " +
                               "is part of it (a copy entry's value is read by position)"});
  }
  const PathVerdict verdict = JudgePath(path, LastName::CopySource);
  PathFindings(key + ": the path " + Quoted(path), verdict, verdict.leaves, "installation", out);
  // The source is the drive joined with the path, the destination the installation folder
  // joined with it; both in 260 bytes with two zero bytes at the end.
  char source[kPathSize] = "D:";
  if (!AppendPathComponent(source, sizeof source, entry.path)) {
    out->push_back({true, key + ": the path " + Quoted(path) +
                              " is too long to be joined to a drive" + fails});
    return;
  }
  char destination[kPathSize] = "C:\\";
  if (!AppendPathComponent(destination, sizeof destination, entry.path)) {
    out->push_back({true, key + ": the path " + Quoted(path) +
                              " is too long for any installation folder" + fails});
    return;
  }
  RoomProblem(key + ": the path " + Quoted(path) + " leaves",
              kPathSize - 2 - 1 - (strlen(destination) - kShortestFolder), "copy", out);
}

// A copy entry without a disc number copies from the disc the latest search found; before any
// search of the run there is none.
void DryRun::OrderProblems(std::vector<Finding>* out, std::set<int32_t>* reported) {
  bool found = false;
  for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
    const CopyEntry& entry = UpdatePlan.copies[i];
    if (entry.disk >= 1 && entry.disk < kDiskCheckFileCount) found = true;
    if (entry.disk != 0 || found) continue;
    if (reported != nullptr && !reported->insert(entry.key).second) continue;
    char failed[kTextSize];
    snprintf(failed, sizeof failed, kCopyFailedFormat, entry.path);
    out->push_back({true, KeyName("CopyFile", entry.key) +
                              ": no disc number, and no entry before it in mode " +
                              Number(UpdateSettings.InstMode) +
                              " has found a disc to copy from: the run stops with \"" + failed +
                              "\""});
  }
}

std::vector<Finding> DryRun::ModeProblems(int32_t mode) {
  std::vector<Finding> out;
  if (!ScriptProblems(&out)) return out;
  BuildPlan(mode);
  for (int32_t i = 0; i < UpdatePlan.updateCount; i++) EntryProblems(UpdatePlan.updates[i], &out);
  for (int32_t i = 0; i < UpdatePlan.copyCount; i++) CopyProblems(UpdatePlan.copies[i], &out);
  OrderProblems(&out, nullptr);
  return out;
}

// Key names match without regard to ASCII case, as the profile reader matches them.
bool SameKeyName(const std::string& a, const char* b) {
  const size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) return false;
  }
  return true;
}

// `name` is `prefix` and two digits: one of the keys the list readers ask for (00 to 15) or one
// KeyListProblems reports (16 to 99).
bool IsEntryKeyForm(const std::string& name, const char* prefix) {
  const size_t n = strlen(prefix);
  return name.size() == n + 2 && SameKeyName(name.substr(0, n), prefix) && name[n] >= '0' &&
         name[n] <= '9' && name[n + 1] >= '0' && name[n + 1] <= '9';
}

// The keys the updater reads, by section; and UpdateFileNN and CopyFileNN in [UPDATE].
const char* const kSetupKeys[] = {"CompanyName", "GameTitle",    "GameClass",
                                  "GameDir",     "GameTitleA",   "UpdaterVersion",
                                  "UpdaterTitle", "DataFolder",  "UpdateMessage"};
const char* const kUpdateKeys[] = {"RequiredDiskSpace", "OverwriteOnly"};
const struct ScriptSection {
  const char* section;
  const char* const* keys;
  size_t count;
} kScriptSections[] = {{"SETUP", kSetupKeys, sizeof kSetupKeys / sizeof kSetupKeys[0]},
                       {"UPDATE", kUpdateKeys, sizeof kUpdateKeys / sizeof kUpdateKeys[0]}};

// Whether the updater reads `name` in some section (an entry key of either form counts).
bool IsScriptKey(const std::string& name) {
  if (IsEntryKeyForm(name, "UpdateFile") || IsEntryKeyForm(name, "CopyFile")) return true;
  for (const ScriptSection& section : kScriptSections) {
    for (size_t k = 0; k < section.count; k++) {
      if (SameKeyName(name, section.keys[k])) return true;
    }
  }
  return false;
}

// What the reader passes over as a whole: key lines before the first section header, a section
// that repeats an earlier one of its name (only the first is read), a section the updater does
// not read. The keys in the first [SETUP] and [UPDATE] are judged by UnreadKeyProblems.
void DryRun::SectionProblems(std::vector<Finding>* out) {
  const char* text = reinterpret_cast<const char*>(scriptBytes_.data());
  const size_t count = ProfileOutline(text, scriptBytes_.size(), nullptr, 0);
  std::vector<ProfileLine> lines(count);
  ProfileOutline(text, scriptBytes_.size(), lines.data(), lines.size());
  // The first header of each name, by the name folded as the reader compares it.
  std::map<std::string, uint32_t> firstHeader;
  bool first = false;  // whether the lines below belong to the first section of its name
  // Per passed-over stretch: the keys the updater would read, for one finding.
  std::string readKeys, stretch;
  uint32_t read = 0, others = 0;
  bool known = false;
  const auto flush = [&]() {
    if (!stretch.empty() && read != 0) {
      const std::string more = read > kKeysNamed ? " and " + Number(read - kKeysNamed) + " more" : "";
      out->push_back({true, stretch + " " + readKeys + more + (read == 1 ? " is" : " are") +
                                " never read"});
    } else if (!stretch.empty() && others != 0) {
      out->push_back({false, stretch + " its keys are never read"});
    }
    readKeys.clear();
    stretch.clear();
    read = others = 0;
  };
  stretch = "before the first section header,";
  for (const ProfileLine& line : lines) {
    const std::string name(line.name, line.nameLength);
    if (line.header) {
      flush();
      std::string key = name;
      ProfileFoldName(&key[0], key.size());
      const auto found = firstHeader.emplace(key, line.number);
      first = found.second;
      if (!first) {
        stretch = "line " + Number(line.number) + ": [" + name + "] repeats the section of line " +
                  Number(found.first->second) + ", and only the first is read, so";
      }
      known = SameKeyName(name, "SETUP") || SameKeyName(name, "UPDATE");
      if (first) {
        if (!known) {
          stretch = "line " + Number(line.number) + ": [" + name + "] is no section the updater "
                    "reads, so";
        }
      }
      continue;
    }
    if (first && known) continue;  // the first [SETUP] or [UPDATE]: judged by the key listing
    if (!line.hasEquals || line.nameLength == 0 || name[0] == ';') continue;
    if (IsScriptKey(name)) {
      if (read < kKeysNamed) {
        readKeys += (readKeys.empty() ? "" : ", ") + name + " (line " + Number(line.number) + ")";
      }
      read++;
    } else {
      others++;
    }
  }
  flush();
}

void DryRun::UnreadKeyProblems(std::vector<Finding>* out) {
  const auto& sections = kScriptSections;
  // No list of names is longer than the script itself.
  std::vector<char> list(scriptBytes_.size() + 2);
  for (const auto& section : sections) {
    const uint32_t n = PlatGetProfileString(section.section, nullptr, "", list.data(),
                                            static_cast<uint32_t>(list.size()), ScriptPath);
    std::map<std::string, std::string> seen;  // by the folded name, as first written
    for (uint32_t at = 0; at < n;) {
      const std::string name(list.data() + at, strnlen(list.data() + at, n - at));
      at += static_cast<uint32_t>(name.size()) + 1;
      if (name.empty()) continue;  // a line "=value": no name to judge
      const std::string where = std::string("[") + section.section + "] " + name;
      std::string folded = name;
      ProfileFoldName(&folded[0], folded.size());
      const auto first = seen.emplace(folded, name);
      if (!first.second) {
        out->push_back({false, where + " repeats " + first.first->second +
                                   "; the updater reads only the first"});
        continue;
      }
      const bool update = strcmp(section.section, "UPDATE") == 0;
      bool known = update && (IsEntryKeyForm(name, "UpdateFile") || IsEntryKeyForm(name, "CopyFile"));
      for (size_t k = 0; k < section.count && !known; k++) known = SameKeyName(name, section.keys[k]);
      if (known) continue;
      // An entry key of another form is an entry that is never run; a key of the other section
      // is a setting that never takes effect; any other name is a key nobody reads.
      const bool entryLike = SameKeyName(name.substr(0, 10), "UpdateFile") ||
                             SameKeyName(name.substr(0, 8), "CopyFile");
      const auto& other = sections[update ? 0 : 1];
      bool otherSection = entryLike && !update;
      for (size_t k = 0; k < other.count; k++) otherSection = otherSection || SameKeyName(name, other.keys[k]);
      // Written in its own section too, the misplaced copy changes nothing.
      std::vector<char> own(scriptBytes_.size() + 1);
      const bool inOwn = otherSection && ReadProfileKey(other.section, name.c_str(), own.data(),
                                                        static_cast<uint32_t>(own.size()),
                                                        ScriptPath);
      if (otherSection) {
        out->push_back({!inOwn, where + " is never read: it belongs in [" + other.section + "]" +
                                    (inOwn ? ", which has it too" : "")});
      } else if (entryLike) {
        out->push_back({true, where + " is never read: entry keys are the prefix and two digits, "
                                      "UpdateFile00 to UpdateFile15 and CopyFile00 to CopyFile15"});
      } else {
        out->push_back({false, where + " is not a key the updater reads"});
      }
    }
  }
}

void DryRun::KeyListProblems(const char* prefix, std::vector<Finding>* out) {
  int32_t firstAbsent = -1;
  for (int32_t index = 0; index < kKeysScanned; index++) {
    char value[kTextSize];
    const std::string key = KeyName(prefix, index);
    const bool present = ReadProfileKey("UPDATE", key.c_str(), value, sizeof value, ScriptPath);
    if (!present) {
      if (firstAbsent < 0) firstAbsent = index;
      continue;
    }
    if (index >= kScriptEntryKeys) {
      out->push_back({true, key + " is never read: only " + KeyName(prefix, 0) + " to " +
                                KeyName(prefix, kScriptEntryKeys - 1) + " are"});
    } else if (firstAbsent >= 0) {
      out->push_back({true, key + " is never read: the list ends at " +
                                KeyName(prefix, firstAbsent) + ", which is absent or empty"});
    }
  }
}

void DryRun::ScriptKeyProblems(std::vector<Finding>* out) {
  // Values longer than their buffers are cut by the reader. A cut name finds another registry
  // key, window or folder than the author wrote (an error); a cut text is only shown shorter.
  struct Bound {
    const char* key;
    size_t longest;
    bool error;
  };
  const Bound bounds[] = {
      {"CompanyName", kPathSize - 1, true},    {"GameTitle", kPathSize - 1, false},
      {"GameClass", kPathSize - 1, false},     {"GameDir", kPathSize - 1, true},
      {"GameTitleA", kPathSize - 1, true},     {"UpdaterVersion", kPathSize - 1, false},
      {"UpdaterTitle", kPathSize - 1, false},  {"DataFolder", kPathSize - 1, true},
      {"UpdateMessage", kTextSize - 1, false}};
  std::vector<char> value(scriptBytes_.size() + kTextSize);
  for (const Bound& b : bounds) {
    if (!ReadProfileKey("SETUP", b.key, value.data(), static_cast<uint32_t>(value.size()),
                        ScriptPath)) {
      continue;
    }
    const size_t length = strlen(value.data());
    if (length > b.longest) {
      out->push_back({b.error, std::string("[SETUP] ") + b.key + " is " +
                                   Number(static_cast<int64_t>(length)) +
                                   " bytes long; the updater reads only the first " +
                                   Number(static_cast<int64_t>(b.longest))});
    }
  }
  for (const char* key : {"RequiredDiskSpace", "OverwriteOnly"}) {
    if (!ReadProfileKey("UPDATE", key, value.data(), kPathSize, ScriptPath)) continue;
    bool negative = false;
    const char* digits = SkipToDigits(value.data(), &negative);
    const char* end = digits;
    while (*end >= '0' && *end <= '9') end++;
    const char* first = digits;
    while (first + 1 < end && *first == '0') first++;
    const int32_t read = ParseInt32(value.data());
    const std::string shown = std::string("[UPDATE] ") + key + "=" + value.data();
    if (end == digits) {
      out->push_back({false, shown + " is no number; the updater reads it as 0"});
    } else if (*end != '\0') {
      out->push_back({false, shown + ": only its leading number is read, " + Number(read)});
    } else if (end - first > 10 || (end - first == 10 && strncmp(first, negative ? "2147483648"
                                                                                   : "2147483647",
                                                              10) > 0)) {
      out->push_back({false, shown + " is out of range and read as " + Number(read)});
    } else if (strcmp(key, "RequiredDiskSpace") == 0 && diskSpace < 0) {
      out->push_back({false, shown + " is read as " + Number(static_cast<uint32_t>(diskSpace)) +
                                 " bytes: the number is taken without its sign"});
    }
  }

  // The start-up message: only a backslash followed by n does anything.
  const char* m = UpdateSettings.UpdateMessage;
  for (size_t i = 0; m[i] != '\0'; i++) {
    if (PlatIsLeadByte(static_cast<uint8_t>(m[i])) && m[i + 1] != '\0') {
      i++;
      continue;
    }
    if (m[i] == '\\' && m[i + 1] != 'n') {
      const std::string escape = m[i + 1] == '\0' ? std::string("\\") : std::string(m + i, 2);
      out->push_back({false, "[SETUP] UpdateMessage: " + Quoted(escape) + " at byte " +
                                 Number(static_cast<int64_t>(i)) +
                                 (m[i + 1] == '\\' ? ": the first backslash is shown as it "
                                                     "stands (a backslash escapes nothing but n)"
                                                   : " is shown as it stands; only \\n makes a "
                                                     "line break")});
    } else if (m[i] == '\\') {
      i++;
    }
  }

  const std::string folder = UpdateSettings.DataFolder;
  if (folder.empty()) return;
  const std::string what = "[SETUP] DataFolder=" + folder;
  // The updater creates DataFolder and then writes through it: its every name is a folder's.
  // Whether the joiner glues an entry's path to it is judged entry by entry.
  const PathVerdict verdict = JudgePath(folder, LastName::Folder);
  PathFindings(what, verdict, verdict.leaves, "installation and data", out);
  if (verdict.levels > 1) {
    out->push_back({false, what + " has more than one level; the updater creates only the last, "
                                  "so the others must already be in every installation"});
  }
}

void DryRun::SetupProblems(std::vector<Finding>* out) {
  if (!setup_.given) return;
  if (setup_.result && !scriptSetup_) return;  // the script's names are incomplete
  if (!setup_.result) {
    if (!setup_.boxes.empty()) {
      for (const RecordedBox& box : setup_.boxes) {
        out->push_back({true, "SETUP.INI: the updater stops with \"" + box.text + "\" (" +
                                  box.caption + ")"});
      }
    } else {
      out->push_back({true, "SETUP.INI: the key " + setup_.missingKey +
                                " is missing, and the updater ends without any message"});
    }
    return;
  }
  // The script's names find the installation's registry key, which the installer made from
  // SETUP.INI's.
  const struct {
    const char* key;
    const char* script;
    const char* setup;
  } pairs[] = {{"CompanyName", scriptIdentity_.CompanyName, GameIdentity.CompanyName},
               {"GameDir", scriptIdentity_.GameDir, GameIdentity.GameDir}};
  for (const auto& p : pairs) {
    // Registry names match without regard to case.
    char script[kPathSize], setup[kPathSize];
    PlatFoldName(p.script, script);
    PlatFoldName(p.setup, setup);
    if (strcmp(script, setup) != 0) {
      out->push_back({true, std::string("[SETUP] ") + p.key + "=" + p.script +
                                " differs from SETUP.INI's " + Quoted(p.setup) +
                                ": the updater looks for the installation's registry key under "
                                "the script's names, and the installer made it with its own"});
    }
  }
}

bool DryRun::ScriptProblems(std::vector<Finding>* findings) {
  std::vector<Finding>& out = *findings;
  const uint32_t count = package_.count();
  // Names: too long for the format, or hidden behind an earlier equal one (the updater's lookup
  // finds the first; the fold is its equality, and one table keeps this linear in the members);
  // content the updater could not expand.
  std::unordered_map<std::string, uint32_t> firstByFold;
  for (uint32_t i = 0; i < count; i++) {
    const PackageEntry& e = package_.entry(i);
    const std::string name(e.name, strnlen(e.name, sizeof e.name));
    if (name.size() > kMemberNameMax) {
      out.push_back({true, "member " + Quoted(name) + ": the name is longer than 14 bytes"});
      continue;
    }
    char fold[kMemberNameMax + 1];
    PlatFoldName(name.c_str(), fold);
    const uint32_t first = firstByFold.emplace(fold, i).first->second;
    if (first != i) {
      hiddenMembers_.insert(i);
      out.push_back({true, "member " + Quoted(name) + " is never written: member " +
                               Quoted(package_.entry(first).name) +
                               " before it has the same name without regard to case"});
    }
    std::vector<uint8_t> content;
    std::string why;
    if (verifyMembers_ && !ExpandMember(source_, package_, i, &content, &why)) {
      out.push_back({true, "member " + Quoted(name) + " is damaged (" + why +
                               "): the updater cannot write it"});
    }
  }
  if (!hasScript_) {
    out.push_back({true, (scriptDamage_.empty() ? std::string("the package has no member UPDATE.INI")
                                                : "the member UPDATE.INI is damaged (" +
                                                      scriptDamage_ + ")") +
                             ": the updater stops with \"UPDATE.INI not found at UPDATE.XRA\""});
    return false;
  }
  out.insert(out.end(), setupText_.begin(), setupText_.end());
  if (!TextProblems(scriptBytes_, "UPDATE.INI", &out)) return false;
  for (const RecordedBox& box : scriptBoxes_) {
    out.push_back({true, "UPDATE.INI: the updater stops with \"" + box.text + "\" (" +
                             box.caption + ")"});
  }
  for (size_t k = 1; k < missingMandatory_.size(); k++) {
    out.push_back({true, "UPDATE.INI: [SETUP] " + missingMandatory_[k] +
                             " is missing too (start-up stops at the first)"});
  }
  ScriptKeyProblems(&out);
  SetupProblems(&out);

  UnreadKeyProblems(&out);
  SectionProblems(&out);
  KeyListProblems("UpdateFile", &out);
  KeyListProblems("CopyFile", &out);
  return true;
}

std::vector<Finding> DryRun::Check() {
  std::vector<Finding> out;
  if (!ScriptProblems(&out)) return out;
  const uint32_t count = package_.count();

  // Every entry, through the plan of each mode it applies in: the digits for update entries;
  // a copy entry's mode is any character's code minus 48.
  std::set<int32_t> modes;
  for (int32_t m = 0; m <= 9; m++) modes.insert(m);
  for (int32_t index = 0; index < kScriptEntryKeys; index++) {
    char value[kCopyFileValueSize];
    if (!ReadProfileKey("UPDATE", KeyName("CopyFile", index).c_str(), value, sizeof value,
                        ScriptPath)) {
      break;
    }
    CopyFileFields fields;
    SplitCopyFileValue(value, &fields);
    if (fields.hasMode) modes.insert(fields.mode);
    if (fields.hasMode && (fields.mode < 0 || fields.mode > 9)) {
      out.push_back({false, KeyName("CopyFile", index) + "=" + value +
                                ": the mode " + Quoted(std::string(1, value[0])) +
                                " is no digit; the entry applies only where InstMode is " +
                                Number(fields.mode)});
    }
  }
  std::set<int32_t> updatesSeen, copiesSeen, orderReported;
  std::set<int32_t> membersWritten;
  bool anyEntryKeys = false;
  for (int32_t mode : modes) {
    BuildPlan(mode);
    if (DecidePlanOutcome(UpdatePlan) != PlanNoEntryKeys) anyEntryKeys = true;
    for (int32_t i = 0; i < UpdatePlan.updateCount; i++) {
      const UpdateEntry& entry = UpdatePlan.updates[i];
      if (entry.nameOffset >= 0) {
        const int32_t member = MemberIndex(package_, entry.path + entry.nameOffset);
        if (member >= 0) membersWritten.insert(member);
      }
      if (!updatesSeen.insert(entry.key).second) continue;
      EntryProblems(entry, &out);
      const std::string key = KeyName("UpdateFile", entry.key);
      char value[kUpdateFileValueSize];
      ReadProfileKey("UPDATE", key.c_str(), value, sizeof value, ScriptPath);
      UpdateFileFields fields;
      SplitUpdateFileValue(value, &fields);
      if (fields.textIgnored) {
        out.push_back({false, key + "=" + value + ": the entry takes " +
                                  (fields.hasMode ? "a mode, " : "") +
                                  (fields.kind != Plain ? "a kind, " : "") +
                                  "a path; the rest of the value is never read"});
      }
      if (fields.prefixDropped) {
        out.push_back({false, key + "=" + value +
                                  ": a field whose second character is a colon loses its first "
                                  "two characters (a disk prefix); a path cannot name a drive"});
      }
    }
    for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
      const CopyEntry& entry = UpdatePlan.copies[i];
      if (!copiesSeen.insert(entry.key).second) continue;
      CopyProblems(entry, &out);
    }
    OrderProblems(&out, &orderReported);
  }
  if (!anyEntryKeys) {
    out.push_back({true, std::string("[UPDATE] has neither UpdateFile00 nor CopyFile00: the run "
                                     "stops with \"") +
                             kNoEntryKeysText + "\""});
  }
  const int32_t script = MemberIndex(package_, "UPDATE.INI");
  for (uint32_t i = 0; i < count; i++) {
    const std::string name(package_.entry(i).name,
                           strnlen(package_.entry(i).name, sizeof package_.entry(i).name));
    if (membersWritten.count(static_cast<int32_t>(i)) != 0 || script == static_cast<int32_t>(i)) {
      continue;
    }
    // A member hidden behind an equal name, or too long to be found, has its error already.
    if (name.size() > kMemberNameMax || hiddenMembers_.count(i) != 0) continue;
    out.push_back({false, "member " + Quoted(name) + " is written by no UpdateFile entry"});
  }
  return out;
}

// ---- printing -----------------------------------------------------------------------------------

void PrintFindings(FILE* to, const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    fprintf(to, "%s: %s\n", f.error ? "error" : "warning", ShowText(f.text).c_str());
  }
}

size_t Errors(const std::vector<Finding>& findings) {
  size_t n = 0;
  for (const Finding& f : findings) n += f.error ? 1 : 0;
  return n;
}

void PrintJsonTexts(const std::vector<Finding>& findings, bool errors) {
  bool first = true;
  printf("[");
  for (const Finding& f : findings) {
    if (f.error != errors) continue;
    printf("%s%s", first ? "" : ", ", Json(f.text).c_str());
    first = false;
  }
  printf("]");
}

void PrintSetupJson(const SetupResult& setup) {
  if (!setup.given) {
    printf("null");
    return;
  }
  printf("{\"result\": %d, \"boxes\": [", setup.result);
  for (size_t i = 0; i < setup.boxes.size(); i++) {
    printf("%s{\"caption\": %s, \"textHex\": \"%s\"}", i == 0 ? "" : ", ",
           Json(setup.boxes[i].caption).c_str(), Hex(setup.boxes[i].text).c_str());
  }
  printf("], \"missingKey\": %s, \"diskCheckFiles\": [",
         setup.result || !setup.boxes.empty() ? "null" : Json(setup.missingKey).c_str());
  for (int d = 0; d < kDiskCheckFileCount; d++) {
    printf("%s\"%s\"", d == 0 ? "" : ", ", Hex(InstallerConfig.DiskCheckFiles[d]).c_str());
  }
  printf("]}");
}

// The destination of an update entry below its base folder, joined as the run joins it.
std::string Destination(const UpdateEntry& entry) {
  char joined[kTextSize] = "";
  AppendPathComponent(joined, sizeof joined, UpdateSettings.DataFolder);
  AppendPathComponent(joined, sizeof joined, entry.path);
  return joined;
}

const char* OutcomeText(PlanOutcome outcome) {
  switch (outcome) {
    case PlanNoEntryKeys:
      return kNoEntryKeysText;
    case PlanNothingToDo:
      return kNothingToUpdateText;
    case PlanHasEntries:
      break;
  }
  return "the entries";
}

const char* OutcomeName(PlanOutcome outcome) {
  switch (outcome) {
    case PlanNoEntryKeys:
      return "noEntryKeys";
    case PlanNothingToDo:
      return "nothingToUpdate";
    case PlanHasEntries:
      break;
  }
  return "entries";
}

void PrintPlanText(DryRun& run, int32_t mode, const std::vector<Finding>& problems) {
  const PlanOutcome outcome = DecidePlanOutcome(UpdatePlan);
  printf("mode %d\n", static_cast<int>(mode));
  printf("window title: %s%s\n", ShowText(run.title).c_str(),
         run.titleFromScript ? "  (with the script's GameTitle; the updater takes SETUP.INI's: "
                               "give --setup)"
                             : "");
  if (run.message.empty()) {
    printf("start-up message: none\n");
  } else {
    printf("start-up message:\n");
    size_t start = 0;
    while (start <= run.message.size()) {
      const size_t end = run.message.find('\r', start);
      const std::string line =
          run.message.substr(start, end == std::string::npos ? std::string::npos : end - start);
      printf("  | %s\n", ShowText(line).c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (!run.diskSpacePresent || run.diskSpace == 0) {
    printf("RequiredDiskSpace: no test\n");
  } else {
    printf("RequiredDiskSpace: %" PRIu32 " bytes free on the installation's drive\n",
           static_cast<uint32_t>(run.diskSpace));
  }
  printf("OverwriteOnly: %s\n", run.overwriteOnly()
                                    ? "on (only files already there are written)"
                                    : "off");
  if (run.stopsAtStartup()) {
    printf("outcome: the updater stops at start-up, before the wizard (see the problems); the "
           "entries below are never run\n");
  } else {
    printf("outcome: %s\n", outcome == PlanHasEntries ? "the entries below"
                                                      : ShowText(OutcomeText(outcome)).c_str());
  }
  printf("update entries: %d\n", static_cast<int>(UpdatePlan.updateCount));
  for (int32_t i = 0; i < UpdatePlan.updateCount; i++) {
    const UpdateEntry& e = UpdatePlan.updates[i];
    const std::string base = e.kind == Data ? "DataPath" : "InstPath";
    if (e.nameOffset < 0) {
      printf("  %s  %-5s  (a path longer than 259 bytes)\n", KeyName("UpdateFile", e.key).c_str(),
             KindName(e.kind));
      continue;
    }
    const bool overwriteOnly = run.overwriteOnly();
    const char* when = "";
    if (e.kind == Data) {
      when = overwriteOnly ? "  (never: OverwriteOnly keeps a file that is there, skips one that "
                             "is not)"
                           : "  (unless the file is there; needs the registry's DataPath)";
    } else if (overwriteOnly) {
      when = e.kind == Newer ? "  (only over a file that is there and not newer)"
                             : "  (only over a file that is there)";
    } else if (e.kind == Newer) {
      when = "  (unless the installed file is newer)";
    }
    printf("  %s  %-5s  %s\\%s  <- %s%s\n", KeyName("UpdateFile", e.key).c_str(), KindName(e.kind),
           base.c_str(), ShowText(Destination(e)).c_str(),
           ShowText(e.path + e.nameOffset).c_str(), when);
  }
  printf("copy entries: %d\n", static_cast<int>(UpdatePlan.copyCount));
  for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
    const CopyEntry& e = UpdatePlan.copies[i];
    std::string disc;
    if (e.disk == 0) {
      disc = "the disc found last";
    } else if (e.disk >= 1 && e.disk < kDiskCheckFileCount) {
      disc = "disc " + Number(e.disk);
      if (run.setup().given && run.setup().result) {
        const char* check = InstallerConfig.DiskCheckFiles[e.disk];
        disc += check[0] != '\0' ? " (check file " + ShowText(check) + ")"
                                  : std::string(" (no check file: any disc passes)");
      }
    } else {
      disc = "no disc (refused)";
    }
    // The disc decides: a file lands at the same place below the installation folder, a folder
    // is copied into the installation folder under its own name.
    const std::string path = e.path;
    const std::string name = e.path + PathNameOffset(e.path);
    std::string destination;
    if (e.disk == kCopyEntryRefused) {
      destination = "(refused: the path is longer than 259 bytes)";
      disc = "no disc";
    } else if (e.disk < 0 || e.disk >= kDiskCheckFileCount) {
      destination = ShowText(path) + "  (refused)";
    } else if (path.empty()) {
      destination = "the whole disc -> InstPath";
    } else if (name == path) {
      destination = ShowText(path) + "  -> InstPath\\" + ShowText(path);
    } else {
      destination = ShowText(path) + "  -> InstPath\\" + ShowText(path) + " (a file) or InstPath\\" +
                    ShowText(name) + " (a folder)";
    }
    printf("  %s  %s: %s\n", KeyName("CopyFile", e.key).c_str(), disc.c_str(),
           destination.c_str());
  }
  printf("problems: %zu\n", problems.size());
  for (const Finding& f : problems) printf("  %s\n", ShowText(f.text).c_str());
}

void PrintPlanJson(DryRun& run, int32_t mode, const std::vector<Finding>& problems) {
  const PlanOutcome outcome = DecidePlanOutcome(UpdatePlan);
  printf("{\"mode\": %d, \"updateKeysFound\": %d, \"copyKeysFound\": %d, \"outcome\": \"%s\", ",
         static_cast<int>(mode), static_cast<int>(UpdatePlan.updateKeysFound),
         static_cast<int>(UpdatePlan.copyKeysFound),
         run.stopsAtStartup() ? "stopsAtStartup" : OutcomeName(outcome));
  printf("\"title\": %s, \"message\": %s, \"requiredDiskSpace\": %" PRIu32
         ", \"overwriteOnly\": %d, \"updates\": [",
         Json(run.title).c_str(), Json(run.message).c_str(),
         run.diskSpacePresent ? static_cast<uint32_t>(run.diskSpace) : 0u,
         run.overwriteOnly() ? 1 : 0);
  for (int32_t i = 0; i < UpdatePlan.updateCount; i++) {
    const UpdateEntry& e = UpdatePlan.updates[i];
    const std::string member = e.nameOffset >= 0 ? e.path + e.nameOffset : "";
    printf("%s{\"kind\": \"%s\", \"path\": %s, \"pathHex\": \"%s\", \"nameOffset\": %d, "
           "\"member\": %s, \"destination\": %s, \"key\": %d}",
           i == 0 ? "" : ", ", KindName(e.kind), Json(e.path).c_str(), Hex(e.path).c_str(),
           static_cast<int>(e.nameOffset), Json(member).c_str(),
           Json(e.nameOffset >= 0 ? Destination(e) : "").c_str(), static_cast<int>(e.key));
  }
  printf("], \"copies\": [");
  for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
    const CopyEntry& e = UpdatePlan.copies[i];
    const bool numbered = e.disk >= 1 && e.disk < kDiskCheckFileCount && run.setup().given &&
                          run.setup().result;
    printf("%s{\"disk\": %d, \"path\": %s, \"pathHex\": \"%s\", \"checkFile\": %s, \"key\": %d}",
           i == 0 ? "" : ", ", static_cast<int>(e.disk), Json(e.path).c_str(),
           Hex(e.path).c_str(),
           numbered ? Json(InstallerConfig.DiskCheckFiles[e.disk]).c_str() : "null",
           static_cast<int>(e.key));
  }
  printf("], \"problems\": [");
  for (size_t i = 0; i < problems.size(); i++) {
    printf("%s%s", i == 0 ? "" : ", ", Json(problems[i].text).c_str());
  }
  printf("]}\n");
}

bool ParseMode(const char* text, int32_t* mode) {
  char* end = nullptr;
  const long long value = strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  *mode = static_cast<int32_t>(value);
  return true;
}

struct SourceArgs {
  const char* source = nullptr;
  const char* setup = nullptr;
  bool json = false;
  bool modeGiven = false;
  int32_t mode = 0;
};

// The arguments plan and check share. Returns -1 to go on, else the exit status.
int ParseSourceArgs(const char* command, const char* help, bool takesMode, int argc, char** argv,
                    SourceArgs* args) {
  bool options = true;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      fputs(help, stdout);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "--json") == 0) {
      args->json = true;
    } else if (options && strcmp(a, "--setup") == 0) {
      if (i + 1 >= argc) return UsageError(command, "--setup needs a SETUP.INI");
      args->setup = argv[++i];
    } else if (options && takesMode && strcmp(a, "--mode") == 0) {
      if (i + 1 >= argc || !ParseMode(argv[i + 1], &args->mode)) {
        return UsageError(command, "--mode needs a number from -2147483648 to 2147483647 (the "
                                   "registry's InstMode)");
      }
      i++;
      args->modeGiven = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError(command, "unknown option '%s'", a);
    } else if (args->source == nullptr) {
      args->source = a;
    } else {
      return UsageError(command, "one SOURCE only ('%s' is a second)", a);
    }
  }
  if (args->source == nullptr) return UsageError(command, "no SOURCE given");
  if (takesMode && !args->modeGiven) return UsageError(command, "--mode N is needed");
  return -1;
}

// On a Windows that is not Japanese the system reads the script and the names otherwise than a
// player's does; said once, before anything is judged.
void WarnOfCodePage() {
  const std::string other = OtherSystemCodePage();
  if (!other.empty()) {
    Fail("warning: this system's code page is %s, not 932: Japanese names and texts are read as "
         "this system reads them, not as a player's Windows does (set the system locale to "
         "Japanese)", other.c_str());
  }
}

bool OpenForDryRun(const char* path, LoadedPackage* package, SourceKind* kind) {
  WarnOfCodePage();
  PackOptions pack;
  pack.store = true;
  pack.storedDirectory = true;
  return OpenUpdateSource(path, pack, package, kind);
}

// A function, not an expression, so that a 32-bit build does not warn that it cannot fail.
bool FitsFile(uint64_t size) { return size <= 0xFFFFFFFFull; }

// The stub `xra updater` takes without --stub.
std::string DefaultStub() {
  const std::string program = ProgramPath();
  if (!program.empty()) {
    std::string beside = program.substr(0, PlatFolderLength(program.c_str())) + "xra-stub.exe";
    if (PlatGetFileAttributes(beside.c_str()) != PlatAttrInvalid) return beside;
  }
  return XRA_DEFAULT_STUB;
}

}  // namespace

int CommandPlan(int argc, char** argv) {
  SourceArgs args;
  const int parsed = ParseSourceArgs("plan", kPlanHelp, true, argc, argv, &args);
  if (parsed >= 0) return parsed;
  LoadedPackage package;
  SourceKind kind;
  if (!OpenForDryRun(args.source, &package, &kind)) return kExitData;
  DryRun run(args.source, package, kind != SourceKind::Folder);
  if (!run.Open(args.setup)) return kExitData;
  if (!run.hasScript()) {
    Fail("%s: the package has no member UPDATE.INI that can be expanded, so there is no plan "
         "('xra check' says why)", args.source);
    return kExitData;
  }
  // The errors only: what makes this run fail, not what only may.
  std::vector<Finding> problems;
  for (const Finding& f : run.ModeProblems(args.mode)) {
    if (f.error) problems.push_back(f);
  }
  run.BuildPlan(args.mode);
  if (args.json) {
    PrintPlanJson(run, args.mode, problems);
  } else {
    PrintPlanText(run, args.mode, problems);
  }
  return kExitOk;
}

int CommandCheck(int argc, char** argv) {
  SourceArgs args;
  const int parsed = ParseSourceArgs("check", kCheckHelp, false, argc, argv, &args);
  if (parsed >= 0) return parsed;
  LoadedPackage package;
  SourceKind kind;
  if (!OpenForDryRun(args.source, &package, &kind)) return kExitData;
  DryRun run(args.source, package, kind != SourceKind::Folder);
  if (!run.Open(args.setup)) return kExitData;
  const std::vector<Finding> findings = run.Check();
  const size_t errors = Errors(findings);
  if (args.json) {
    printf("{\"errors\": ");
    PrintJsonTexts(findings, true);
    printf(", \"warnings\": ");
    PrintJsonTexts(findings, false);
    printf(", \"setup\": ");
    PrintSetupJson(run.setup());
    printf("}\n");
  } else {
    PrintFindings(stdout, findings);
    if (run.setup().given) {
      printf("SETUP.INI: %s\n", run.setup().result ? "loads as the updater loads it" : "refused");
    }
    printf("%zu error%s, %zu warning%s\n", errors, errors == 1 ? "" : "s",
           findings.size() - errors, findings.size() - errors == 1 ? "" : "s");
  }
  return errors == 0 ? kExitOk : kExitData;
}

int CommandUpdater(int argc, char** argv) {
  const char* folder = nullptr;
  const char* output = nullptr;
  const char* stubPath = nullptr;
  const char* setup = nullptr;
  int level = EncodeMax;
  uint32_t jobs = DefaultJobs();
  bool force = false, options = true;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    int taken = -1;
    if (options && IsHelp(a)) {
      fputs(kUpdaterHelp, stdout);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && (taken = TakeJobsOption("updater", argc, argv, &i, &jobs)) >= 0) {
      if (taken != 0) return taken;
    } else if (options && strcmp(a, "-o") == 0) {
      if (i + 1 >= argc) return UsageError("updater", "-o needs the updater to write");
      output = argv[++i];
    } else if (options && strcmp(a, "--stub") == 0) {
      if (i + 1 >= argc) return UsageError("updater", "--stub needs an executable");
      stubPath = argv[++i];
    } else if (options && strcmp(a, "--setup") == 0) {
      if (i + 1 >= argc) return UsageError("updater", "--setup needs a SETUP.INI");
      setup = argv[++i];
    } else if (options && strcmp(a, "--level") == 0) {
      if (i + 1 >= argc) return UsageError("updater", "--level needs fast, default or max");
      if (!ParseLevel(argv[++i], &level)) {
        return UsageError("updater", "unknown level '%s': use fast, default or max", argv[i]);
      }
    } else if (options && strcmp(a, "--force") == 0) {
      force = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("updater", "unknown option '%s'", a);
    } else if (folder == nullptr) {
      folder = a;
    } else {
      return UsageError("updater", "one DIR only ('%s' is a second)", a);
    }
  }
  if (folder == nullptr) return UsageError("updater", "no DIR given");
  if (output == nullptr) return UsageError("updater", "no -o OUT.exe given");
  if (!IsFolder(folder)) {
    Fail("%s: not a folder; give the update folder (its UPDATE.INI and the files it writes)",
         folder);
    return kExitData;
  }
  // An updater written into the update folder would be packed by the next run, as a member.
  const std::string outputFolder =
      std::string(output).substr(0, PlatFolderLength(output));
  if (PlatSameFile(outputFolder.empty() ? "." : outputFolder.c_str(), folder)) {
    Fail("%s: the updater would be written into the update folder %s, whose every file is "
         "packed; write it elsewhere", output, folder);
    return kExitUsage;
  }
  WarnOfCodePage();
  const std::string stub = stubPath != nullptr ? stubPath : DefaultStub();
  if (PlatSameFile(stub.c_str(), output)) {
    Fail("%s: refusing to write the updater over its own stub", output);
    return kExitData;
  }
  std::vector<uint8_t> stubBytes;
  uint32_t error = 0;
  if (!ReadFileBytes(stub, &stubBytes, &error)) {
    Fail("%s: cannot read the stub: %s%s", stub.c_str(), Reason(error).c_str(),
         stubPath == nullptr ? " (build the win32 preset, or give --stub)" : "");
    return kExitData;
  }

  std::vector<std::string> files;
  if (!UpdateFolderFiles(folder, &files)) return kExitData;
  PackOptions pack;
  pack.level = level;
  pack.jobs = jobs;
  LoadedPackage package;
  uint64_t inputBytes = 0;
  if (!PackFiles(files, pack, output, &package.image, &inputBytes)) return kExitData;
  const std::vector<uint8_t> image = package.image;
  if (!LoadPackageBytes(folder, &package)) return kExitData;

  std::vector<Finding> findings;
  {
    DryRun run(folder, package, false);
    if (!run.Open(setup)) return kExitData;
    findings = run.Check();
  }
  PrintFindings(stderr, findings);
  const size_t errors = Errors(findings);
  if (errors != 0 && !force) {
    // Fail checks its format as the Windows C library's printf, which knows no %zu.
    Fail("%s: not written: the check found %u error%s (--force writes it anyway)", output,
         static_cast<unsigned>(errors), errors == 1 ? "" : "s");
    return kExitData;
  }

  std::vector<uint8_t> updater;
  std::string why;
  if (!ReplacePeResource(stubBytes, "UPDATE", 102, kPackageResourceLanguage, image.data(),
                         image.size(), &updater, &why)) {
    Fail("%s: cannot write the package into this stub: %s", stub.c_str(), why.c_str());
    return kExitData;
  }
  // What was written is read back by the file's structure before it is put in place.
  std::vector<uint8_t> back;
  if (!ReadPeResource(updater, "UPDATE", 102, kPackageResourceLanguage, &back, &why) ||
      back != image) {
    Fail("%s: the written updater does not give back its package (%s)", output,
         why.empty() ? "different bytes" : why.c_str());
    return kExitData;
  }
  if (!FitsFile(updater.size())) {
    Fail("%s: the updater would be 4 GiB or larger", output);
    return kExitData;
  }
  if (!WriteWholeFileReason(output, updater.data(), static_cast<uint32_t>(updater.size()), nullptr,
                            &error)) {
    Fail("%s: cannot write the file: %s", output, Reason(error).c_str());
    return kExitData;
  }
  printf("%s: %zu bytes, from %s with a package of %zu member%s (%" PRIu64 " bytes in %zu)%s\n",
         output, updater.size(), stub.c_str(), files.size(), files.size() == 1 ? "" : "s",
         inputBytes, image.size(), errors != 0 ? ", written with errors (--force)" : "");
  return kExitOk;
}
