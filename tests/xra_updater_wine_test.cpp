// The updaters that the Windows build of xra writes, as Windows sees them (Windows builds only):
// the system maps each by its section table and finds the package with its own resource lookup,
// and the package is byte for byte the one `xra create` makes of the same files in the order
// `xra updater` packs them.
//
// Two ways in: the sample update, written by xra.exe as a program (the test's fixture), and a
// table of update folders made here (empty members, a 10 MB member, 200 members, a Japanese name),
// written by the same commands called in this process, with this build's UPDATE.exe as the stub.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/xra/xra.h"

namespace {

std::vector<uint8_t> ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC found = FindResourceA(module, name, type);
  EXPECT_NE(found, nullptr) << "FindResourceA: error " << GetLastError();
  if (found == nullptr) return {};
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const uint8_t* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  EXPECT_NE(bytes, nullptr);
  if (bytes == nullptr) return {};
  return std::vector<uint8_t>(bytes, bytes + size);
}

// The updater at `path`, mapped as an image (as when it starts) and as a data file, gives
// `package` as UPDATE/102 and still has the wizard's dialog.
void ExpectSystemFinds(const std::string& path, const std::vector<uint8_t>& package) {
  ASSERT_FALSE(package.empty());
  const DWORD modes[] = {DONT_RESOLVE_DLL_REFERENCES, LOAD_LIBRARY_AS_DATAFILE};
  for (DWORD mode : modes) {
    SCOPED_TRACE(mode == LOAD_LIBRARY_AS_DATAFILE ? "as a data file" : "mapped as an image");
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, mode);
    ASSERT_NE(module, nullptr) << path << ": error " << GetLastError();
    const std::vector<uint8_t> found = ResourceBytes(module, MAKEINTRESOURCEA(102), "UPDATE");
    EXPECT_TRUE(found == package) << found.size() << " bytes found, " << package.size()
                                  << " in the package";
    EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5)).empty())
        << "the wizard's dialog";
    FreeLibrary(module);
  }
}

TEST(XraUpdaterOnWindows, SystemFindsThePackageXraExeWrote) {
  ExpectSystemFinds(XRA_WINE_UPDATER, ReadFileOrDie(XRA_WINE_PACKAGE));
}

int RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return command(static_cast<int>(args.size()), argv.data());
}

struct File {
  std::string name;  // code page 932, the system's code page under the suite's Wine
  std::vector<uint8_t> content;
};

// A path in the folder by plain concatenation: the library's path class would convert the name's
// bytes by a code page of its own, not the system's.
std::string In(const ScratchDir& folder, const std::string& name) {
  return folder.path() + "\\" + name;
}

TEST(XraUpdaterOnWindows, TableOfPackagesRoundTrips) {
  InitSystem();
  std::vector<uint8_t> big(10u << 20);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  std::vector<File> many;
  std::string manyScript = "[UPDATE]\r\n";
  for (int i = 0; i < 200; i++) {
    const std::string name = "M" + std::to_string(1000 + i) + ".DAT";
    many.push_back({name, Bytes(std::to_string(i))});
    // Sixteen entries write the first sixteen; the others are written by none (--force).
    if (i < 16) manyScript += "UpdateFile" + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                              "=" + name + "\r\n";
  }
  const struct {
    const char* label;
    std::string script;
    std::vector<File> files;
  } cases[] = {
      {"empty members", "[UPDATE]\r\nUpdateFile00=EMPTY.DAT\r\nUpdateFile01=NONE.DAT\r\n",
       {{"EMPTY.DAT", {}}, {"NONE.DAT", {}}}},
      {"a 10 MB member", "[UPDATE]\r\nUpdateFile00=BIG.DAT\r\n", {{"BIG.DAT", big}}},
      {"200 members", manyScript, many},
      // 読んでね.TXT, and 表 with 0x5C as its second byte.
      {"Japanese names",
       "[UPDATE]\r\nUpdateFile00=\x93\xC7\x82\xF1\x82\xC5\x82\xCB.TXT\r\nUpdateFile01=\x95\x5C.DAT\r\n",
       {{"\x93\xC7\x82\xF1\x82\xC5\x82\xCB.TXT", Bytes("yomu")}, {"\x95\x5C.DAT", Bytes("hyo")}}},
  };
  ScratchDir out;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir folder;
    WriteFileOrDie(In(folder, "UPDATE.INI"),
                   Bytes("[SETUP]\r\nCompanyName=C\r\nGameTitle=T\r\nGameClass=W\r\nGameDir=D\r\n" +
                         c.script));
    std::vector<std::string> names;
    for (const File& f : c.files) {
      WriteFileOrDie(In(folder, f.name), f.content);
      names.push_back(f.name);
    }
    const std::string exe = out.File("updater" + std::to_string(n) + ".exe");
    const std::string package = out.File("package" + std::to_string(n) + ".xra");
    n++;
    ASSERT_EQ(RunCommand(CommandUpdater, {"updater", folder.path(), "-o", exe, "--stub",
                                          XRA_WIN64_STUB, "--level", "fast", "--force"}),
              kExitOk);
    // What `xra create` makes of the same files in packing order: the script, then the others
    // in byte order of their names.
    std::sort(names.begin(), names.end());
    std::vector<std::string> create = {"create", package, "--level", "fast",
                                       In(folder, "UPDATE.INI")};
    for (const std::string& name : names) create.push_back(In(folder, name));
    ASSERT_EQ(RunCommand(CommandCreate, create), kExitOk);
    ExpectSystemFinds(exe, ReadFileOrDie(package));
  }
}

}  // namespace
