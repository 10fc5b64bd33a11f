// The write side of the xra tool, run as a program: packages from `create` read back by `list`,
// `test` and `extract`; its refusals; `encode` against `decode`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "package/encoder.h"
#include "tests/cli_runner.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// Splits one line of `list --tsv` output at tabs. A trailing empty field is dropped and an empty
// line gives no fields, so a short row fails the callers' check for five fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Replaces every occurrence of `what`. Each search resumes just past the inserted text, so a
// replacement that itself contains `what` is not scanned again. For example, one tab in "a\tb"
// becomes "a\\x09b" after a single pass.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

// Longer than several of the encoder's blocks, so that it is streamed through the encoder.
constexpr size_t kLargeMember = 3 * kEncodeBlockSize + 12345;

// Gives pseudo-random bytes that are the same for the same seed on every run, so packages and
// expectations can be reproduced. Each byte is the low 8 bits of one Mersenne Twister output. Such
// bytes do not shrink, which is why the tests expect members built from them to be "stored".
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Sets both the access time (first entry) and the modification time (second) to the same instant,
// to the nanosecond. The packer reads the modification time.
void SetWriteTime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Keeps sources in `in_` and packages in `out_`. The directory-count checks on `out_` can then see
// only the package itself, plus any temporary file left behind.
class XraCreate : public ::testing::Test {
 protected:
  // Creates parent directories first, so a name with a slash, such as "a/GAME.ARC", becomes a file
  // in a subfolder. Returns the full path, which is what messages are expected to quote.
  std::string Make(const std::string& name, const std::vector<uint8_t>& content) {
    std::string path = in_.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFileOrDie(path, content);
    return path;
  }
  ScratchDir in_;
  ScratchDir out_;
};

// One member of each kind: compressible text, a table, incompressible bytes under a Japanese
// name of exactly 14 bytes in code page 932 (19 in UTF-8), and an empty file. Names are UTF-8
// (u8 literals: plain ones are compiled to code page 932), as a Linux terminal gives them.
struct Source {
  const char* name;
  std::vector<uint8_t> content;
  time_t seconds;
  // Each value here is a multiple of 100, since list shows seven fractional digits (100 ns units).
  // For example, 100 ns shows as ".0000001", and 999999900 shows as ".9999999".
  long nanoseconds;
  const char* time;  // as list shows it
  // When true, list must say "compressed" with a packed size below the size. When false, it must
  // say "stored" with both sizes equal.
  bool compresses;
};

std::vector<Source> Sources() {
  std::string script = "[SETUP]\r\nCompanyName=SampleWorks\r\nGameTitle=Sample\r\n[UPDATE]\r\n";
  for (int i = 0; i < 40; i++) script += "UpdateFile" + std::to_string(i) + "=DATA.BIN\r\n";
  std::vector<uint8_t> table;
  for (uint32_t i = 0; i < 20000; i++) {
    // Appends i*7/3 as four bytes, least significant first. For example, i = 3 gives 7, written as
    // 07 00 00 00.
    for (int k = 0; k < 4; k++) table.push_back(static_cast<uint8_t>((i * 7 / 3) >> (8 * k)));
  }
  return {
      {"UPDATE.INI", Bytes(script), 1557126489, 123456700, "2019-05-06T07:08:09.1234567Z", true},
      {"DATA.BIN", table, 981173106, 0, "2001-02-03T04:05:06.0000000Z", true},
      {u8"取扱説明書.TXT", Noise(3000, 1), 981173106, 999999900, "2001-02-03T04:05:06.9999999Z",
       false},
      {"EMPTY.DAT", {}, 1557126489, 100, "2019-05-06T07:08:09.0000001Z", false},
  };
}

