// The updater's path joining, update-message conversion and update plan, as tables. They go
// through the platform interface only (the profile reader, files), so the same tables run on the
// host stand-in and on Windows.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/profile.h"
#include "tests/test_support.h"
#include "updater/startup.h"
#include "updater/update_plan.h"

namespace {

// One row of the joining table. `size` is the buffer size handed to AppendPathComponent. `joined`
// is compared over its own length, so it can require the pair of terminators, or require that the
// bytes after the old terminator stayed as they were.
struct JoinCase {
  const char* name;
  std::string path;  // what the buffer holds before; may lack a terminator within `size`
  uint32_t size;
  const char* component;
  int result;
  std::string joined;  // the buffer's first bytes after the call, both zero bytes included
};

// Each row runs in a buffer of `size` bytes followed by 8 guard bytes. Worked row: "C:\Game" is 7
// bytes, the separator and "SETUP.INI" add 10, and the two zero bytes make the expected 19.
TEST(AppendPathComponent, Table) {
  // 247 bytes, plus the separator, "UPDATE.INI" (10 bytes) and two zero bytes, come to exactly
  // 260, the buffer size. The next row adds one 'b' to reach 261, which must be refused with the
  // buffer left as it was.
  const std::string b247(247, 'b');
  const JoinCase cases[] = {
      {"a folder ending in a letter gets one backslash", "C:\\Game", 260, "SETUP.INI", 1,
       std::string("C:\\Game\\SETUP.INI\0\0", 19)},
      {"a backslash at the end is kept as the separator", "C:\\TEMP\\", 260, "UPDATE.INI", 1,
       std::string("C:\\TEMP\\UPDATE.INI\0\0", 20)},
      {"a slash at the end too", "C:/TEMP/", 260, "UPDATE.INI", 1,
       std::string("C:/TEMP/UPDATE.INI\0\0", 20)},
      {"an empty path gives the bare name", "", 260, "UPDATE.INI", 1,
       std::string("UPDATE.INI\0\0", 12)},
      {"an empty component leaves a separator", "C:\\Game", 260, "", 1,
       std::string("C:\\Game\\\0\0", 10)},
      // The last byte alone decides, as the scripts expect: 表 is 0x95 0x5C.
      {"a final second byte 0x5C counts as a separator", "C:\\表", 260, "a", 1,
       std::string("C:\\表a\0\0", 8)},
      {"the result and two zeros exactly fill the buffer", b247, 260, "UPDATE.INI", 1,
       b247 + std::string("\\UPDATE.INI\0\0", 13)},
      {"one byte more does not fit and changes nothing", b247 + "b", 260, "UPDATE.INI", 0,
       b247 + std::string("b\0", 2)},
      {"a buffer without a terminator is refused", std::string(8, 'x'), 8, "y", 0,
       std::string(8, 'x')},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 8 bytes past `size` start as '#' and are checked after the call, so any write beyond the
    // stated size shows up as a failure.
    std::vector<char> buffer(c.size + 8, '#');
    // At most `size` bytes are copied, so the last row fills its whole 8-byte buffer with 'x' and
    // leaves no room for a terminator.
    memcpy(buffer.data(), c.path.data(), std::min<size_t>(c.path.size(), c.size));
    // A terminator is placed only when the path leaves room for one; otherwise the buffer ends
    // without it, which is the case that must return 0.
    if (c.path.size() < c.size) buffer[c.path.size()] = '\0';
    EXPECT_EQ(AppendPathComponent(buffer.data(), c.size, c.component), c.result);
    // Exactly as many bytes as `joined` holds are compared, embedded zeros included, since a
    // std::string built with a length keeps them.
    EXPECT_EQ(std::string(buffer.data(), c.joined.size()), c.joined);
    // Nothing past the buffer, whatever happened inside it.
    EXPECT_EQ(std::string(buffer.data() + c.size, 8), std::string(8, '#'));
  }
}

// In "a\\\\nb" the source holds two backslashes before n: the first is copied, and the second
// pairs with n to give one carriage return, so the result is a, backslash, CR, b. In 表n the 0x5C
// is the character's second byte, so it starts no escape.
TEST(ConvertUpdateMessage, Table) {
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  } const cases[] = {
      {"backslash n is one carriage return", "a\\nb", "a\rb"},
      {"no line feed is added", "\\n", "\r"},
      {"a double-byte character ending in 0x5C keeps its n", "表n", "表n"},
      {"other escapes are copied", "a\\tb\\", "a\\tb\\"},
      {"the second backslash of two forms the escape", "a\\\\nb", "a\\\rb"},
      {"a lead byte at the very end is copied", "x\x81", "x\x81"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[kTextSize];
    // Prefilling with '#' means the expected text matches only if the call writes its own
    // terminator where the shown text ends.
    memset(out, '#', sizeof out);
    ConvertUpdateMessage(c.message.c_str(), out);
    EXPECT_EQ(std::string(out), c.shown);
  }
}

// ---- The plan -------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  std::string update;  // the [UPDATE] section's lines
  // `mode` goes into UpdateSettings.InstMode before the build. Each *KeysFound value is whether
  // the list's first key (UpdateFile00 or CopyFile00) was found, as the rows "an entry for another
  // mode still counts" and "a list ends at its first gap" show.
  int32_t mode;
  int32_t updateKeysFound;
  std::vector<std::string> updates;  // "KIND nameOffset path", KIND P, U or D
  int32_t copyKeysFound;
  std::vector<std::string> copies;  // "disk path"
};

