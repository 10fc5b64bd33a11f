// Memory, volumes, library lookup and message boxes of the Linux stand-in, and its test controls.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/box_recorder.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"

struct PlatLibraryRecord {
  int unused;
};
struct PlatProcRecord {
  int unused;
};

namespace {
PlatLibraryRecord gKernel32;
PlatProcRecord gFreeSpaceEx;

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

HostState& Host() {
  static HostState state;
  return state;
}

const HostDrive* HostDriveOf(const char* path) {
  if (path == nullptr || path[0] == '\0' || path[1] != ':') return nullptr;
  auto it = Host().drives.find(UpperLetter(path[0]));
  return it == Host().drives.end() ? nullptr : &it->second;
}

// Every count, drive, queue, window and scripted failure goes back to its default at once.
void HostReset() {
  Host() = HostState();
  ClearRecordedBoxes();
}

int HostOpenFiles() { return Host().openFiles; }
int HostLiveBlocks() { return Host().liveBlocks; }
int HostOpenKeys() { return Host().openKeys; }
int HostComInits() { return Host().comInits; }

std::string HostLower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Replaces the whole drive record, so an earlier HostSetExactNames for this letter is lost.
void HostMapDrive(char letter, const std::string& folder, uint32_t driveType, uint64_t freeBytes,
                  uint64_t totalBytes) {
  HostDrive drive;
  drive.folder = folder;
  drive.type = driveType;
  drive.freeBytes = freeBytes;
  drive.totalBytes = totalBytes;
  Host().drives[UpperLetter(letter)] = drive;
}

// On a letter not yet mapped, this creates a drive with the default fields: unknown type and no
// medium folder.
void HostSetFreeBytes(char letter, uint64_t freeBytes) {
  Host().drives[UpperLetter(letter)].freeBytes = freeBytes;
}

void HostSetExactNames(char letter, bool exact) {
  Host().drives[UpperLetter(letter)].exactNames = exact;
}

void HostSetDriveMedium(char letter, const std::string& folder) {
  Host().drives[UpperLetter(letter)].folder = folder;
}

void HostSetFreeSpaceExAvailable(bool available) { Host().freeSpaceExAvailable = available; }
void HostSetFreeSpaceExFails(bool fails) { Host().freeSpaceExFails = fails; }
void HostSetFreeSpaceUnknown(bool unknown) { Host().freeSpaceUnknown = unknown; }
int HostFreeSpaceExLookups() { return Host().freeSpaceExLookups; }

void HostFailNextWrites(int count, uint32_t bytesBefore) {
  Host().failWrites = count;
  Host().failWriteBytesBefore = bytesBefore;
}
void HostFailNextSetTimes(int count) { Host().failSetTimes = count; }
void HostFailNextAllocs(int count) { Host().failAllocs = count; }

const char* HostOpName(HostOp op) {
  // Indexed by HostOp's value, so the order must follow the enum's.
  static const char* const kNames[] = {"open",   "create",        "write",          "set time",
                                       "set attributes", "replace", "delete", "create folder",
                                       "registry query", "shell copy", "alloc", "profile read"};
  const int i = static_cast<int>(op);
  return i >= 0 && i < static_cast<int>(HostOp::Count) ? kNames[i] : "?";
}

void HostFailCall(HostOp op, int k) {
  HostState& h = Host();
  h.failOp = op;
  // The target is absolute: with 3 calls counted so far and k = 2, the 5th call fails. A k of 0 or
  // less, or HostOp::Count, gives 0, which no count reaches because counts start at 1.
  h.failAt = k > 0 && op != HostOp::Count ? h.calls[static_cast<int>(op)] + k : 0;
}

int HostCallCount(HostOp op) { return Host().calls[static_cast<int>(op)]; }

std::string HostFailedCall() { return Host().failedCall; }

bool HostFailsNow(HostOp op, const std::string& what) {
  HostState& h = Host();
  // Counted before the check, so every call counts, and only the one exact call fails.
  const int count = ++h.calls[static_cast<int>(op)];
  if (op != h.failOp || count != h.failAt) return false;
  h.failedCall = what;
  return true;
}

// Each block carries its size in a header of its own, for the counts of bytes in use.
constexpr size_t kBlockHeader = 16;

void* PlatAlloc(uint32_t size) {
  HostState& h = Host();
  // These failures return before HostFailsNow, so they are not counted as Alloc calls.
  if (h.failAllocs > 0) {
    h.failAllocs--;
    return nullptr;
  }
  if (HostFailsNow(HostOp::Alloc, std::to_string(size) + " bytes")) return nullptr;
  // A zero-byte request still gets a real block, which PlatFree accepts; the 4-byte size sits at
  // the start of the header.
  uint8_t* raw = static_cast<uint8_t*>(malloc(kBlockHeader + (size == 0 ? 1 : size)));
  if (raw == nullptr) return nullptr;
  memcpy(raw, &size, sizeof size);
  h.liveBlocks++;
  h.heapBytes += size;
  if (h.heapBytes > h.peakHeapBytes) h.peakHeapBytes = h.heapBytes;
  return raw + kBlockHeader;
}

// Accepts only pointers from PlatAlloc, since the size is read back from the header before them.
void PlatFree(void* block) {
  if (block == nullptr) return;
  uint8_t* raw = static_cast<uint8_t*>(block) - kBlockHeader;
  uint32_t size = 0;
  memcpy(&size, raw, sizeof size);
  HostState& h = Host();
  h.liveBlocks--;
  h.heapBytes -= size;
  free(raw);
}

uint64_t HostPeakHeapBytes() {
  // Relative to the level at HostResetPeakHeap: 100 bytes then, with a later peak of 350, gives
  // 250.
  return static_cast<uint64_t>(Host().peakHeapBytes - Host().peakBase);
}

void HostResetPeakHeap() {
  HostState& h = Host();
  h.peakHeapBytes = h.peakBase = h.heapBytes;
}

uint32_t PlatGetDriveType(const char* root) {
  const HostDrive* drive = HostDriveOf(root);
  if (drive == nullptr) return PlatDriveNoRoot;
  return drive->type;
}

int PlatGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                         uint32_t* freeClusters, uint32_t* totalClusters) {
  const HostDrive* drive = HostDriveOf(root);
  if (drive == nullptr || drive->folder.empty() || Host().freeSpaceUnknown) return 0;
  // The old call reports at most 2^32-1 clusters; a volume beyond that shows as full-sized.
  const uint64_t cluster = 4096;
  *sectorsPerCluster = 8;
  *bytesPerSector = 512;
  *freeClusters = static_cast<uint32_t>(std::min<uint64_t>(drive->freeBytes / cluster, 0xFFFFFFFFu));
  *totalClusters =
      static_cast<uint32_t>(std::min<uint64_t>(drive->totalBytes / cluster, 0xFFFFFFFFu));
  return 1;
}