TEST_F(XraCreate, PackagesReadBackWithTheirNamesSizesAndTimes) {
  const std::vector<Source> sources = Sources();
  std::string files;
  for (const Source& s : sources) {
    const std::string path = Make(s.name, s.content);
    SetWriteTime(path, s.seconds, s.nanoseconds);
    files += " " + Quote(path);
  }
  // Every level must give the same listing, extracted bytes and times. Only the packed sizes of
  // compressible members may differ.
  for (const char* level : {"fast", "default", "max"}) {
    SCOPED_TRACE(level);
    const std::string pkg = out_.File(std::string("p-") + level + ".xra");
    XraRun r = Xra("create " + Quote(pkg) + " --level " + level + files);
    ASSERT_EQ(r.status, 0) << r.out;

    // The TSV columns are: name, size, packed size, method, time.
    r = Xra("list --tsv " + Quote(pkg));
    ASSERT_EQ(r.status, 0) << r.out;
    std::stringstream lines(r.out);
    std::string line;
    for (const Source& s : sources) {
      ASSERT_TRUE(std::getline(lines, line)) << s.name;
      const std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 5u) << line;
      EXPECT_EQ(f[0], s.name);
      EXPECT_EQ(f[1], std::to_string(s.content.size())) << s.name;
      EXPECT_EQ(f[3], s.compresses ? "compressed" : "stored") << s.name;
      if (s.compresses) {
        // The packed size of a compressed member must be strictly smaller than its size.
        EXPECT_LT(std::stoul(f[2]), s.content.size()) << s.name;
      } else {
        EXPECT_EQ(f[2], f[1]) << s.name;
      }
      EXPECT_EQ(f[4], s.time) << s.name;
    }
    // No line may follow the last member, so list prints exactly one row per file given to create.
    EXPECT_FALSE(std::getline(lines, line)) << line;
    // Without --stored-directory, the plain listing is expected to report the directory itself as
    // compressed.
    EXPECT_NE(Xra("list " + Quote(pkg)).out.find("directory compressed"), std::string::npos);
    r = Xra("test " + Quote(pkg));
    EXPECT_EQ(r.status, 0) << r.out;

    ScratchDir extracted;
    r = Xra("extract " + Quote(pkg) + " -C " + Quote(extracted.path()));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const Source& s : sources) {
      EXPECT_EQ(ReadFileOrDie(extracted.File(s.name)), s.content) << s.name;
      struct stat st;
      ASSERT_EQ(stat(extracted.File(s.name).c_str(), &st), 0) << s.name;
      // The extracted time must match to the nanosecond, not just to the second.
      EXPECT_EQ(st.st_mtim.tv_sec, s.seconds) << s.name;
      EXPECT_EQ(st.st_mtim.tv_nsec, s.nanoseconds) << s.name;
    }
  }
}

// --time replaces every member's file time, so that packages built from fresh checkouts agree
// byte for byte; a time that is not exactly YYYY-MM-DDTHH:MM:SSZ, or not a real one, is wrong
// usage.
TEST_F(XraCreate, TimeOptionGivesEveryMemberThatTime) {
  const std::string a = Make("UPDATE.INI", Bytes("[SETUP]\r\n"));
  const std::string b = Make(u8"読んでね.TXT", Bytes(std::string(2000, 'b')));
  SetWriteTime(a, 1557126489, 123456700);
  SetWriteTime(b, 981173106, 0);
  const struct {
    const char* time;
    const char* listed;
  } kTimes[] = {
      {"2026-12-01T00:00:00Z", "2026-12-01T00:00:00.0000000Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59.0000000Z"},  // a leap day
      {"2000-02-29T12:34:56Z", "2000-02-29T12:34:56.0000000Z"},  // leap though a century
      {"1601-01-01T00:00:00Z", "1601-01-01T00:00:00.0000000Z"},  // file time zero
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59.0000000Z"},
  };
  // Holds the package from the first time in kTimes. `p.xra` is overwritten on later rounds, and a
  // written package is never empty, so only the first round fills this.
  std::vector<uint8_t> first;
  for (const auto& t : kTimes) {
    SCOPED_TRACE(t.time);
    const std::string pkg = out_.File("p.xra");
    XraRun r = Xra("create " + Quote(pkg) + " --time " + t.time + " " + Quote(a) + " " + Quote(b));
    ASSERT_EQ(r.status, 0) << r.out;
    r = Xra("list --tsv " + Quote(pkg));
    ASSERT_EQ(r.status, 0) << r.out;
    std::stringstream lines(r.out);
    std::string line;
    int members = 0;
    // Every row must carry the --time value, whatever time the file itself has.
    while (std::getline(lines, line)) {
      const std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 5u) << line;
      EXPECT_EQ(f[4], t.listed) << line;
      members++;
    }
    EXPECT_EQ(members, 2) << r.out;
    if (first.empty()) first = ReadFileOrDie(pkg);
  }
  // The files' own times do not matter any more.
  SetWriteTime(a, 1700000000, 5);
  SetWriteTime(b, 1700000001, 0);
  const std::string again = out_.File("again.xra");
  ASSERT_EQ(
      Xra("create " + Quote(again) + " --time " + kTimes[0].time + " " + Quote(a) + " " + Quote(b))
          .status,
      0);
  EXPECT_EQ(ReadFileOrDie(again), first);

  // Each bad value breaks one rule: a missing time or Z, a fraction, a space or an offset; a
  // month, day, hour, minute or second out of range; a February 29 in 2026 or in 1900 (a century
  // that is not a leap year); a year before 1601; full-width digits; a trailing extra Z; or a sign
  // in place of a year digit.
  for (const char* bad :
       {"2026-12-01", "2026-12-01T00:00:00", "2026-12-01T00:00:00.5Z", "2026-12-01 00:00:00Z",
        "2026-12-01T00:00:00+09:00", "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z",
        "2026-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2026-04-31T00:00:00Z",
        "2026-12-00T00:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T00:60:00Z",
        "2026-12-01T00:00:60Z", "1600-12-31T23:59:59Z", "２０２６-12-01T00:00:00Z",
        "2026-12-01T00:00:00ZZ", "-026-12-01T00:00:00Z"}) {
    const std::string pkg = out_.File("bad.xra");
    XraRun r = Xra("create " + Quote(pkg) + " --time " + Quote(bad) + " " + Quote(a));
    EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
    // The message must quote the value exactly as given, inside single quotes.
    EXPECT_NE(r.out.find("--time '" + std::string(bad) + "' is not a UTC time"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(pkg)) << bad;
  }
  // --time as the last argument, with no value after it, is a usage error of its own.
  XraRun r = Xra("create " + Quote(out_.File("bad.xra")) + " " + Quote(a) + " --time");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("--time needs a time"), std::string::npos) << r.out;
}