// Renders an entry in the form of PlanCase::updates. The kind letter is '?' for any kind other
// than Plain, Newer and Data; no row expects it, so such an entry fails the comparison.
std::string Describe(const UpdateEntry& e) {
  const char kind = e.kind == Plain ? 'P' : e.kind == Newer ? 'U' : e.kind == Data ? 'D' : '?';
  return std::string(1, kind) + " " + std::to_string(e.nameOffset) + " " + e.path;
}

// Builds key lines from `from` to `to` inclusive, each numbered with two digits.
// Keys("UpdateFile", 0, 16, v) gives UpdateFile00 through UpdateFile16, seventeen lines, of which
// the table expects only sixteen to be read.
std::string Keys(const char* prefix, int from, int to, const char* value) {
  std::string lines;
  char key[32];
  for (int i = from; i <= to; i++) {
    snprintf(key, sizeof key, "%s%02d", prefix, i);
    lines += std::string(key) + "=" + value + "\r\n";
  }
  return lines;
}

// `nameOffset` is where the member name starts in the path, and -1 where the path was too long to
// keep; longPath, 260 bytes, is such a path. In the copy row with mode 1, "1," gives disk 0 and an
// empty path, "2,1:other" is left out as mode 2, and "movie,extra" has no one-character first
// field, so all of it is the path. A mode or disk of 'A' reads as 17, since 0x41 − 0x30 is 17. A
// refused copy shows disk -1000 with the value's first 259 bytes.
std::vector<PlanCase> PlanCases() {
  const std::string longPath(260, 'p');
  return {
      {"an entry for another mode still counts as a key", "UpdateFile00=2,GAME.ARC\r\n", 1, 1,
       {}, 0, {}},
      {"entries keep the order of their keys, without those of other modes",
       "UpdateFile00=2,A.DAT\r\nUpdateFile01=B.DAT\r\nUpdateFile02=1,u,C.DAT\r\n", 1, 1,
       {"P 0 B.DAT", "U 0 C.DAT"}, 0, {}},
      {"the member name is the path's last component",
       "UpdateFile00=bgm\\TITLE.OGG\r\nUpdateFile01=u,a/b.dat\r\n", 0, 1,
       {"P 4 bgm\\TITLE.OGG", "U 0 a/b.dat"}, 0, {}},
      {"a 0x5C second byte is no separator", "UpdateFile00=表\\x.dat\r\nUpdateFile01=表.dat\r\n",
       0, 1, {"P 3 表\\x.dat", "P 0 表.dat"}, 0, {}},
      {"kinds ignore case; a mode alone gives an empty path",
       "UpdateFile00=D,SAVE.DAT\r\nUpdateFile01=1,d\r\nUpdateFile02=5\r\n", 1, 1,
       {"D 0 SAVE.DAT", "D 0 "}, 0, {}},
      {"a fourth field is ignored", "UpdateFile00=1,u,a.dat,b.dat\r\n", 1, 1, {"U 0 a.dat"}, 0,
       {}},
      {"two characters are no mode", "UpdateFile00=12,GAME.ARC\r\nUpdateFile01=1 ,u,X\r\n", 3, 1,
       {"P 0 12", "P 0 1 "}, 0, {}},
      {"a list ends at its first gap", "UpdateFile01=GAME.ARC\r\nCopyFile01=x\r\n", 1, 0, {}, 0,
       {}},
      {"sixteen keys at most", Keys("UpdateFile", 0, 16, "u,X.DAT") + Keys("CopyFile", 0, 16, "y"),
       1, 1, std::vector<std::string>(16, "U 0 X.DAT"), 1, std::vector<std::string>(16, "0 y")},
      {"a path too long to keep is kept empty, in its place",
       "UpdateFile00=" + longPath + "\r\nUpdateFile01=B.DAT\r\n", 1, 1, {"P -1 ", "P 0 B.DAT"}, 0,
       {}},
      {"copy entries: mode, disk and path by position",
       "CopyFile00=1,\r\nCopyFile01=3:\r\nCopyFile02=1,2:movie\r\nCopyFile03=2,1:other\r\n"
       "CopyFile04=movie,extra\r\nCopyFile05=1:a b\r\n",
       1, 0, {}, 1, {"0 ", "3 ", "2 movie", "0 movie,extra", "1 a b"}},
      {"a copy mode need not be a digit", "CopyFile00=A,movie\r\n", 17, 0, {}, 1, {"0 movie"}},
      {"a copy disk need not be a digit", "CopyFile00=A:movie\r\n", 1, 0, {}, 1, {"17 movie"}},
      {"a copy path too long to keep is refused, named by the value's beginning",
       "CopyFile00=1:" + longPath + "\r\nCopyFile01=2:x\r\n", 1, 0, {}, 1,
       {"-1000 1:" + longPath.substr(0, 257), "2 x"}},
  };
}

