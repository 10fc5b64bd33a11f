// The author's commands run as a program: `xra check` on a table of update folders and SETUP.INI
// files, `xra plan` per mode, and `xra updater` from folder to finished executable.
//
// Scripts are written here as plain literals, so they are code page 932 bytes as the updater
// reads them; the tool prints UTF-8 (LC_ALL=C.UTF-8), and what is compared of it is ASCII or
// written with u8 literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cli_runner.h"
#include "tests/executable/pe_reader.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// This is the [SETUP] head put before most case scripts. The missing_mandatory_keys row shows that
// start-up stops without GameClass, and that GameDir is reported as missing too.
const char kSetupHead[] =
    "[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Game\r\nGameClass=GameWnd\r\n"
    "GameDir=Game\r\n";

// A file of an update folder. `content` is written as raw bytes and may be empty.
struct File {
  const char* name;
  std::string content;
};

// An update folder: UPDATE.INI with [SETUP] and the given rest, and the given files.
class UpdateFolder {
 public:
  // UPDATE.INI is written first and the files after it, so a File named UPDATE.INI would replace
  // the script. With `head` false, the script must bring its own [SETUP] section.
  UpdateFolder(const std::string& script, const std::vector<File>& files, bool head = true) {
    WriteFileOrDie(dir_.File("UPDATE.INI"), Bytes((head ? kSetupHead : "") + script));
    for (const File& f : files) WriteFileOrDie(dir_.File(f.name), Bytes(f.content));
  }
  // The folder's path, given as the operand of the xra commands.
  std::string path() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return dir_.File(name); }

 private:
  // The folder is removed, with everything written into it, when the UpdateFolder is destroyed.
  ScratchDir dir_;
};

// A SETUP.INI that loads. It names only DiskCheckFile1, so the copy_entries row reports a copy for
// disc 3 as lacking DiskCheckFile3.
const char kSetupIni[] =
    "[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Game\r\nGameDir=Game\r\n"
    "GameExe=GAME.EXE\r\nUninstExe=UNINST.EXE\r\nSetupBmp=SETUP.BMP\r\nInstallSelects=0\r\n"
    "Shortcuts=0\r\nDiskCheckFile1=DISC1.TAG\r\n";

// One run of `xra check`. `status` is the expected exit status: 0 where only warnings appear, 1
// where the check finds an error or refuses SETUP.INI. `setupIni` is written to a separate folder
// and passed with --setup. Each entry of `plans` runs `xra plan --json` in that mode and compares
// its CompactPlan.
struct CheckCase {
  const char* name;
  std::string script;  // after the [SETUP] head
  std::vector<File> files;
  std::string setupIni;  // empty: no --setup
  int status;
  std::vector<std::string> lines;  // each must appear in the output, as one line's start
  bool head = true;
  // The plan of an installation mode, in the order the run takes it: "Kind:path" for each update
  // entry, then "|", then "disk:path" for each copy entry.
  std::vector<std::pair<int, std::string>> plans = {};
};

// The entries of `xra plan --json` in the form of CheckCase::plans (ASCII paths).
std::string CompactPlan(const std::string& json) {
  // Turns each doubled backslash of the JSON into one. After the erase, the kept backslash sits at
  // `at`, so the search resumes at at + 1, and four backslashes become two rather than one.
  const auto unescape = [](std::string text) {
    for (size_t at = text.find("\\\\"); at != std::string::npos; at = text.find("\\\\", at + 1)) {
      text.erase(at, 1);
    }
    return text;
  };
  std::string out;
  // Matches each update entry's kind and path, with the path allowing escaped characters. The
  // entry's other fields come after the path in the output and are not matched.
  const std::regex update("\"kind\": \"(\\w+)\", \"path\": \"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), update);
       it != std::sregex_iterator(); ++it) {
    // Each update is followed by a space, so "Plain:GAME.ARC" and a copy "1:movie" give
    // "Plain:GAME.ARC | 1:movie". With no updates the result starts with "|"; with no copies it
    // ends with it.
    out += (*it)[1].str() + ":" + unescape((*it)[2].str()) + " ";
  }
  out += "|";
  // The disk may be negative, as it is for a copy the plan refuses.
  const std::regex copy("\"disk\": (-?\\d+), \"path\": \"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), copy);
       it != std::sregex_iterator(); ++it) {
    out += " " + (*it)[1].str() + ":" + unescape((*it)[2].str());
  }
  return out;
}