TEST_F(XraCreate, StoreOptionsStoreMembersAndDirectory) {
  const std::string file = Make("UPDATE.INI", std::vector<uint8_t>(5000, 'x'));
  const std::string pkg = out_.File("p.xra");
  // --store keeps the members uncompressed and --stored-directory does the same for the directory.
  // That is why "compressed" may not appear anywhere in the listing below.
  ASSERT_EQ(Xra("create " + Quote(pkg) + " --store --stored-directory " + Quote(file)).status, 0);
  XraRun r = Xra("list " + Quote(pkg));
  EXPECT_NE(r.out.find("stored"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("compressed"), std::string::npos) << r.out;
  EXPECT_EQ(Xra("test " + Quote(pkg)).status, 0);
  // The same 5000 repeated bytes without the options come out compressed. This shows the options,
  // not the content, caused the stored result above.
  ASSERT_EQ(Xra("create " + Quote(pkg) + " " + Quote(file)).status, 0);
  r = Xra("list --tsv " + Quote(pkg));
  EXPECT_EQ(Fields(r.out.substr(0, r.out.find('\n')))[3], "compressed") << r.out;
}

TEST_F(XraCreate, RefusalsNameTheFileAndWriteNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // created unless `missing`
    bool missing;
    const char* why;  // in the message
  };
  // Each case must give status 1, name the offending path, and give the reason. In the name cases,
  // 15 bytes is one too many; the 8 characters take 2 bytes each in code page 932. The case-only
  // clash is between files in different folders, so it is the stored names that clash.
  const std::vector<Case> cases = {
      {"15-byte name", {"ABCDEFGHIJK.TXT"}, false, "takes 15 bytes"},
      {"16 bytes in code page 932, 8 characters", {u8"日本語ファイル名"}, false, "takes 16 bytes"},
      {"no form in code page 932", {"\xF0\x9F\x98\x80.TXT"}, false, "no form in code page 932"},
      {"colon", {"A:B"}, false, "colon"},
      {"control character", {"TAB\tX"}, false, "control character"},
      {"backslash", {"BACK\\SLASH"}, false, "folder separator"},
      {"names equal without regard to case",
       {"a/GAME.ARC", "b/game.arc"},
       false,
       "without regard to case"},
      {"file that does not exist", {"NOPE.DAT"}, true, "cannot open"},
  };
  const std::string pkg = out_.File("p.xra");
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& name : c.files) {
      // For `missing`, the path is built under in_ but never created.
      const std::string path = c.missing ? in_.File(name) : Make(name, Bytes("data"));
      args += " " + Quote(path);
    }
    XraRun r = Xra("create " + Quote(pkg) + args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.out;
    // Messages show a control character as \xNN.
    const std::string named = Replace(in_.File(c.files.back()), "\t", "\\x09");
    EXPECT_NE(r.out.find(named), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << c.what << ": " << r.out;
    EXPECT_FALSE(fs::exists(pkg)) << c.what;
  }
  // A folder, and names that are not file names: "..", a path ending in a separator.
  fs::create_directories(in_.File("DIR"));
  // A folder, a path ending in "..", and a path ending in a separator are each refused with status
  // 1 and no package.
  for (const std::string& path : {in_.File("DIR"), in_.path() + "/DIR/..", in_.path() + "/DIR/"}) {
    XraRun r = Xra("create " + Quote(pkg) + " " + Quote(path));
    EXPECT_EQ(r.status, 1) << path << ": " << r.out;
    EXPECT_FALSE(fs::exists(pkg)) << path;
  }
}

