/*
 * Locates a member's data by walking the directory from the end of the header, adding each earlier
 * entry's padded stored size, then checks that data against the image before handing it out.
 * FindMember, MemberOffset and MemberOffsets share that walk; CheckMember and MemberData are the
 * checks, and MemberContent adds expansion into a new heap block for compressed members.
 */
#include "package/member.h"

#include "package/decompress.h"
#include "platform/platform.h"

namespace {
const PackageEntry* EntriesOf(const PackageDirectory* directory) {
  return DirectoryEntries(const_cast<PackageDirectory*>(directory));
}
}  // namespace

int32_t FindMember(const PackageDirectory* directory, const char* name, uint32_t* offset) {
  const PackageEntry* entries = EntriesOf(directory);
  uint64_t at = kPackageHeaderSize;
  for (uint32_t i = 0; i < directory->header.entryCount; i++) {
    if (PlatCompareNoCase(entries[i].name, name) == 0) {
      // The loader has checked that all members end before the directory, so `at` fits.
      *offset = static_cast<uint32_t>(at);
      return static_cast<int32_t>(i);
    }
    at += PackageSpan(entries[i].storedSize);
  }
  return -1;
}

uint64_t MemberOffset(const PackageDirectory* directory, uint32_t index) {
  const PackageEntry* entries = EntriesOf(directory);
  uint64_t at = kPackageHeaderSize;
  // An index at or past entryCount stops the walk at the offset just after the last member.
  for (uint32_t i = 0; i < index && i < directory->header.entryCount; i++) {
    at += PackageSpan(entries[i].storedSize);
  }
  return at;
}

void MemberOffsets(const PackageDirectory* directory, uint64_t* offsets) {
  const PackageEntry* entries = EntriesOf(directory);
  uint64_t at = kPackageHeaderSize;
  for (uint32_t i = 0; i < directory->header.entryCount; i++) {
    offsets[i] = at;
    at += PackageSpan(entries[i].storedSize);
  }
}

MemberStatus CheckMember(uint32_t imageSize, const PackageEntry& entry, uint64_t offset) {
  // The offset is compared first so that imageSize - offset cannot wrap: with imageSize 100,
  // offset 90 and storedSize 20, 20 exceeds the 10 bytes left, giving MemberOutsideImage.
  if (offset > imageSize || entry.storedSize > imageSize - offset) return MemberOutsideImage;
  if (!(entry.flags & kEntryCompressed)) {
    if (entry.size != entry.storedSize) return MemberSizeMismatch;
  } else if (entry.size > MaxDecodedSize(entry.storedSize)) {
    // Claims more than its stream could hold: refused before anything of that size is made.
    return MemberBadStream;
  }
  return MemberOk;
}

MemberStatus MemberData(const uint8_t* image, uint32_t imageSize, const PackageEntry& entry,
                        uint64_t offset, const uint8_t** data) {
  *data = nullptr;
  const MemberStatus status = CheckMember(imageSize, entry, offset);
  if (status == MemberOk) *data = image + offset;
  return status;
}

const uint8_t* MemberContent(const uint8_t* image, uint32_t imageSize, const PackageEntry& entry,
                             uint64_t offset, void** block, MemberStatus* status,
                             DecodeStatus* decodeStatus) {
  *block = nullptr;
  if (decodeStatus != nullptr) *decodeStatus = DecodeOk;
  const uint8_t* data = nullptr;
  *status = MemberData(image, imageSize, entry, offset, &data);
  if (*status != MemberOk) {
    // A size larger than the stream could yield is reported to the decoder-status caller as
    // DecodeShort, since no decoding was tried.
    if (*status == MemberBadStream && decodeStatus != nullptr) *decodeStatus = DecodeShort;
    return nullptr;
  }
  // A stored member is returned in place with `block` left null, so the caller has nothing to
  // free.
  if (!(entry.flags & kEntryCompressed)) return data;
  void* out = PlatAlloc(entry.size);
  if (out == nullptr) {
    *status = MemberNoMemory;
    return nullptr;
  }
  // On failure the block is released here, so the caller frees nothing either way.
  if (!DecompressBlock(out, entry.size, data, entry.storedSize, decodeStatus)) {
    PlatFree(out);
    *status = MemberBadStream;
    return nullptr;
  }
  *block = out;
  return static_cast<const uint8_t*>(out);
}