TEST(BuildUpdatePlan, Table) {
  ScratchDir dir;
  for (const PlanCase& c : PlanCases()) {
    SCOPED_TRACE(c.name);
    // Otherwise the globals left by the previous row would carry into this one.
    ResetUpdaterState();
    QuietMissingKeys = 1;
    const std::string script = dir.File("UPDATE.INI");
    WriteFileOrDie(script, Bytes("[SETUP]\r\nCompanyName=x\r\n[UPDATE]\r\n" + c.update));
    // The memcpy below also copies the terminator, so the path must be at least one byte shorter
    // than ScriptPath's size.
    ASSERT_LT(script.size(), sizeof ScriptPath);
    memcpy(ScriptPath, script.c_str(), script.size() + 1);
    UpdateSettings.InstMode = c.mode;
    // A plan left over from an earlier build must not show through.
    UpdatePlan.updateCount = 7;
    UpdatePlan.copyCount = 7;
    UpdatePlan.updateKeysFound = UpdatePlan.copyKeysFound = 1;
    BuildUpdatePlan();
    EXPECT_EQ(UpdatePlan.updateKeysFound, c.updateKeysFound);
    EXPECT_EQ(UpdatePlan.copyKeysFound, c.copyKeysFound);
    std::vector<std::string> updates, copies;
    // Only the first updateCount entries are read, so stale entries beyond them are not looked at.
    for (int32_t i = 0; i < UpdatePlan.updateCount; i++) {
      updates.push_back(Describe(UpdatePlan.updates[i]));
    }
    for (int32_t i = 0; i < UpdatePlan.copyCount; i++) {
      copies.push_back(std::to_string(UpdatePlan.copies[i].disk) + " " +
                       UpdatePlan.copies[i].path);
    }
    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(copies, c.copies);
  }
  // Leaves the updater's globals reset for the tests that run next in this process.
  ResetUpdaterState();
}

}  // namespace

