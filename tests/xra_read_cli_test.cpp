// The read side of the xra tool, run as a program: output formats, exit status, refusals.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/bit_writer.h"
#include "tests/cli_runner.h"
#include "tests/test_support.h"

namespace {

// 2022-06-18T04:26:40Z and one tick less than a second after it.
constexpr uint64_t kTime1 = 133000000000000000ull;
// The 9999999 ticks of 100 ns over kTime1 make 999999900 ns. The second stays the same, so the
// listing shows .9999999Z and the extracted file's time keeps the fraction.
constexpr uint64_t kTime2 = 133000000009999999ull;

// One compressed member declared as 5 bytes, and one stored member of 4 bytes. Their times differ
// only below the second, so both the whole-second and the fractional cases show.
std::vector<PackageMemberInput> Members() {
  return {CompressedMember("UPDATE.INI", 5, LiteralStream(Bytes("[a]\r\n")), kTime1),
          StoredMember("GAME.ARC", Bytes("game"), kTime2)};
}

// Each test gets fresh scratch folders: dir_ holds packages and inputs, and out_ is where
// extraction writes.
class XraRead : public ::testing::Test {
 protected:
  // Every call writes the same p.xra, so a later call replaces the package an earlier one wrote.
  std::string Package(const std::vector<PackageMemberInput>& members) {
    std::string path = dir_.File("p.xra");
    WriteFileOrDie(path, StoredPackage(members));
    return path;
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(out_.File(name)); }
  ScratchDir dir_;
  ScratchDir out_;
};

TEST_F(XraRead, ListTsvGivesOneExactLinePerMember) {
  const std::string pkg = Package(Members());
  // Each TSV line holds the name, the expanded size, the stored size, the method and the time with
  // seven fractional digits.
  XraRun r = Xra("list --tsv " + Quote(pkg));
  EXPECT_EQ(r.status, 0);
  // The stored size of the compressed member is taken from the stream itself, so the expectation
  // follows whatever LiteralStream emits for these five bytes.
  const size_t stored = LiteralStream(Bytes("[a]\r\n")).size();
  EXPECT_EQ(r.out, "UPDATE.INI\t5\t" + std::to_string(stored) +
                       "\tcompressed\t2022-06-18T04:26:40.0000000Z\n"
                       "GAME.ARC\t4\t4\tstored\t2022-06-18T04:26:40.9999999Z\n");
  r = Xra("list " + Quote(pkg));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("GAME.ARC"), std::string::npos);
  EXPECT_NE(r.out.find("2 members"), std::string::npos);
}

TEST_F(XraRead, ExtractWritesContentAndTime) {
  const std::string pkg = Package(Members());
  XraRun r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFileOrDie(out_.File("UPDATE.INI")), Bytes("[a]\r\n"));
  EXPECT_EQ(ReadFileOrDie(out_.File("GAME.ARC")), Bytes("game"));
  struct stat st;
  ASSERT_EQ(stat(out_.File("GAME.ARC").c_str(), &st), 0);
  // 1655526400 is kTime1 in Unix seconds.
  EXPECT_EQ(st.st_mtim.tv_sec, 1655526400);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999999900);
}

TEST_F(XraRead, ExtractNamedMembersWithoutRegardToCase) {
  const std::string pkg = Package(Members());
  // The lower-case name still selects GAME.ARC.
  XraRun r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()) + " game.arc");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Exists("GAME.ARC"));
  EXPECT_FALSE(Exists("UPDATE.INI"));
  // One name of two is absent. The run exits 1, names the missing one, and writes neither, so
  // every name is resolved before any file is written.
  r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()) + " UPDATE.INI NOPE.DAT");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("NOPE.DAT"), std::string::npos);
  EXPECT_FALSE(Exists("UPDATE.INI")) << "nothing is written when a name is missing";
}

TEST_F(XraRead, ExtractRefusesNamesThatAreNotPlainFileNames) {
  // Each bad name is added after the two good members, so a refusal made only on reaching it would
  // already have written them. The folder staying empty shows the names are judged first.
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "C:x", "tab\tx"}) {
    std::vector<PackageMemberInput> members = Members();
    members.push_back(StoredMember(name, Bytes("evil")));
    const std::string pkg = Package(members);
    XraRun r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.out.find("refusing"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_empty(out_.path())) << name;
  }
}

TEST_F(XraRead, TestReportsEachMemberAndFailsOnABadOne) {
  std::string pkg = Package(Members());
  XraRun r = Xra("test " + Quote(pkg));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("2 members tested, 0 failed"), std::string::npos) << r.out;
  // A stream one byte short of what its entry claims.
  std::vector<PackageMemberInput> members = Members();
  // The entry claims 6 bytes while the stream expands to 5.
  members[0].entry.size = 6;
  pkg = Package(members);
  r = Xra("test " + Quote(pkg));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("fewer bytes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
}