// Expected lines are matched as line beginnings, so a long message may be given by its start
// alone. In key_numbers, the updates end at the absent UpdateFile01, the copies end at CopyFile02,
// and UpdateFile16 lies beyond the sixteen keys that are read; the mode-4 plan still holds the
// entries that were read. In copy_entries, mode 0 takes "movie" as disk 0, and mode 17 also gets
// "A,1:y", because 'A' reads as mode 17.
const CheckCase kCheckCases[] = {
    {"clean",
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\nUpdateFile01=1,u,SCENARIO.DAT\r\nCopyFile00=1:movie\r\n",
     {{"GAME.ARC", "a"}, {"SCENARIO.DAT", "b"}},
     kSetupIni,
     0,
     {"SETUP.INI: loads as the updater loads it", "0 errors, 0 warnings"},
     true,
     {{0, "Plain:GAME.ARC | 1:movie"}, {1, "Plain:GAME.ARC Newer:SCENARIO.DAT | 1:movie"}}},
    {"missing_mandatory_keys",
     "[SETUP]\r\nCompanyName=A\r\nGameTitle=T\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: UPDATE.INI: the updater stops with \"SETUP : GameClass ",
      "error: UPDATE.INI: [SETUP] GameDir is missing too (start-up stops at the first)"},
     false},
    // Saved in UTF-8: read without a word by the updater, and shown garbled; with a byte order
    // mark the first line is no longer the section's.
    {"script_in_utf8",
     u8"[SETUP]\r\nCompanyName=A\r\nGameTitle=ゲーム\r\nGameClass=W\r\nGameDir=D\r\n"
     u8"[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     0,
     {"warning: UPDATE.INI looks like UTF-8"},
     false},
    {"script_with_byte_order_mark",
     "\xEF\xBB\xBF[SETUP]\r\nCompanyName=A\r\nGameTitle=T\r\nGameClass=W\r\nGameDir=D\r\n"
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: UPDATE.INI begins with a UTF-8 byte order mark", "1 error, 0 warnings"},
     false},
    // Another encoding is not judged further: Windows' reader and this one would read it apart.
    {"script_in_utf16",
     std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12),
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: UPDATE.INI is UTF-16 text; save it as code page 932", "1 error, 0 warnings"},
     false},
    {"setup_in_utf16",
     "[UPDATE]\r\nCopyFile00=3:x\r\n",
     {},
     std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12),
     1,
     {"error: SETUP.INI is UTF-16 text; save it as code page 932", "1 error, 0 warnings"}},
    {"numbers_read_otherwise",
     "UpdateMessage=a\\\\nb\r\n[UPDATE]\r\nRequiredDiskSpace=0x100\r\nOverwriteOnly=99999999999\r\n"
     "UpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     0,
     {"warning: [SETUP] UpdateMessage: '\\\\' at byte 1: the first backslash is shown as it stands",
      "warning: [UPDATE] RequiredDiskSpace=0x100: only its leading number is read, 0",
      "warning: [UPDATE] OverwriteOnly=99999999999 is out of range and read as 2147483647",
      "0 errors, 3 warnings"}},
    {"key_numbers",
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\nUpdateFile02=GAME.ARC\r\nUpdateFile16=GAME.ARC\r\n"
     "CopyFile00=1:a\r\nCopyFile01=1:b\r\nCopyFile05=1:c\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: UpdateFile02 is never read: the list ends at UpdateFile01, which is absent or empty",
      "error: UpdateFile16 is never read: only UpdateFile00 to UpdateFile15 are",
      "error: CopyFile05 is never read: the list ends at CopyFile02",
      "3 errors, 0 warnings"},
     true,
     {{4, "Plain:GAME.ARC | 1:a 1:b"}}},
    {"members",
     "[UPDATE]\r\nUpdateFile00=sub\\NOPE.DAT\r\nUpdateFile01=d,\r\nUpdateFile02=2,d,SAVE.DAT\r\n",
     {{"EXTRA.BIN", "x"}},
     "",
     1,
     {"error: UpdateFile00: the package has no member 'NOPE.DAT': the run stops with",
      "error: UpdateFile01: no member name",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "error: UpdateFile02: the package has no member 'SAVE.DAT', so wherever the data file "
      "is not there yet the entry fails",
      "warning: UpdateFile00: the path 'sub\\NOPE.DAT' needs the folder 'sub' in every "
      "installation; the updater creates none there",
      "warning: member 'EXTRA.BIN' is written by no UpdateFile entry"}},
    {"paths_that_leave_the_folder",
     "[UPDATE]\r\nUpdateFile00=..\\GAME.ARC\r\nUpdateFile01=u,C:\\GAME.ARC\r\n"
     "UpdateFile02=1,u,GAME.ARC,OTHER.ARC\r\nCopyFile00=1:..\\x\r\n",
     {{"GAME.ARC", "a"}},
     kSetupIni,
     0,
     {"warning: UpdateFile00: the path '..\\GAME.ARC' climbs out of the installation folder",
      "warning: UpdateFile01=u,C:\\GAME.ARC: a field whose second character is a colon loses",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "warning: UpdateFile02=1,u,GAME.ARC,OTHER.ARC: the entry takes a mode, a kind, a path; "
      "the rest of the value is never read",
      "warning: CopyFile00: the path '..\\x' climbs out of the installation folder",
      "0 errors, 4 warnings"}},
    // How Windows takes the joined path: both separators, "..", names it cannot write, and the
    // joiner that looks at DataFolder's last byte alone (表 is 0x95 0x5C).
    {"windows_paths",
     "DataFolder=data\\\r\n[UPDATE]\r\nUpdateFile00=\\GAME.ARC\r\nUpdateFile01=a/..\\b\\..\\GAME.ARC\r\n"
     "UpdateFile02=1,GAME.ARC,OTHER.ARC\r\nUpdateFile03=sub:x\\GAME.ARC\r\n"
     "UpdateFile04=old.\\GAME.ARC\r\nUpdateFile05=..\\GAME.ARC\r\n"
     "CopyFile00=1: movie\r\nCopyFile01=1:a|b\r\nCopyFile02=1:movie\\*.avi\r\n"
     "CopyFile03=1:readme.txt.\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"warning: UpdateFile02=1,GAME.ARC,OTHER.ARC: the entry takes a mode, a path; the rest",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "error: UpdateFile03: the path 'sub:x\\GAME.ARC': 'sub:x': the name holds a colon; "
      "Windows cannot write it",
      "error: UpdateFile04: the path 'old.\\GAME.ARC': 'old.': a folder name ending in a dot or a "
      "space is not reliably found by Windows",
      "warning: CopyFile03: the path 'readme.txt.': 'readme.txt.': Windows drops a name's trailing",
      "warning: CopyFile00: the path ' movie' begins with a space",
      "error: CopyFile01: the path 'a|b': 'a|b': the name holds a character Windows does not",
      "warning: CopyFile02: the path 'movie\\*.avi' holds a wildcard",
      "3 errors, 4 warnings"},
     true,
     {{1, "Plain:\\GAME.ARC Plain:a/..\\b\\..\\GAME.ARC Plain:GAME.ARC Plain:sub:x\\GAME.ARC "
          "Plain:old.\\GAME.ARC Plain:..\\GAME.ARC | 1: movie 1:a|b 1:movie\\*.avi 1:readme.txt."}}},
    // The joiner looks at DataFolder's last byte alone: 表 (0x95 0x5C) glues every path that does
    // not begin with a separator; a trailing dot in a folder Windows may not find.
    {"data_folder_glue",
     "DataFolder=\x95\x5C\r\n[UPDATE]\r\nUpdateFile00=\\GAME.ARC\r\nUpdateFile01=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {u8"error: UpdateFile01: DataFolder=表 ends in a character whose second byte is a backslash, "
      u8"so the updater joins the path to it without a separator (表GAME.ARC)",
      "1 error, 0 warnings"}},
    {"data_folder_dot",
     "DataFolder=data..\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: [SETUP] DataFolder=data..: 'data..': a folder name ending in a dot or a space",
      "1 error, 0 warnings"}},
    // OverwriteOnly: a Data entry never writes; a missing folder is skipped, not a failure.
    {"overwrite_only",
     "[UPDATE]\r\nOverwriteOnly=1\r\nUpdateFile00=d,GAME.ARC\r\nUpdateFile01=sub\\GAME.ARC\r\n"
     "UpdateFile02=u,UPDATE.INI\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: UpdateFile00: a Data entry under OverwriteOnly never writes its member 'GAME.ARC'",
      "error: UpdateFile02: the member 'UPDATE.INI' is the update script itself",
      "2 errors, 0 warnings"},
     true,
     {{0, "Data:GAME.ARC Plain:sub\\GAME.ARC Newer:UPDATE.INI |"}}},
    {"copy_entries",
     "[UPDATE]\r\nCopyFile00=movie\r\nCopyFile01=Z:x\r\nCopyFile02=A,1:y\r\nCopyFile03=1:\r\n"
     "CopyFile04=3:z\r\n",
     {},
     kSetupIni,
     1,
     {"error: CopyFile00: no disc number, and no entry before it in mode 0 has found a disc",
      "error: CopyFile01: the disk 'Z' is no disc number 1 to 9",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "warning: CopyFile02=A,1:y: the mode 'A' is no digit; the entry applies only where "
      "InstMode is 17",
      "warning: CopyFile03: an empty path copies the whole disc",
      "error: CopyFile04: SETUP.INI has no DiskCheckFile3"},
     true,
     // 'A' is mode 17; 'Z' is disk 42, kept in the plan and refused when run.
     {{0, "| 0:movie 42:x 1: 3:z"}, {17, "| 0:movie 42:x 1:y 1: 3:z"}}},
    {"keys_never_read",
     "DataFolders=x\r\nRequiredDiskSpace=5\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n"
     "updatefile00=OTHER.ARC\r\nUpdateFile1=GAME.ARC\r\nCopyFile100=1:x\r\nDataFolder=y\r\n"
     ";UpdateFile02=z\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"warning: [SETUP] DataFolders is not a key the updater reads",
      "error: [SETUP] RequiredDiskSpace is never read: it belongs in [UPDATE]",
      "warning: [UPDATE] updatefile00 repeats UpdateFile00; the updater reads only the first",
      "error: [UPDATE] UpdateFile1 is never read: entry keys are the prefix and two digits",
      "error: [UPDATE] CopyFile100 is never read: entry keys are the prefix and two digits",
      "error: [UPDATE] DataFolder is never read: it belongs in [SETUP]",
      "4 errors, 2 warnings"}},
    // What the reader passes over whole: lines before the first header, a repeated section, a
    // section of another name; and a key also written in its own section changes nothing.
    {"sections_passed_over",
     "DataFolder=x\r\n[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Game\r\nGameClass=GameWnd\r\n"
     "GameDir=Game\r\nUpdaterVersion=1.0\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\nUpdaterVersion=1.0\r\n"
     "[setup]\r\nDataFolder=data\r\n[Updates]\r\nUpdateFile01=GAME.ARC\r\n[Other]\r\nbar=1\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"error: before the first section header, DataFolder (line 1) is never read",
      "warning: [UPDATE] UpdaterVersion is never read: it belongs in [SETUP], which has it too",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message on two lines
      "error: line 11: [setup] repeats the section of line 2, and only the first is read, so "
      "DataFolder (line 12) is never read",
      "error: line 13: [Updates] is no section the updater reads, so UpdateFile01 (line 14) is "
      "never read",
      "warning: line 15: [Other] is no section the updater reads, so its keys are never read",
      "3 errors, 2 warnings"},
     false},
    {"no_entry_keys",
     "[UPDATE]\r\nRequiredDiskSpace=lots\r\n",
     {},
     "",
     1,
     {"error: [UPDATE] has neither UpdateFile00 nor CopyFile00: the run stops with \"No "
      "'UpdateFileXX' and 'CopyFileXX'\"",
      "warning: [UPDATE] RequiredDiskSpace=lots is no number; the updater reads it as 0"}},
    {"bounds",
     "DataFolder=" + std::string(200, 'd') + "\r\n[UPDATE]\r\nUpdateFile00=" +
         std::string(40, 'p') + "\\GAME.ARC\r\nUpdateFile01=" + std::string(60, 'p') +
         "\\GAME.ARC\r\nCopyFile00=1:" + std::string(256, 'c') + "\r\nGameTitle=x\r\n",
     {{"GAME.ARC", "a"}},
     "",
     1,
     {"warning: UpdateFile00: DataFolder and the path '" + std::string(40, 'p') +
          "\\GAME.ARC' leave room for an installation folder of at most 8 bytes",
      "error: UpdateFile01: DataFolder and the path '" + std::string(60, 'p') +
          "\\GAME.ARC' are too long for any installation folder",
      "error: CopyFile00: the path '" + std::string(256, 'c') +
          "' is too long to be joined to a drive"}},
    {"setup_fields_and_message",
     "UpdaterTitle=" + std::string(300, 't') + "\r\nDataFolder=a/b\\\r\n"
     "UpdateMessage=one\\ntwo\\tthree\\\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "",
     0,
     {"warning: [SETUP] UpdaterTitle is 300 bytes long; the updater reads only the first 259",
      "warning: [SETUP] UpdateMessage: '\\t' at byte 8 is shown as it stands",
      "warning: [SETUP] UpdateMessage: '\\' at byte 15 is shown as it stands",
      "warning: [SETUP] DataFolder=a/b\\ has more than one level",
      "0 errors, 4 warnings"}},
    {"setup_silent_failure",
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Game\r\nGameDir=Game\r\n",
     1,
     {"error: SETUP.INI: the key GameExe is missing, and the updater ends without any message",
      "SETUP.INI: refused"}},
    // Registry names match without regard to case; another name is another key.
    {"setup_names_the_installation_otherwise",
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "[SETUP]\r\nCompanyName=STARHILL SOFT\r\nGameTitle=Game\r\nGameDir=Other\r\nGameExe=G.EXE\r\n"
     "UninstExe=U.EXE\r\nSetupBmp=S.BMP\r\nInstallSelects=0\r\nShortcuts=0\r\n",
     1,
     {"error: [SETUP] GameDir=Game differs from SETUP.INI's 'Other': the updater looks for the "
      "installation's registry key under the script's names",
      "1 error, 0 warnings"}},
    {"setup_box_and_other_company",
     "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
     {{"GAME.ARC", "a"}},
     "[SETUP]\r\nCompanyName=Other\r\nGameTitle=Game\r\nGameDir=Game\r\nGameExe=G.EXE\r\n"
     "UninstExe=U.EXE\r\nSetupBmp=S.BMP\r\nInstallSelects=4\r\n",
     1,
     {"error: SETUP.INI: the updater stops with \"SETUP.INI : InstallSelect "}},
};

