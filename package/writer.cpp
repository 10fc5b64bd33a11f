/*
 * Lays out a package image in one buffer: a header-sized gap, then each member's stored bytes
 * padded by PackageSpan, then the directory bytes. The header is encoded into the gap once the
 * directory offset and entry count are known. EncodeDirectory builds the directory that
 * AssemblePackage is given.
 */
#include "package/writer.h"

namespace {
// A function, not an expression, so that a 32-bit build does not warn that it cannot fail.
bool Fits32(uint64_t value) { return value <= 0xFFFFFFFFull; }
}  // namespace

std::vector<uint8_t> EncodeDirectory(const std::vector<PackageMemberInput>& members) {
  std::vector<PackageEntry> entries(members.size());
  for (size_t i = 0; i < members.size(); i++) {
    entries[i] = members[i].entry;
    // storedSize always comes from the stored bytes, whatever the caller's entry held.
    entries[i].storedSize = static_cast<uint32_t>(members[i].stored.size());
  }
  return EncodeDirectory(entries);
}

std::vector<uint8_t> EncodeDirectory(const std::vector<PackageEntry>& entries) {
  std::vector<uint8_t> out(entries.size() * kPackageEntrySize);
  for (size_t i = 0; i < entries.size(); i++) {
    EncodePackageEntry(entries[i], &out[i * kPackageEntrySize]);
  }
  return out;
}

bool AssemblePackage(const std::vector<PackageMemberInput>& members,
                     const std::vector<uint8_t>& directory, bool directoryCompressed,
                     std::vector<uint8_t>* image) {
  // The first pass applies PackageSpan to each stored size, as the second pass does to the running
  // image size, so that header.directoryOffset matches where the directory is appended.
  uint64_t offset = kPackageHeaderSize;
  for (const PackageMemberInput& m : members) {
    if (!Fits32(m.stored.size())) return false;
    offset += PackageSpan(static_cast<uint32_t>(m.stored.size()));
  }
  // The member limit keeps the directory's size within 32 bits: 0x07FFFFFF entries of 32 bytes
  // make 0xFFFFFFE0.
  if (members.size() > 0x07FFFFFFull || !Fits32(offset + directory.size())) return false;
  image->assign(kPackageHeaderSize, 0);
  image->reserve(static_cast<size_t>(offset + directory.size()));
  for (const PackageMemberInput& m : members) {
    image->insert(image->end(), m.stored.begin(), m.stored.end());
    image->resize(static_cast<size_t>(PackageSpan(static_cast<uint32_t>(image->size()))), 0);
  }
  PackageHeader header;
  header.magic = kPackageMagic;
  header.flags = directoryCompressed ? kPackageDirectoryCompressed : 0;
  header.directoryOffset = static_cast<uint32_t>(offset);
  header.entryCount = static_cast<uint32_t>(members.size());
  EncodePackageHeader(header, image->data());
  image->insert(image->end(), directory.begin(), directory.end());
  return true;
}