PlatLibrary PlatLoadLibrary(const char* name) {
  if (name == nullptr || strcasecmp(name, "kernel32.dll") != 0) return nullptr;
  return &gKernel32;
}

// Each lookup of the name is counted, even when the call is reported as unavailable.
PlatProc PlatFindProc(PlatLibrary library, const char* name) {
  if (library != &gKernel32 || strcmp(name, "GetDiskFreeSpaceExA") != 0) return nullptr;
  Host().freeSpaceExLookups++;
  return Host().freeSpaceExAvailable ? &gFreeSpaceEx : nullptr;
}

// Both handles are static, so there is nothing to release.
void PlatFreeLibrary(PlatLibrary) {}

int PlatCallDiskFreeSpaceEx(PlatProc proc, const char* root, uint64_t* freeToCaller,
                            uint64_t* total, uint64_t* totalFree) {
  // A scripted unknown free space fails this call and the older one alike.
  if (proc != &gFreeSpaceEx || Host().freeSpaceExFails || Host().freeSpaceUnknown) return 0;
  const HostDrive* drive = HostDriveOf(root);
  if (drive == nullptr || drive->folder.empty()) return 0;
  *freeToCaller = drive->freeBytes;
  *total = drive->totalBytes;
  if (totalFree != nullptr) *totalFree = drive->freeBytes;
  return 1;
}