// Lets googletest name a failing row by `name` instead of printing the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class XraCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(XraCheck, FindsWhatWouldGoWrong) {
  const CheckCase& c = GetParam();
  UpdateFolder folder(c.script, c.files, c.head);
  std::string args = "check " + Quote(folder.path());
  // SETUP.INI goes in its own scratch folder. In the update folder it would be one more file taken
  // as a member, like EXTRA.BIN in the members row.
  ScratchDir setupDir;
  if (!c.setupIni.empty()) {
    WriteFileOrDie(setupDir.File("SETUP.INI"), Bytes(c.setupIni));
    args += " --setup " + Quote(setupDir.File("SETUP.INI"));
  }
  const XraRun run = Xra(args);
  EXPECT_EQ(run.status, c.status) << run.out;
  for (const std::string& line : c.lines) {
    // A line counts only when it follows a newline or opens the output, so the same text in the
    // middle of another line does not satisfy it.
    EXPECT_TRUE(run.out.find("\n" + line) != std::string::npos || run.out.rfind(line, 0) == 0)
        << "no line starting '" << line << "' in:\n"
        << run.out;
  }
  for (const auto& plan : c.plans) {
    // The plan run takes the same --setup argument as the check, if there is one. That is the tail
    // of `args` from " --setup", or an empty tail, since substr at args.size() is empty.
    const XraRun planned =
        Xra("plan " + Quote(folder.path()) + " --json --mode " + std::to_string(plan.first) +
            args.substr(args.find(" --setup") == std::string::npos ? args.size()
                                                                    : args.find(" --setup")));
    EXPECT_EQ(planned.status, 0) << planned.out;
    EXPECT_EQ(CompactPlan(planned.out), plan.second) << "mode " << plan.first << "\n" << planned.out;
  }
}