// A failed create over an existing package must leave its bytes as they were.
TEST_F(XraCreate, RefusalLeavesAnExistingPackageAsItWas) {
  const std::string good = Make("GOOD.DAT", Bytes("good"));
  const std::string pkg = out_.File("p.xra");
  ASSERT_EQ(Xra("create " + Quote(pkg) + " " + Quote(good)).status, 0);
  const std::vector<uint8_t> before = ReadFileOrDie(pkg);
  EXPECT_EQ(Xra("create " + Quote(pkg) + " " + Quote(good) + " " + Quote(in_.File("NOPE"))).status,
            1);
  EXPECT_EQ(ReadFileOrDie(pkg), before);
  // `out_` must hold only p.xra afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1)
      << "no temporary file left beside it";
}

TEST_F(XraCreate, FileOf4GiBIsRefused) {
  // A sparse file: it takes no room, and the refusal comes before anything is read.
  const std::string big = Make("BIG.DAT", {});
  // 1 << 32 bytes is one past the largest value 32 bits can hold, and even this is refused.
  fs::resize_file(big, 1ull << 32);
  const std::string pkg = out_.File("p.xra");
  XraRun r = Xra("create " + Quote(pkg) + " " + Quote(big));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("4 GiB"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(pkg));
}

TEST_F(XraCreate, ProgressLineOnlyOnATerminal) {
  std::vector<uint8_t> big = Noise(1 << 20, 3);
  // Appends the first MiB five more times, giving 6 MiB. The repeats give the fast level something
  // to compress, so the progress has work to report.
  for (int i = 0; i < 5; i++) big.insert(big.end(), big.begin(), big.begin() + (1 << 20));
  const std::string file = Make("BIG.DAT", big);
  const std::string pkg = out_.File("p.xra");
  const std::string args = "create " + Quote(pkg) + " --level fast " + Quote(file);
  XraRun piped = Xra(args);
  ASSERT_EQ(piped.status, 0) << piped.out;
  EXPECT_EQ(piped.out.find("compressing"), std::string::npos) << piped.out;
  // `script` gives xra a terminal of its own; the command goes through a file to keep the
  // quoting simple.
  const std::string runner = in_.File("run.sh");
  WriteFileOrDie(runner, Bytes(XraCommand(args) + "\n"));
  // -q silences script's own messages, -e passes on the child's exit status, -c runs the command,
  // and /dev/null throws away the typescript. The output captured is then what xra drew on its
  // terminal.
  XraRun onTerminal = Shell("script -qec " + Quote("sh " + runner) + " /dev/null");
  ASSERT_EQ(onTerminal.status, 0) << onTerminal.out;
  EXPECT_NE(onTerminal.out.find("compressing 100%"), std::string::npos) << onTerminal.out;
}

