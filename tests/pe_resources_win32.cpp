// What the system makes of the writer's output (Windows builds only): the image mapped by its
// section table, or opened as a data file, finds the new package and the wizard's
// dialog through the system's own resource lookup, and the system's checksum agrees.
#include <windows.h>
#include <imagehlp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/xra/pe_resources.h"

namespace {

std::vector<uint8_t> Payload(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 99;
  for (uint8_t& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// The bytes FindResource gives for a resource of the loaded module, or why none.
bool Lookup(HMODULE module, LPCSTR name, LPCSTR type, std::vector<uint8_t>* data,
            std::string* why) {
  HRSRC found = FindResourceA(module, name, type);
  if (found == nullptr) {
    *why = "FindResourceA: error " + std::to_string(GetLastError());
    return false;
  }
  const DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded == nullptr ? nullptr : LockResource(loaded);
  if (bytes == nullptr) {
    *why = "LoadResource/LockResource failed";
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  data->assign(p, p + size);
  return true;
}

// The base relocations the system finds, through its directory, in an image it mapped as code:
// what its loader applies when it maps the image elsewhere than at its preferred base. (Wine
// does not apply them to an image mapped without its references resolved, so what the loader
// did to the code cannot be seen there; the table it would use can.)
std::vector<uint8_t> MappedRelocations(HMODULE module) {
  ULONG size = 0;
  const uint8_t* table = static_cast<const uint8_t*>(
      ImageDirectoryEntryToData(module, TRUE, IMAGE_DIRECTORY_ENTRY_BASERELOC, &size));
  if (table == nullptr) return {};
  return std::vector<uint8_t>(table, table + size);
}

TEST(PeResourcesOnWindows, SystemFindsThePackageInWhatWasWritten) {
  const struct {
    const char* what;
    const char* stub;
    size_t size;
    bool mapAsImage;  // a 64-bit process maps only a 64-bit image as code
    bool renamed;     // the stub's type UPDATE renamed UPDATF first, so UPDATE is added before it
  } kCases[] = {
      {"win64, one byte", XRA_WIN64_UPDATE_EXE, 1, true, false},
      {"win64, 3 MB", XRA_WIN64_UPDATE_EXE, 3u << 20, true, false},
      {"win64, 3 MB, type added", XRA_WIN64_UPDATE_EXE, 3u << 20, true, true},
      {"win32, 3 MB", XRA_WIN32_UPDATE_EXE, 3u << 20, false, false},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> stub = ReadFileOrDie(c.stub);
    std::vector<uint8_t> package;
    std::string error;
    ASSERT_TRUE(ReadPeResource(stub, "UPDATE", 102, 1041, &package, &error)) << error;
    if (c.renamed) {
      // The directory's name, a length of 6 and six UTF-16 units, comes before any data (the
      // dialog's caption says UPDATE too, but not after a length).
      static const uint8_t kName[] = {6, 0, 'U', 0, 'P', 0, 'D', 0, 'A', 0, 'T', 0, 'E', 0};
      const auto at = std::search(stub.begin(), stub.end(), std::begin(kName), std::end(kName));
      ASSERT_NE(at, stub.end());
      at[12] = 'F';
      ASSERT_FALSE(ReadPeResource(stub, "UPDATE", 102, 1041, &package, &error));
      ASSERT_TRUE(ReadPeResource(stub, "UPDATF", 102, 1041, &package, &error)) << error;
    }
    const std::vector<uint8_t> payload = Payload(c.size);
    std::vector<uint8_t> out;
    ASSERT_TRUE(
        ReplacePeResource(stub, "UPDATE", 102, 1041, payload.data(), payload.size(), &out, &error))
        << error;
    // For a file of odd length the system's sum reads one byte past the end, which a mapped file
    // holds as zero; a copy with a zero byte of slack keeps that read inside a buffer of ours.
    std::vector<uint8_t> padded(out);
    padded.push_back(0);
    DWORD stored = 0, computed = 0;
    ASSERT_NE(
        CheckSumMappedFile(padded.data(), static_cast<DWORD>(out.size()), &stored, &computed),
        nullptr);
    EXPECT_EQ(stored, computed) << "the header's checksum and the system's";

    const std::string path = dir.File("written" + std::to_string(n++) + ".exe");
    WriteFileOrDie(path, out);
    std::vector<DWORD> flags = {LOAD_LIBRARY_AS_DATAFILE};
    if (c.mapAsImage) flags.push_back(DONT_RESOLVE_DLL_REFERENCES);
    for (DWORD flag : flags) {
      SCOPED_TRACE(flag == LOAD_LIBRARY_AS_DATAFILE ? "as a data file" : "mapped as an image");
      HMODULE module = LoadLibraryExA(path.c_str(), nullptr, flag);
      ASSERT_NE(module, nullptr) << "LoadLibraryExA: error " << GetLastError();
      std::vector<uint8_t> data;
      std::string why;
      EXPECT_TRUE(Lookup(module, MAKEINTRESOURCEA(102), "UPDATE", &data, &why)) << why;
      EXPECT_TRUE(data == payload) << data.size() << " bytes of " << payload.size();
      EXPECT_TRUE(Lookup(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5), &data, &why)) << why;
      EXPECT_FALSE(data.empty()) << "the wizard's dialog";
      if (c.renamed) {
        EXPECT_TRUE(Lookup(module, MAKEINTRESOURCEA(102), "UPDATF", &data, &why)) << why;
        EXPECT_TRUE(data == package) << "the renamed type keeps the stub's package";
      }
      if (flag == DONT_RESOLVE_DLL_REFERENCES) {
        HMODULE original = LoadLibraryExA(c.stub, nullptr, flag);
        ASSERT_NE(original, nullptr) << "LoadLibraryExA: error " << GetLastError();
        const std::vector<uint8_t> relocations = MappedRelocations(original);
        EXPECT_FALSE(relocations.empty());
        EXPECT_TRUE(MappedRelocations(module) == relocations)
            << "the moved image's base relocations, where the system finds them";
        FreeLibrary(original);
      }
      FreeLibrary(module);
    }
  }
}

}  // namespace