// Each row becomes a test named after `name`, so names hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, XraCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// Shortcuts=11 stops the SETUP.INI load. The JSON `setup` object must carry result 0, one box with
// its caption and its text in hex, no missing key, and ten empty disc check names, even though
// DiskCheckFile0 is given.
TEST(XraCheck, JsonNamesTheSetupResultAndItsBoxes) {
  UpdateFolder folder("[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n", {{"GAME.ARC", "a"}});
  ScratchDir setupDir;
  WriteFileOrDie(setupDir.File("SETUP.INI"),
                 Bytes("[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Game\r\nGameDir=Game\r\n"
                       "GameExe=G.EXE\r\nUninstExe=U.EXE\r\nSetupBmp=S.BMP\r\nInstallSelects=0\r\n"
                       "Shortcuts=11\r\nDiskCheckFile0=\x95\x5C.TAG\r\n"));
  const XraRun run = Xra("check " + Quote(folder.path()) + " --json --setup " +
                         Quote(setupDir.File("SETUP.INI")));
  EXPECT_EQ(run.status, 1) << run.out;
  // "SETUP.INI : Shortcuts オーバー", captioned INSTCMMN; the load stopped before the check files.
  EXPECT_NE(run.out.find(u8"\"setup\": {\"result\": 0, \"boxes\": [{\"caption\": \"INSTCMMN\", "
                         u8"\"textHex\": \"53455455502e494e49203a2053686f727463757473208349815b836f815b\"}], "
                         u8"\"missingKey\": null, \"diskCheckFiles\": [\"\", \"\", \"\", \"\", \"\", "
                         u8"\"\", \"\", \"\", \"\", \"\"]}"),
            std::string::npos)
      << run.out;
  // The JSON report opens with the errors array, and its first entry is the SETUP.INI stop.
  EXPECT_EQ(run.out.rfind("{\"errors\": [\"SETUP.INI: the updater stops with", 0), 0u) << run.out;
}

