// The package directory loader in its file form (LoadPackageDirectoryStatus with a path and size
// 0: the header and the directory read from the file, the members left where they are, as xra
// list, test and extract read a package) against its memory form (the same call on the whole
// image), on arbitrary package bytes.
//
// Never: read outside the file's bytes or the image, or give a verdict the other form does not.
// Checks: both forms agree on the verdict (the file form also refuses a file that does not begin
// with the package's magic, which the memory form, given the updater's own resource, does not
// look at; so the file form's verdict is the memory form's once the magic is right, as xra's
// LoadPackageBytes has it), and, when they load, on every byte of the header and the decoded
// entries; every member's offset and its verdict for a package of this size (CheckMember, what
// the file form's readers use, against MemberData on the image) agree, and the stored bytes of
// each member that passes read from the file equal those in the image.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "fuzz/fuzz_file.h"
#include "package/member.h"
#include "package/package.h"
#include "platform/platform.h"

namespace {

// `count` bytes at `offset` of the file, or false.
bool ReadAt(const char* path, uint32_t offset, uint32_t count, std::vector<uint8_t>* out) {
  PlatFile file = PlatOpenRead(path);
  if (file == nullptr) return false;
  out->assign(count, 0);
  uint32_t done = 0;
  const bool ok = PlatSeekFile(file, offset) &&
                  (count == 0 || (PlatReadFile(file, out->data(), count, &done) && done == count));
  PlatCloseFile(file);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string path = WriteFuzzFile("package_file_fuzz", data, size);
  if (path.empty()) return 0;

  PackageStatus fileStatus = PackageOk;
  PackageDirectory* fromFile = LoadPackageDirectoryStatus(path.c_str(), 0, &fileStatus);
  Require((fromFile != nullptr) == (fileStatus == PackageOk));

  if (size == 0) {
    // No memory form: size 0 names a file.
    Require(fileStatus == PackageTooShort);
    RemoveFuzzFile(path);
    return 0;
  }
  PackageStatus memoryStatus = PackageOk;
  PackageDirectory* fromMemory =
      LoadPackageDirectoryStatus(data, static_cast<uint32_t>(size), &memoryStatus);
  Require((fromMemory != nullptr) == (memoryStatus == PackageOk));

  PackageHeader header{};
  if (size >= kPackageHeaderSize) DecodePackageHeader(data, &header);
  const bool badMagic = size >= kPackageHeaderSize && header.magic != kPackageMagic;
  const PackageStatus expected = badMagic ? PackageBadMagic : memoryStatus;
  // A block that cannot be had says nothing about the package.
  const bool starved = fileStatus == PackageNoMemory || memoryStatus == PackageNoMemory;
  if (!starved) {
    Require(fileStatus != PackageCannotOpen && fileStatus != PackageReadFailed);
    Require(fileStatus == expected);
  }

  if (fromFile != nullptr && fromMemory != nullptr) {
    const uint32_t count = fromFile->header.entryCount;
    Require(count == fromMemory->header.entryCount);
    Require(memcmp(fromFile, fromMemory,
                   kPackageHeaderSize + static_cast<size_t>(count) * kPackageEntrySize) == 0);
    std::vector<uint64_t> fileOffsets(count), memoryOffsets(count);
    MemberOffsets(fromFile, fileOffsets.data());
    MemberOffsets(fromMemory, memoryOffsets.data());
    Require(fileOffsets == memoryOffsets);
    const PackageEntry* entries = DirectoryEntries(fromFile);
    for (uint32_t i = 0; i < count; i++) {
      Require(MemberOffset(fromFile, i) == fileOffsets[i]);
      const MemberStatus checked =
          CheckMember(static_cast<uint32_t>(size), entries[i], fileOffsets[i]);
      const uint8_t* inImage = nullptr;
      const MemberStatus inMemory =
          MemberData(data, static_cast<uint32_t>(size), DirectoryEntries(fromMemory)[i],
                     memoryOffsets[i], &inImage);
      Require(checked == inMemory);
      if (checked != MemberOk) continue;
      // The loader has checked that the members end before the directory.
      Require(fileOffsets[i] + entries[i].storedSize <= header.directoryOffset);
      std::vector<uint8_t> stored;
      Require(ReadAt(path.c_str(), static_cast<uint32_t>(fileOffsets[i]), entries[i].storedSize,
                     &stored));
      Require(entries[i].storedSize == 0 ||
              memcmp(stored.data(), inImage, entries[i].storedSize) == 0);
    }
  }
  PlatFree(fromFile);
  PlatFree(fromMemory);
  RemoveFuzzFile(path);
  return 0;
}
