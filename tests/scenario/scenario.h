// Scenarios of a whole updater run, kept as data: one text file each under tests/scenarios, read
// by the host integration test (and by any other driver that plays the same runs, such as one on
// the real system).
//
// A scenario gives the machine before the run (drives, discs, files, the registry, the temporary
// folder, other programs' windows, the updater's package), what the user does (clicks, commands,
// box answers, a game that quits, discs inserted and ejected, shell copies that fail), and what
// must come of it: the exact transcript of everything shown, the exit code, and every file that
// changed. The format is in tests/scenarios/README.md.
//
// Texts are written in UTF-8 with a brace notation for bytes that have no plain form ({CR},
// {LF}, {TAB}, {SP} for a space where one could be lost, {xNN} for any byte, {{ for a brace);
// the parser turns them into code page 932 bytes, which is what the updater shows and writes.
// Parsing checks everything and never crashes on a malformed file: it returns false with the
// file, line and reason.
#ifndef TESTS_SCENARIO_SCENARIO_H
#define TESTS_SCENARIO_SCENARIO_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Code page 932 and UTF-8, converted by the system's own means (scenario_text_*.cpp).
bool Utf8ToCp932(const std::string& utf8, std::string* cp932);
bool Cp932ToUtf8(const std::string& cp932, std::string* utf8);

// The notation: from it to code page 932 bytes, and from bytes to it. EncodeNotation gives text
// that DecodeNotation turns back into exactly the same bytes.
bool DecodeNotation(const std::string& text, std::string* bytes, std::string* error);
std::string EncodeNotation(const std::string& bytes);

enum class ScenarioDriveType { Fixed, Cdrom, Removable, Remote };

struct ScenarioDrive {
  char letter = 0;
  ScenarioDriveType type = ScenarioDriveType::Fixed;
  uint64_t freeBytes = 1ull << 32;
  std::string disc;  // a CD-ROM drive's disc; empty: no disc in the drive
};

struct ScenarioFile {
  std::string path;  // code page 932: "C:\folder\name", or "DISC:\name" for a file of a disc
  bool directory = false;
  std::string content;
  uint64_t time = 0;  // all three file times
  bool readOnly = false;
  bool locked = false;  // held open by another program: neither readable nor writable
};

struct ScenarioMember {
  std::string name;  // code page 932
  std::string content;
  uint64_t time = 0;
  bool compressed = false;
};

enum class ScenarioPackage { Members, None, Empty, Raw, FailLoad, FailLock };

struct ScenarioValue {
  std::string key;   // path under HKEY_CURRENT_USER
  std::string name;  // empty for a key without values
  uint32_t type = 0;
  std::string data;
};

struct ScenarioWindow {
  std::string name;
  std::string className;
  std::string title;
  // On the real system, the wizard of another copy of the same updater, started first and left
  // waiting on its first page (the stand-in needs only the window).
  bool updater = false;
};

enum class ScenarioStepKind { Click, Command, SetCursor, Answer, Close, Insert, Eject, SetFree };
enum class ScenarioLoop { Top, Box, Copy };

struct ScenarioStep {
  ScenarioStepKind kind = ScenarioStepKind::Click;
  ScenarioLoop loop = ScenarioLoop::Top;
  int64_t value = 0;
  char letter = 0;
  std::string text;  // a window's name, or a disc
};

struct ScenarioShellOutcome {
  int32_t result = 0;
  bool aborted = false;
};

struct ScenarioExpectedFile {
  std::string path;
  enum Kind { File, Directory, Absent } kind = File;
  bool checkContent = false;
  std::string content;
  enum Time { Unchecked, Now, Exactly } writeTime = Unchecked;
  uint64_t writeTicks = 0;
  bool allTimes = false;  // creation and last access equal the write time too
  bool readOnly = false;
};

struct Scenario {
  std::string file;
  std::string title;
  // Why the run cannot be played on the real system (empty when it can): what it needs of the
  // machine only the stand-in can give, such as a shell copy that fails on demand.
  std::string hostOnly;
  ScenarioPackage package = ScenarioPackage::Members;
  std::string rawPackage;
  std::vector<ScenarioMember> members;
  std::vector<ScenarioDrive> drives;
  bool tempSet = false;
  std::string tempPath;
  std::vector<ScenarioValue> registry;
  std::vector<ScenarioFile> files;
  std::vector<ScenarioWindow> windows;
  std::vector<ScenarioStep> steps;
  std::vector<ScenarioShellOutcome> shellOutcomes;
  bool dialogFails = false;
  bool freeSpaceUnknown = false;
  std::vector<std::string> transcript;  // in the notation, "exit N" last
  std::vector<ScenarioExpectedFile> expectedFiles;
};

bool ParseScenario(const std::string& path, Scenario* scenario, std::string* error);

// The package of the scenario's members, as the updater's resource holds it (for `package
// members`, `fail-load` and `fail-lock`); `hex` gives its bytes, `empty` nothing.
std::vector<uint8_t> ScenarioPackageImage(const Scenario& scenario);

// What a person at the real screen sees of a transcript: the transcript cut to what another
// program can observe of the updater's windows at the moments it can act.
//
// The wizard's title, text and button states are shown as they stand each time the player can
// act (before each step of the wizard's loop, and when a box opens), and only where they differ
// from what was shown last; so a text cleared and set again in one handler reads as its last
// value, and changes just before the dialog ends are never seen. Within such a set the lines come
// in one order: title, text, labels by id, enable states by id. A label is shown only when the
// updater sets it. Focus, cursor and shell copy lines are left out, since no other program can
// watch those calls; so is the dialog's result, which DialogBox returns inside the process.
// Boxes, answers, steps, refusals, shown and foreground windows and the exit code are kept.
std::vector<std::string> ObservableTranscript(const std::vector<std::string>& lines);

// The wizard as seen at one moment, texts in the notation; `has` is false for what has never been
// seen or set. AppendDialogChanges appends the lines for what differs from `shown`, in the order
// above, and makes `shown` the state now. A real-system driver fills `now` from the window.
struct ObservedDialog {
  bool hasTitle = false, hasText = false;
  std::string title, text;
  std::map<int, std::string> items;  // labels, by control id
  std::map<int, bool> enabled;       // by control id
};
void AppendDialogChanges(const ObservedDialog& now, ObservedDialog* shown,
                         std::vector<std::string>* out);

// Files and folders as a run may change them, by path.
struct ScenarioNode {
  bool directory = false;
  std::string content;
  uint64_t creation = 0, access = 0, write = 0;
  bool readOnly = false;
};
typedef std::map<std::string, ScenarioNode> ScenarioTree;

// Compares the machine after a run with what the scenario expects, and with how it was before for
// everything it does not name. `native` gives the key of a scenario path in the trees (empty when
// it is on no drive or disc), `shown` a key as a message shows it, `separator` the trees' folder
// separator. [start, end] are the run's times. Returns one line per difference.
std::vector<std::string> CompareScenarioFiles(
    const Scenario& scenario, const std::function<std::string(const std::string&)>& native,
    const std::function<std::string(const std::string&)>& shown, char separator,
    const ScenarioTree& before, const ScenarioTree& after, uint64_t start, uint64_t end);

// Windows file times for "YYYY-MM-DDTHH:MM:SSZ".
bool ParseScenarioTime(const std::string& text, uint64_t* ticks);

#endif