// A package or an updater is checked member by member, as the updater would expand each.
TEST(XraCheck, FindsADamagedMemberOfAPackage) {
  ScratchDir dir;
  // The file is named UPDATE.XRA, which the last expectation of this test finds in the updater's
  // stop message.
  const std::string package = dir.File("UPDATE.XRA");
  // GAME.ARC claims 100 bytes that its stream (a bare end marker's worth of garbage) never gives.
  WriteFileOrDie(package,
                 StoredPackage({StoredMember("UPDATE.INI",
                                             Bytes(std::string(kSetupHead) +
                                                   "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n")),
                                CompressedMember("GAME.ARC", 100, {0xFF, 0xFF, 0xFF, 0xFF})}));
  // `check` is given a package file here rather than a folder.
  const XraRun run = Xra("check " + Quote(package));
  EXPECT_EQ(run.status, 1) << run.out;
  // The damage report must be the very first line of the output.
  EXPECT_EQ(run.out.rfind("error: member 'GAME.ARC' is damaged (", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("): the updater cannot write it\n"), std::string::npos) << run.out;

  // A damaged script is one start-up cannot unpack: reported as such, in the JSON too.
  WriteFileOrDie(package, StoredPackage({CompressedMember("UPDATE.INI", 100, {0xFF, 0xFF})}));
  const XraRun script = Xra("check " + Quote(package) + " --json");
  EXPECT_EQ(script.status, 1) << script.out;
  EXPECT_NE(script.out.find("\"the member UPDATE.INI is damaged ("), std::string::npos)
      << script.out;
  // Inside the JSON string, the quotes of the updater's message appear escaped as \".
  EXPECT_NE(script.out.find("): the updater stops with \\\"UPDATE.INI not found at UPDATE.XRA\\\"\""),
            std::string::npos)
      << script.out;
}

// ---- plan -----------------------------------------------------------------------------------------

const char kPlanScript[] =
    "UpdaterVersion=1.01\r\nDataFolder=data\r\nUpdateMessage=A\\nB\r\n[UPDATE]\r\n"
    "RequiredDiskSpace=-1\r\nOverwriteOnly=1\r\n"
    "UpdateFile00=GAME.ARC\r\nUpdateFile01=2,u,bgm\\\x95\x5C.OGG\r\nUpdateFile02=d,SAVE.DAT\r\n"
    "CopyFile00=1,2:movie\r\nCopyFile01=manual\\read me.txt\r\n";

// The mode-1 JSON is compared whole. RequiredDiskSpace=-1 appears as 4294967295, which is 2^32 −
// 1. "A\nB" becomes A, carriage return, B. Each destination is DataFolder joined to the path with
// a backslash. `key` is the entry's key number, so SAVE.DAT keeps 2 even though UpdateFile01 is
// left out. The disc-less copy reads as disk 0 and raises no problem, because CopyFile00 before it
// names disc 2.
TEST(XraPlan, GivesTheEntriesOfEachModeInTheirOrder) {
  // The file is named in UTF-8 while the script spells it in code page 932 bytes, yet the plan
  // must show the member as 表.OGG.
  UpdateFolder folder(kPlanScript, {{"GAME.ARC", "a"}, {u8"表.OGG", "b"}, {"SAVE.DAT", "c"}});
  // Mode 1: the mode-2 update is dropped, the mode-1 copy kept; mode 2 the other way round.
  const XraRun one = Xra("plan " + Quote(folder.path()) + " --mode 1 --json");
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(one.out,
            std::string(u8"{\"mode\": 1, \"updateKeysFound\": 1, \"copyKeysFound\": 1, "
                        u8"\"outcome\": \"entries\", \"title\": \"Game アップデータ 1.01\", "
                        u8"\"message\": \"A\\u000dB\", \"requiredDiskSpace\": 4294967295, "
                        u8"\"overwriteOnly\": 1, \"updates\": ["
                        u8"{\"kind\": \"Plain\", \"path\": \"GAME.ARC\", \"pathHex\": "
                        u8"\"47414d452e415243\", \"nameOffset\": 0, \"member\": \"GAME.ARC\", "
                        u8"\"destination\": \"data\\\\GAME.ARC\", \"key\": 0}, "
                        u8"{\"kind\": \"Data\", \"path\": \"SAVE.DAT\", \"pathHex\": "
                        u8"\"534156452e444154\", \"nameOffset\": 0, \"member\": \"SAVE.DAT\", "
                        u8"\"destination\": \"data\\\\SAVE.DAT\", \"key\": 2}], \"copies\": ["
                        u8"{\"disk\": 2, \"path\": \"movie\", \"pathHex\": \"6d6f766965\", "
                        u8"\"checkFile\": null, \"key\": 0}, "
                        u8"{\"disk\": 0, \"path\": \"manual\\\\read me.txt\", \"pathHex\": "
                        u8"\"6d616e75616c5c72656164206d652e747874\", \"checkFile\": null, "
                        u8"\"key\": 1}], \"problems\": [\"UpdateFile02: a Data entry under "
                        u8"OverwriteOnly never writes its member 'SAVE.DAT'\"]}\n"));
  // In mode 2 the mode-2 update is kept and CopyFile00 is dropped, so CopyFile01 has no disc
  // before it.
  const XraRun two = Xra("plan " + Quote(folder.path()) + " --mode 2 --json");
  ASSERT_EQ(two.status, 0) << two.out;
  // 表 is 0x95 0x5C: its second byte is no separator, so the name starts after "bgm\".
  EXPECT_NE(two.out.find(u8"{\"kind\": \"Newer\", \"path\": \"bgm\\\\表.OGG\", \"pathHex\": "
                         u8"\"62676d5c955c2e4f4747\", \"nameOffset\": 4, \"member\": \"表.OGG\""),
            std::string::npos)
      << two.out;
  // Without a disc found before it, the disk-less copy would fail in mode 2.
  EXPECT_NE(two.out.find("\"CopyFile01: no disc number, and no entry before it in mode 2"),
            std::string::npos)
      << two.out;
}

// A mode-3 entry in mode 1 leaves nothing to update, and UpdateFile01 without UpdateFile00 means
// no entry key is found. The status stays 0 because the plan only reports the outcome.
TEST(XraPlan, ShowsTheOutcomeWithoutEntries) {
  struct Case {
    const char* script;
    const char* outcome;
  } const cases[] = {
      {"[UPDATE]\r\nUpdateFile00=3,GAME.ARC\r\n", "nothingToUpdate"},
      {"[UPDATE]\r\nUpdateFile01=GAME.ARC\r\n", "noEntryKeys"},
  };
  for (const Case& c : cases) {
    UpdateFolder folder(c.script, {{"GAME.ARC", "a"}});
    const XraRun run = Xra("plan " + Quote(folder.path()) + " --mode 1 --json");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(std::string("\"outcome\": \"") + c.outcome + "\""), std::string::npos)
        << c.script << run.out;
  }
  // Start-up that stops before the wizard runs no entry, whatever the plan holds.
  UpdateFolder stops("[SETUP]\r\nCompanyName=A\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n",
                     {{"GAME.ARC", "a"}}, false);
  const XraRun stopped = Xra("plan " + Quote(stops.path()) + " --mode 1 --json");
  EXPECT_EQ(stopped.status, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("\"outcome\": \"stopsAtStartup\""), std::string::npos) << stopped.out;

  UpdateFolder folder("[UPDATE]\r\nUpdateFile00=3,GAME.ARC\r\n", {{"GAME.ARC", "a"}});
  // Without --json, the outcome is printed as the message the updater shows.
  const XraRun text = Xra("plan " + Quote(folder.path()) + " --mode 1");
  EXPECT_NE(text.out.find(u8"outcome: アップデートする必要のあるファイルはありません\n"),
            std::string::npos)
      << text.out;
}

