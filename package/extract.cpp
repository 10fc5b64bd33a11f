#include "package/extract.h"

#include <stdio.h>
#include <string.h>

#include "package/decompress.h"
#include "package/member.h"
#include "package/package.h"
#include "package/wholefile.h"
#include "platform/platform.h"
#include "updater/shared_state.h"

namespace {

PlatProc gFreeSpaceEx = nullptr;

// Looks GetDiskFreeSpaceExA up until it is found; systems without it fall back on every call.
PlatProc FreeSpaceExProc() {
  if (gFreeSpaceEx == nullptr) {
    PlatLibrary kernel = PlatLoadLibrary("kernel32.dll");
    if (kernel != nullptr) {
      gFreeSpaceEx = PlatFindProc(kernel, "GetDiskFreeSpaceExA");
      PlatFreeLibrary(kernel);
    }
  }
  return gFreeSpaceEx;
}

enum ExpandResult { ExpandOk, ExpandBadStream, ExpandWriteFailed };

// Expands a compressed member's stream, which lies whole in the image, into `file`, or only
// checks it when `file` is null.
ExpandResult Expand(StreamDecoder* decoder, const uint8_t* stream, const PackageEntry& entry,
                    ReplaceFile* file) {
  StreamDecoderStart(decoder, entry.size);
  uint32_t left = entry.storedSize;
  for (;;) {
    uint32_t used = 0, count = 0;
    const uint8_t* piece = nullptr;
    const DecodeStatus status = StreamDecoderRun(decoder, stream, left, 1, &used, &piece, &count);
    stream += used;
    left -= used;
    if (file != nullptr && count != 0 && !WriteReplaceFile(file, piece, count, nullptr)) {
      return ExpandWriteFailed;
    }
    if (status == DecodeOk) return ExpandOk;
    if (status != DecodeMore) return ExpandBadStream;
  }
}

}  // namespace

int QueryFreeSpace(const char* root, uint64_t* freeToCaller, uint64_t* total,
                   uint64_t* totalFree) {
  PlatProc proc = FreeSpaceExProc();
  if (proc != nullptr && PlatCallDiskFreeSpaceEx(proc, root, freeToCaller, total, totalFree)) {
    return 1;
  }
  uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!PlatGetDiskFreeSpace(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                            &totalClusters)) {
    return 0;
  }
  // In 64 bits throughout, so that no product of the four counts can wrap.
  const uint64_t cluster = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
  *freeToCaller = freeClusters * cluster;
  *total = totalClusters * cluster;
  if (totalFree != nullptr) *totalFree = *freeToCaller;
  return 1;
}

int ExtractMember(const char* name, const char* destination, int newerOnly) {
  const PackageDirectory* directory = ThePackage.directory;
  uint32_t offset = 0;
  const int32_t index = (directory != nullptr && directory->header.entryCount != 0)
                            ? FindMember(directory, name, &offset)
                            : -1;
  if (index < 0) {
    ReportUpdateError("Can't Find File in Resource !!");
    return 0;
  }
  const PackageEntry& entry = ThePackage.entries[index];
  if (strlen(destination) >= static_cast<size_t>(kPathSize)) return 0;

  // The whole member must fit, whatever the destination already holds. A volume that cannot be
  // queried (a path without a drive letter) is not held against the update.
  char root[3];
  const size_t rootLength = strnlen(destination, 2);
  memcpy(root, destination, rootLength);
  root[rootLength] = '\0';
  uint64_t freeBytes = 0, totalBytes = 0;
  if (QueryFreeSpace(root, &freeBytes, &totalBytes, nullptr) && entry.size > freeBytes) {
    char message[kPathSize];
    snprintf(message, sizeof message,
             "ディスク容量が足りません。%s ドライブに %u バイトの空き容量が必要です", root,
             static_cast<unsigned>(entry.size - freeBytes));
    ReportUpdateError(message);
    return 0;
  }

  // The member is checked before the destination is looked at, and a compressed one expanded a
  // piece at a time on its way into the file, so memory does not grow with its size.
  const uint8_t* data = nullptr;
  if (MemberData(ThePackage.image, ThePackage.imageSize, entry, offset, &data) != MemberOk) {
    return 0;
  }
  StreamDecoder* decoder = nullptr;
  if (entry.flags & kEntryCompressed) {
    decoder = static_cast<StreamDecoder*>(PlatAlloc(sizeof(StreamDecoder)));
    if (decoder == nullptr) {
      ReportUpdateError("Can't Allocate Memory !!");
      return 0;
    }
  }

  int result = 0;
  const uint32_t attributes = PlatGetFileAttributes(destination);
  const bool exists = attributes != PlatAttrInvalid;
  bool cleared = false;
  if (exists && (attributes & PlatAttrDirectory)) goto done;
  if (exists && (attributes & PlatAttrReadOnly)) {
    cleared = PlatSetFileAttributes(destination, PlatAttrNormal) != 0;
  }
  if (newerOnly == 1 && exists) {
    PlatFile file = PlatOpenRead(destination);
    if (file != nullptr) {
      uint64_t written = 0;
      const bool known = PlatGetFileTimes(file, nullptr, nullptr, &written) != 0;
      PlatCloseFile(file);
      if (known && written > entry.time) {
        // Kept: but a damaged member still counts as failed, whatever the file beside it.
        result = decoder == nullptr || Expand(decoder, data, entry, nullptr) == ExpandOk;
        if (!result && cleared) PlatSetFileAttributes(destination, attributes);
        goto done;
      }
    }
  }
  if (decoder == nullptr) {
    result = WriteWholeFile(destination, data, entry.size, &entry.time);
  } else {
    ReplaceFile file;
    if (BeginReplaceFile(&file, destination, &entry.time, nullptr)) {
      const ExpandResult expanded = Expand(decoder, data, entry, &file);
      if (expanded == ExpandOk) {
        result = FinishReplaceFile(&file, nullptr);
      } else {
        AbandonReplaceFile(&file);
        // A damaged stream leaves the file exactly as it was, its read-only attribute too.
        if (expanded == ExpandBadStream && cleared) {
          PlatSetFileAttributes(destination, attributes);
        }
      }
    }
  }
done:
  PlatFree(decoder);
  return result;
}
