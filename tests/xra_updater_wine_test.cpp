// The updater that the Windows build of xra wrote, as Windows sees it (Windows builds only): the
// system maps it by its section table and finds the package with its own resource lookup, and
// the package is byte for byte the one `xra create` makes of the same files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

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

TEST(XraUpdaterOnWindows, SystemFindsThePackageXraWrote) {
  const std::vector<uint8_t> package = ReadFileOrDie(XRA_WINE_PACKAGE);
  ASSERT_FALSE(package.empty());
  // As an image: sections at their addresses, as the loader puts them when the updater starts.
  const DWORD modes[] = {DONT_RESOLVE_DLL_REFERENCES, LOAD_LIBRARY_AS_DATAFILE};
  for (DWORD mode : modes) {
    SCOPED_TRACE(mode);
    HMODULE module = LoadLibraryExA(XRA_WINE_UPDATER, nullptr, mode);
    ASSERT_NE(module, nullptr) << XRA_WINE_UPDATER << ": error " << GetLastError();
    const std::vector<uint8_t> found = ResourceBytes(module, MAKEINTRESOURCEA(102), "UPDATE");
    EXPECT_TRUE(found == package) << found.size() << " bytes found, " << package.size()
                                  << " in the package";
    EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5)).empty())
        << "the wizard's dialog";
    FreeLibrary(module);
  }
}

}  // namespace