namespace {

// Start-up holds the unpacked script, and goes on only when what it holds is the package's own:
// a file changed in the moment between the unpacking and the hold is not taken for the script.
TEST(HoldScript, HoldsOnlyThePackagesOwnScript) {
  ScratchDir dir;
  // Every row's package member holds these bytes, or is empty; the file rows differ from it by one
  // byte, or are missing.
  const std::string script = "[UPDATE]\r\nUpdateFile00=GAME.ARC\r\n";
  const struct {
    const char* what;
    bool compressed;
    std::string member;  // the package's UPDATE.INI
    bool present;        // whether the file exists
    std::string file;    // what the file holds
    int held;
  } kCases[] = {
      {"the same bytes", false, script, true, script, 1},
      {"the same bytes, the member compressed", true, script, true, script, 1},
      {"an empty script, an empty file", false, "", true, "", 1},
      {"one byte changed", false, script, true, "[UPDATE]\r\nUpdateFile00=..\\..\\X.DLL\r\n", 0},
      {"one byte changed, the member compressed", true, script, true,
       "[UPDATE]\r\nUpdateFile00=GAME.ARD\r\n", 0},
      {"one byte more", false, script, true, script + ";", 0},
      {"one byte less", false, script, true, script.substr(1), 0},
      {"no file", false, script, false, "", 0},
  };
  for (const auto& c : kCases) {
    const std::vector<uint8_t> content = Bytes(c.member);
    // A stored package holds an unrelated GAME.ARC and the script member, either stored or as a
    // literal-only compressed stream. The comparison is therefore made against the expanded bytes
    // in both forms.
    const std::vector<uint8_t> image = StoredPackage(
        {StoredMember("GAME.ARC", Bytes("archive")),
         c.compressed ? CompressedMember("update.ini", static_cast<uint32_t>(content.size()),
                                         LiteralStream(content))
                      : StoredMember("update.ini", content)});
    // ThePackage is the global that start-up works on. `image` is local to this iteration, so
    // ReleasePackage must run before the iteration ends.
    ThePackage.image = image.data();
    ThePackage.imageSize = static_cast<uint32_t>(image.size());
    ThePackage.directory = LoadPackageDirectory(image.data(), ThePackage.imageSize);
    ASSERT_NE(ThePackage.directory, nullptr) << c.what;
    ThePackage.entries = DirectoryEntries(ThePackage.directory);
    // The same path serves every row. The "no file" row relies on the previous row's release
    // having deleted the file.
    const std::string path = dir.File("UPDATE-00001234.INI");
    ASSERT_LT(path.size(), sizeof ScriptPath);
    memcpy(ScriptPath, path.c_str(), path.size() + 1);
    if (c.present) WriteFileOrDie(path, Bytes(c.file));
    EXPECT_EQ(HoldScript(), c.held) << c.what;
    // This must run whether or not the hold succeeded. The two expectations below check that it
    // deletes the script file and clears the directory.
    ReleasePackage();
    // Let go of and deleted, whatever the outcome.
    EXPECT_EQ(PlatGetFileAttributes(path.c_str()), PlatAttrInvalid) << c.what;
    EXPECT_EQ(ThePackage.directory, nullptr) << c.what;
  }
}

}  // namespace