TEST_F(XraRead, DecodeExpandsOneStreamAndChecksItsSize) {
  const std::string in = dir_.File("s.bin");
  const std::string out = dir_.File("s.out");
  // This stream expands to 12 bytes. --size 12 passes, --size 13 is bad data (1), and a size that
  // is not a whole number is bad usage (2).
  WriteFileOrDie(in, {0x00, 0xF8, 0x6A, 0xE4, 0x41, 0x42, 0x43, 0x01, 0x00, 0x44, 0xFF});
  EXPECT_EQ(Xra("decode " + Quote(in) + " " + Quote(out)).status, 0);
  EXPECT_EQ(ReadFileOrDie(out), Bytes("ABCABCABCCCD"));
  EXPECT_EQ(Xra("decode " + Quote(in) + " " + Quote(out) + " --size 12").status, 0);
  EXPECT_EQ(Xra("decode " + Quote(in) + " " + Quote(out) + " --size 13").status, 1);
  EXPECT_EQ(Xra("decode " + Quote(in) + " " + Quote(out) + " --size 1x").status, 2);
}

TEST_F(XraRead, BadDataGivesOneAndBadUsageTwo) {
  const std::string junk = dir_.File("junk");
  WriteFileOrDie(junk, Bytes("this is not a package at all"));
  XraRun r = Xra("list " + Quote(junk));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(junk), std::string::npos) << "the message names the file";
  EXPECT_EQ(Xra("test " + Quote(dir_.File("missing"))).status, 1);
  // Status 2 covers no command, an unknown command, a missing SOURCE, an unknown option and -C
  // without its folder.
  EXPECT_EQ(Xra("").status, 2);
  EXPECT_EQ(Xra("frobnicate").status, 2);
  EXPECT_EQ(Xra("list").status, 2);
  EXPECT_EQ(Xra("list --bogus x").status, 2);
  EXPECT_EQ(Xra("extract x -C").status, 2);
  EXPECT_EQ(Xra("--help").status, 0);
  for (const char* command : {"list", "extract", "test", "decode"}) {
    r = Xra(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0) << command;
    // rfind at position 0 tests that the help text begins with its usage line.
    EXPECT_EQ(r.out.rfind("usage: xra " + std::string(command), 0), 0u) << command;
  }
}

}  // namespace

// Members larger than the pieces the package is read in, stored and compressed, and the same
// stream with its end cut off: the damage lies in the last piece read, after most of the member
// has been expanded, and still nothing is written.
TEST_F(XraRead, LargeMembersAreReadInPiecesAndDamageInTheLastOneWritesNothing) {
  std::vector<uint8_t> content(400000);
  uint32_t x = 7;
  // A linear congruential sequence, keeping the top byte of each step. It gives 400000 bytes
  // without long runs, and both members are larger than a single read piece.
  for (uint8_t& b : content) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  // A literal stream is longer than its content, so BIG.DAT's stored bytes exceed 400000.
  const std::vector<uint8_t> stream = LiteralStream(content);
  std::vector<PackageMemberInput> members = {
      CompressedMember("BIG.DAT", 400000, stream, kTime1),
      StoredMember("PLAIN.DAT", content, kTime2),
  };
  std::string pkg = Package(members);
  XraRun r = Xra("test " + Quote(pkg));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("2 members tested, 0 failed"), std::string::npos) << r.out;
  r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadFileOrDie(out_.File("BIG.DAT")) == content);
  EXPECT_TRUE(ReadFileOrDie(out_.File("PLAIN.DAT")) == content);

  members.push_back(CompressedMember(
      "CUT.DAT", 400000, std::vector<uint8_t>(stream.begin(), stream.end() - 2), kTime1));
  pkg = Package(members);
  // A fresh folder, so an empty listing proves that BIG.DAT and PLAIN.DAT were not written either.
  ScratchDir fresh;
  r = Xra("extract " + Quote(pkg) + " -C " + Quote(fresh.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("CUT.DAT: the stream ends before its end marker"), std::string::npos)
      << r.out;
  EXPECT_TRUE(fresh.Names().empty());
  r = Xra("test " + Quote(pkg));
  EXPECT_EQ(r.status, 1);
  // Testing goes on past the damaged member and counts all three.
  EXPECT_NE(r.out.find("3 members tested, 1 failed"), std::string::npos) << r.out;
}

// What stands at a later member's name and cannot be replaced is found before any file is put in
// place: the folder stays exactly as it was.
TEST_F(XraRead, ATargetThatCannotBeReplacedStopsTheRunBeforeAnyFileIsPutInPlace) {
  const std::string pkg = Package(Members());
  // UPDATE.INI comes first in the package, so a run that wrote as it went would replace this file
  // before reaching GAME.ARC.
  WriteFileOrDie(out_.File("UPDATE.INI"), Bytes("the old script"));
  // A folder stands where GAME.ARC would go and cannot be replaced by a file.
  ASSERT_TRUE(std::filesystem::create_directory(out_.File("GAME.ARC")));
  XraRun r = Xra("extract " + Quote(pkg) + " -C " + Quote(out_.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("GAME.ARC: cannot write the file"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileOrDie(out_.File("UPDATE.INI")), Bytes("the old script"));
  // Only the two names that were there remain, so no temporary file is left beside them either.
  EXPECT_EQ(out_.Names(), (std::vector<std::string>{"GAME.ARC", "UPDATE.INI"}));
}