// Members of every kind the packer treats apart: empty, tiny, small ones that compress and that
// do not (compressed whole, several at once), and ones longer than several encoder blocks that
// compress and that do not (streamed through the encoder; the second is then stored over its own
// start). Whatever the number of jobs, and in either order, the package is the same bytes, and
// every member reads back.
TEST_F(XraCreate, JobsNeverChangeThePackage) {
  // Builds at least 200000 bytes of lines. The number in each line is i*7919 mod 1000, which steps
  // through all 1000 values before it repeats.
  std::vector<uint8_t> text;
  for (int i = 0; text.size() < 200000; i++) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the scenario\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  std::vector<uint8_t> large;  // text with stretches of noise, so that every block differs
  // Each round appends 60000 bytes of text starting 101 bytes further on than the last round, then
  // 3000 noise bytes with a new seed. For example, seed 0 gives text[0, 60000) and then
  // Noise(3000, 0). The result is cut back to kLargeMember.
  for (uint32_t seed = 0; large.size() < kLargeMember; seed++) {
    const std::vector<uint8_t> noise = Noise(3000, seed);
    const size_t from = size_t{seed} * 101;
    large.insert(large.end(), text.begin() + from, text.begin() + from + 60000);
    large.insert(large.end(), noise.begin(), noise.end());
  }
  large.resize(kLargeMember);
  const struct {
    const char* name;
    std::vector<uint8_t> content;
    const char* method;
  } kMembers[] = {
      {"EMPTY.DAT", {}, "stored"},
      {"LARGE.BIN", large, "compressed"},
      {"TINY.TXT", Bytes("x"), "stored"},
      {"NOISE.BIN", Noise(kLargeMember + 777, 9), "stored"},
      {"TEXT.TXT", text, "compressed"},
      {"SMALL.BIN", Noise(5000, 8), "stored"},
  };
  std::vector<std::string> paths;
  for (const auto& m : kMembers) paths.push_back(Make(m.name, m.content));
  // For each order and level, the packages from -j 1, 2 and 4 must be identical. `first` starts
  // empty for each combination, so the comparison is always against the -j 1 package built in the
  // same combination.
  for (bool reversed : {false, true}) {
    std::string files;
    for (size_t i = 0; i < paths.size(); i++) {
      files += " " + Quote(paths[reversed ? paths.size() - 1 - i : i]);
    }
    for (const char* level : {"fast", "default"}) {
      SCOPED_TRACE(std::string(level) + (reversed ? ", reversed" : ""));
      std::vector<uint8_t> first;
      for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string pkg = out_.File(std::string("p") + jobs + ".xra");
        // A fixed --time keeps the file times out of the comparison.
        XraRun r = Xra("create " + Quote(pkg) + " --time 2026-12-01T00:00:00Z --level " + level +
                       " -j " + jobs + files);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::vector<uint8_t> bytes = ReadFileOrDie(pkg);
        if (first.empty()) {
          first = bytes;
        } else {
          EXPECT_TRUE(bytes == first) << "the package differs from that of -j 1";
        }
      }
      // p1.xra is the -j 1 package of the current combination. It is listed and extracted as the
      // reference.
      const std::string pkg = out_.File("p1.xra");
      XraRun r = Xra("list --tsv " + Quote(pkg));
      ASSERT_EQ(r.status, 0) << r.out;
      for (const auto& m : kMembers) {
        // Searching for the name followed by a tab anchors the match to the name field, so one
        // name cannot match inside a longer one.
        const size_t at = r.out.find(std::string(m.name) + "\t");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::vector<std::string> f = Fields(r.out.substr(at, r.out.find('\n', at) - at));
        ASSERT_EQ(f.size(), 5u) << r.out;
        EXPECT_EQ(f[1], std::to_string(m.content.size())) << m.name;
        EXPECT_EQ(f[3], m.method) << m.name;
      }
      ScratchDir extracted;
      r = Xra("extract " + Quote(pkg) + " -C " + Quote(extracted.path()));
      ASSERT_EQ(r.status, 0) << r.out;
      for (const auto& m : kMembers) {
        EXPECT_TRUE(ReadFileOrDie(extracted.File(m.name)) == m.content) << m.name;
      }
    }
  }
}

// The package is written as it is made; a file that fails part way through (one of /proc, which
// holds more than its size says) leaves the package that was there and no temporary file.
TEST_F(XraCreate, AFailureWhileWritingLeavesTheOldPackage) {
  // Noise of this length is stored and streamed in blocks. It gives a package that differs from
  // anything a partial write could leave.
  const std::string large = Make("LARGE.BIN", Noise(kLargeMember, 4));
  const std::string pkg = out_.File("p.xra");
  ASSERT_EQ(Xra("create " + Quote(pkg) + " " + Quote(large)).status, 0);
  const std::vector<uint8_t> before = ReadFileOrDie(pkg);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    // The large member comes first, so writing is already under way when the /proc file fails.
    // Both one job and two jobs must keep the old package.
    XraRun r = Xra("create " + Quote(pkg) + " -j " + jobs + " " + Quote(large) +
                   " /proc/self/status");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("/proc/self/status: cannot read the file"), std::string::npos) << r.out;
    EXPECT_TRUE(ReadFileOrDie(pkg) == before);
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1)
        << "no temporary file left beside it";
  }
}