// Exit status 2 marks wrong usage: plan without --mode, plan with a mode that is no number, plan
// without a folder, and check with no folder or with two.
TEST(XraPlan, RefusesWrongUsage) {
  UpdateFolder folder("[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n", {{"GAME.ARC", "a"}});
  // The first element is a std::string and the literals are wrapped to match, so the braced list
  // deduces as a single initializer_list<std::string>.
  for (const std::string& args : {"plan " + Quote(folder.path()),
                                  "plan " + Quote(folder.path()) + " --mode x",
                                  std::string("plan --mode 1"), std::string("check"),
                                  std::string("check a b")}) {
    EXPECT_EQ(Xra(args).status, 2) << args;
  }
}

// ---- updater --------------------------------------------------------------------------------------

std::vector<uint8_t> Resource(const std::string& exe) {
  // Reads the executable and pulls out the resource in which it carries its package. EXPECT rather
  // than ASSERT lets it return an empty vector on failure, which then fails the caller's
  // comparison.
  PeImage image;
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_TRUE(ReadPeImage(ReadFileOrDie(exe), &image, &error)) << error;
  EXPECT_TRUE(FindPeResource(image, ResourceName("UPDATE"), ResourceNumber(102), 1041, &data,
                             &error))
      << error;
  return data;
}