// Files are read in pieces and the package is written as it is made: packing a file of 64 MiB
// (sparse, so it takes no room) peaks far below the file's size, stored or compressed.
TEST_F(XraCreate, MemoryDoesNotGrowWithTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own memory would be measured, not the packer's";
#endif
  const std::string big = Make("BIG.DAT", {});
  // 64u << 20 is 67108864 bytes of zeros, with no disk blocks behind them.
  fs::resize_file(big, 64u << 20);
  const std::string pkg = out_.File("p.xra");
  const std::vector<std::vector<std::string>> runs = {{"--store", "-j", "1"},
                                                      {"--level", "fast", "-j", "2"}};
  for (const std::vector<std::string>& options : runs) {
    std::vector<std::string> args = {XRA_PATH, "create", pkg};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(big);
    SCOPED_TRACE(options[0]);
    // The child is run directly rather than through Xra, so that wait4 can report the peak memory
    // of this one process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      // execv wants mutable char pointers. These point into `args`, which lives until execv
      // replaces the child.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      // Exit codes 126 and 127 mark a failed redirect or exec. Either one fails the exit check
      // below.
      if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
      execv(XRA_PATH, argv.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // On Linux, ru_maxrss is in KiB, so the limit is 32 MiB, half the file's size.
    EXPECT_LT(usage.ru_maxrss, 32 << 10) << "KiB at the peak, for a file of 64 MiB";
    const XraRun r = Xra("list --tsv " + Quote(pkg));
    EXPECT_EQ(Fields(r.out.substr(0, r.out.find('\n')))[1], std::to_string(64u << 20)) << r.out;
    EXPECT_EQ(Xra("test " + Quote(pkg)).status, 0);
  }
}

TEST_F(XraCreate, EncodeIsUndoneByDecode) {
  // The 3000 repeated bytes let the stream come out smaller than the 8004 bytes of input at every
  // level. The noise checks that incompressible input survives the round trip.
  std::vector<uint8_t> content = Bytes(std::string(3000, 'a') + "tail");
  const std::vector<uint8_t> noise = Noise(5000, 2);
  content.insert(content.end(), noise.begin(), noise.end());
  const std::string in = Make("in.bin", content);
  for (const char* level : {"fast", "default", "max"}) {
    const std::string stream = out_.File(std::string("s-") + level);
    const std::string back = out_.File(std::string("b-") + level);
    ASSERT_EQ(Xra("encode " + Quote(in) + " " + Quote(stream) + " --level " + level).status, 0);
    EXPECT_LT(fs::file_size(stream), content.size()) << level;
    // decode is given the original length through --size.
    ASSERT_EQ(Xra("decode " + Quote(stream) + " " + Quote(back) + " --size " +
                  std::to_string(content.size()))
                  .status,
              0);
    EXPECT_EQ(ReadFileOrDie(back), content) << level;
  }
}

// Every argument list here is a usage error and must give status 2, and none may leave a package
// behind. `--help` must give status 0 and start its output with the command's usage line.
TEST_F(XraCreate, UsageErrorsGiveTwo) {
  const std::string file = Make("A.DAT", Bytes("a"));
  const std::string pkg = out_.File("p.xra");
  for (const std::string& args :
       {std::string("create"), "create " + Quote(pkg),
        "create " + Quote(pkg) + " --bogus " + Quote(file), "create " + Quote(pkg) + " --level",
        "create " + Quote(pkg) + " --level huge " + Quote(file), std::string("encode"),
        "encode " + Quote(file), "encode " + Quote(file) + " x --level 9",
        "create " + Quote(pkg) + " -j 0 " + Quote(file),
        "create " + Quote(pkg) + " -j 17 " + Quote(file),
        "create " + Quote(pkg) + " --jobs two " + Quote(file),
        "create " + Quote(pkg) + " -j2x " + Quote(file),
        "create " + Quote(pkg) + " -j -1 " + Quote(file),
        "create " + Quote(pkg) + " " + Quote(file) + " -j"}) {
    EXPECT_EQ(Xra(args).status, 2) << args;
  }
  EXPECT_FALSE(fs::exists(pkg));
  for (const char* command : {"create", "encode"}) {
    XraRun r = Xra(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command;
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("usage: xra " + std::string(command), 0), 0u) << command;
  }
}

}  // namespace