// Outputs go to out_, outside every update folder, because an output inside one is refused.
class XraUpdater : public ::testing::Test {
 protected:
  // Runs `xra updater` with the stub named by XRA_WIN32_UPDATE_EXE and checks the exit status. The
  // output path is returned whatever the status was.
  std::string Updater(const UpdateFolder& folder, const std::string& name,
                      const std::string& more = "", int status = 0) {
    std::string out = out_.File(name);
    const XraRun run = Xra("updater " + Quote(folder.path()) + " -o " + Quote(out) + " --stub " +
                           Quote(XRA_WIN32_UPDATE_EXE) + " " + more);
    EXPECT_EQ(run.status, status) << run.out;
    return out;
  }
  ScratchDir out_;
};

TEST_F(XraUpdater, CarriesExactlyThePackageCreateMakes) {
  // Empty members, a 10 MB member, 200 members, a Japanese name.
  std::vector<File> many;
  std::vector<std::string> names;
  many.reserve(200);
  names.reserve(200);
  // The names M1000 to M1199 all have the same length, so their string order is their numeric
  // order.
  for (int i = 0; i < 200; i++) names.push_back("M" + std::to_string(1000 + i) + ".DAT");
  std::string entries = "[UPDATE]\r\n";
  // Each File keeps a pointer into `names`. `names` is complete before this loop and never changes
  // afterwards, so those pointers stay valid for the whole test.
  for (int i = 0; i < 200; i++) many.push_back({names[i].c_str(), std::to_string(i)});
  // Only the first sixteen members get entries, UpdateFile00 to UpdateFile15, which is the most
  // that are read. The "0" pads 0–9 to two digits.
  for (int i = 0; i < 16; i++) {
    entries += "UpdateFile" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=" +
               names[i] + "\r\n";
  }
  // 10 << 20 is 10,485,760 bytes, the 10 MB member, filled below with bytes that vary along its
  // length.
  std::string big(10u << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  const struct {
    const char* name;
    std::string script;
    std::vector<File> files;
  } cases[] = {
      {"empty", "[UPDATE]\r\nUpdateFile00=EMPTY.DAT\r\n", {{"EMPTY.DAT", ""}}},
      {"big", "[UPDATE]\r\nUpdateFile00=BIG.DAT\r\n", {{"BIG.DAT", big}}},
      {"many", entries, many},
      {"japanese", "[UPDATE]\r\nUpdateFile00=\x93\xC7\x82\xF1\x82\xC5\x82\xCB.TXT\r\n",
       {{u8"読んでね.TXT", "yomu"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFolder folder(c.script, c.files);
    // --force: the 200 members are more than sixteen entries can write.
    const std::string exe =
        Updater(folder, std::string(c.name) + ".exe", "--level fast --force -j 1");
    std::vector<std::string> order = {folder.Path("UPDATE.INI")};
    std::vector<std::string> rest;
    // `create` receives UPDATE.INI first and the rest sorted by name. The resource comparison
    // below holds only if `updater` packs the folder in that same order and at the same level.
    for (const File& f : c.files) rest.push_back(f.name);
    std::sort(rest.begin(), rest.end());
    std::string args;
    for (const std::string& r : rest) args += " " + Quote(folder.Path(r));
    const std::string package = out_.File(std::string(c.name) + ".xra");
    ASSERT_EQ(Xra("create " + Quote(package) + " --level fast " +
                  Quote(folder.Path("UPDATE.INI")) + args)
                  .status,
              0);
    EXPECT_TRUE(Resource(exe) == ReadFileOrDie(package)) << c.name;
    // The same stub, files and level: the same bytes, whatever the number of jobs.
    const std::string again =
        Updater(folder, std::string(c.name) + "-again.exe", "--level fast --force --jobs 3");
    EXPECT_TRUE(ReadFileOrDie(exe) == ReadFileOrDie(again));
  }
}

TEST_F(XraUpdater, RefusesWithoutWritingAnything) {
  UpdateFolder broken("[UPDATE]\r\nUpdateFile00=NOPE.DAT\r\n", {});
  const std::string out = out_.File("UPDATE.exe");
  // The old content is checked at the end, to show that no refused run touched the output.
  WriteFileOrDie(out, Bytes("old"));
  // An error of the check, a stub that is no executable, a sub-folder.
  const XraRun checked = Xra("updater " + Quote(broken.path()) + " -o " + Quote(out) +
                             " --stub " + Quote(XRA_WIN32_UPDATE_EXE));
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("error: UpdateFile00: the package has no member 'NOPE.DAT'"),
            std::string::npos)
      << checked.out;
  EXPECT_NE(checked.out.find("not written: the check found 1 error (--force writes it anyway)"),
            std::string::npos)
      << checked.out;

  UpdateFolder good("[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n", {{"GAME.ARC", "a"}});
  // GAME.ARC, given as the stub, is not an executable.
  const XraRun stub = Xra("updater " + Quote(good.path()) + " -o " + Quote(out) + " --stub " +
                          Quote(good.Path("GAME.ARC")));
  EXPECT_EQ(stub.status, 1);
  EXPECT_NE(stub.out.find("cannot write the package into this stub"), std::string::npos)
      << stub.out;

  // A sub-folder is refused. It stays in `good` for the job-count runs below, which still expect
  // status 2, so those usage errors are reported before the folder is looked at.
  fs::create_directory(good.Path("sub"));
  const XraRun sub = Xra("updater " + Quote(good.path()) + " -o " + Quote(out) + " --stub " +
                         Quote(XRA_WIN32_UPDATE_EXE));
  EXPECT_EQ(sub.status, 1);
  EXPECT_NE(sub.out.find("'sub' is a folder"), std::string::npos) << sub.out;

  // An updater written into the update folder would be packed by the next run.
  const XraRun inside = Xra("updater " + Quote(broken.path()) + " -o " +
                            Quote(broken.Path("UPDATE.exe")) + " --stub " +
                            Quote(XRA_WIN32_UPDATE_EXE) + " --force");
  EXPECT_EQ(inside.status, 2);
  EXPECT_NE(inside.out.find("would be written into the update folder"), std::string::npos)
      << inside.out;
  EXPECT_FALSE(fs::exists(broken.Path("UPDATE.exe")));

  // Each of these counts is refused with status 2 and named in the message. Counts of 1 and 3 are
  // accepted elsewhere in this file.
  for (const char* jobs : {"0", "17", "x", "-1"}) {
    const XraRun usage = Xra("updater " + Quote(good.path()) + " -o " + Quote(out) + " --stub " +
                             Quote(XRA_WIN32_UPDATE_EXE) + " -j " + jobs);
    EXPECT_EQ(usage.status, 2) << jobs;
    EXPECT_NE(usage.out.find("bad number of jobs '" + std::string(jobs) + "'"), std::string::npos)
        << usage.out;
  }

  // None of the runs above replaced the old output.
  EXPECT_TRUE(ReadFileOrDie(out) == Bytes("old"));
  // With --force the broken update is written, and says so.
  const XraRun forced = Xra("updater " + Quote(broken.path()) + " -o " + Quote(out) +
                            " --stub " + Quote(XRA_WIN32_UPDATE_EXE) + " --force");
  EXPECT_EQ(forced.status, 0) << forced.out;
  EXPECT_NE(forced.out.find("written with errors (--force)"), std::string::npos) << forced.out;
  // The forced updater still carries a package resource.
  EXPECT_FALSE(Resource(out).empty());
}

// The updater built from kPlanScript must give the same mode-2 plan as its folder, byte for byte.
// Its check must also fail, as the folder's does, on the disc-less copy of mode 2.
TEST_F(XraUpdater, PlanAndCheckReadTheUpdaterItWrote) {
  UpdateFolder folder(kPlanScript, {{"GAME.ARC", "a"}, {u8"表.OGG", "b"}, {"SAVE.DAT", "c"}});
  // --force: in mode 2 the disk-less copy comes first and would fail.
  const std::string exe = Updater(folder, "UPDATE.exe", "--force");
  const XraRun fromFolder = Xra("plan " + Quote(folder.path()) + " --mode 2 --json");
  const XraRun fromExe = Xra("plan " + Quote(exe) + " --mode 2 --json");
  EXPECT_EQ(fromExe.status, 0) << fromExe.out;
  EXPECT_EQ(fromExe.out, fromFolder.out);
  EXPECT_EQ(Xra("check " + Quote(exe)).status, 1) << "the disk-less copy of mode 2";
}

}  // namespace
