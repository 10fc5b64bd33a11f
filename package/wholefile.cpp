#include "package/wholefile.h"

#include <string.h>

#include "platform/platform.h"

const char* volatile gWholeFileTemporary = nullptr;
ReplaceFile* volatile gPendingReplaces = nullptr;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr uint32_t kRandomDigits = 8;      // 32 random bits a name
constexpr uint32_t kUsualNameLength = 16;  // "~xra" + 8 hex digits + ".tmp"
// Names drawn before giving up. A clash needs someone to have taken that very name; even a
// folder holding thousands of leftover or planted names lets a later draw through.
constexpr int kAttempts = 100;

// ERROR_PATH_NOT_FOUND on Windows (a missing folder on the way); no error number of Linux's.
constexpr uint32_t kPathNotFound = 3;

// Creates a new temporary file in the folder of `path`, with its name in `out` (`limit` bytes).
// Returns none with the reason in `error` when no name fits or every drawn name was taken.
PlatFile CreateTemporary(const char* path, char* out, uint32_t limit, uint32_t* error) {
  const uint32_t folder = PlatFolderLength(path);
  if (folder + 1 >= limit) {
    *error = PlatErrorPathTooLong;
    return nullptr;
  }
  const uint32_t room = limit - 1 - folder;  // bytes for the name, before its terminator
  const bool usual = room >= kUsualNameLength;
  const uint32_t prefix = usual ? 4 : 1;
  const uint32_t digits = usual ? kRandomDigits : (room - 1 < kRandomDigits ? room - 1 : kRandomDigits);
  memcpy(out, path, folder);
  char* name = out + folder;
  memcpy(name, "~xra", prefix);
  // With room for "~" alone there is one name to try.
  const int attempts = digits == 0 ? 1 : kAttempts;
  for (int attempt = 0; attempt < attempts; attempt++) {
    uint8_t random[kRandomDigits / 2];
    PlatRandom(random, sizeof random);
    for (uint32_t k = 0; k < digits; k++) {
      name[prefix + k] = kHex[(random[k / 2] >> (k % 2 ? 0 : 4)) & 0xF];
    }
    memcpy(name + prefix + digits, usual ? ".tmp" : "", usual ? 5 : 1);
    int exists = 0;
    // Named for a signal handler before the file exists, so that there is no moment when the
    // file is there and the handler does not know it. A handler that comes before it is made
    // finds nothing to remove, and one that comes after a clash finds another's file of a name
    // drawn at random a moment ago, which is as good as never.
    gWholeFileTemporary = out;
    PlatFile file = PlatCreateNew(out, &exists);
    if (file != nullptr) return file;
    *error = PlatLastError();
    gWholeFileTemporary = nullptr;
    if (!exists) return nullptr;
  }
  return nullptr;
}

int WriteAll(PlatFile file, const void* data, uint32_t count) {
  uint32_t done = 0;
  return PlatWriteFile(file, data, count, &done) && done == count;
}

}  // namespace

void* ReadWholeFileReason(const char* path, uint32_t* size, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  PlatFile file = PlatOpenRead(path);
  if (file == nullptr) {
    *error = PlatLastError();
    return nullptr;
  }
  uint32_t length = 0;
  void* block = nullptr;
  if (PlatFileSize(file, &length)) {
    block = PlatAlloc(length);
    if (block == nullptr) *error = PlatLastError();
  } else {
    *error = PlatLastError();
  }
  if (block != nullptr) {
    uint32_t done = 0;
    uint8_t more = 0;
    uint32_t beyond = 0;
    // A short read would hand bytes that were never read to a caller that writes them back, and
    // a file that goes on past its size (one growing, or of /proc, whose size says 0) would be
    // taken for fewer bytes than it holds.
    if (!PlatReadFile(file, block, length, &done)) {
      *error = PlatLastError();
    } else if (done != length || !PlatReadFile(file, &more, 1, &beyond) || beyond != 0) {
      *error = PlatErrorSizeChanged;
    }
    if (*error != 0) {
      PlatFree(block);
      block = nullptr;
    }
  }
  PlatCloseFile(file);
  if (block != nullptr && size != nullptr) *size = length;
  return block;
}

void* ReadWholeFile(const char* path, uint32_t* size) {
  return ReadWholeFileReason(path, size, nullptr);
}

int BeginReplaceFile(ReplaceFile* r, const char* path, const uint64_t* time, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  r->file = nullptr;
  r->temporary = nullptr;
  r->path = path;
  r->haveTime = time != nullptr;
  r->time = time != nullptr ? *time : 0;
  r->keepCreation = false;
  r->kept = 0;
  r->pending = false;
  r->next = nullptr;
  const uint32_t limit = PlatPathLimit();
  if (strlen(path) >= limit) {
    *error = PlatErrorPathTooLong;
    return 0;
  }
  r->temporary = static_cast<char*>(PlatAlloc(limit));
  if (r->temporary == nullptr) {
    *error = PlatLastError();
    return 0;
  }
  r->file = CreateTemporary(path, r->temporary, limit, error);
  if (r->file == nullptr) {
    PlatFree(r->temporary);
    r->temporary = nullptr;
    return 0;
  }
  // Without a time of its own the file keeps the creation time of the one it replaces, as a
  // rewrite in place would.
  if (time == nullptr) {
    PlatFile old = PlatOpenRead(path);
    if (old != nullptr) {
      r->keepCreation = PlatGetFileTimes(old, &r->kept, nullptr, nullptr) != 0;
      PlatCloseFile(old);
    }
  }
  if (!PlatCopyPermissions(path, r->file)) {
    *error = PlatLastError();
    AbandonReplaceFile(r);
    return 0;
  }
  return 1;
}

int WriteReplaceFile(ReplaceFile* r, const void* data, uint32_t count, uint32_t* error) {
  if (WriteAll(r->file, data, count)) return 1;
  if (error != nullptr) *error = PlatLastError();
  return 0;
}

namespace {

// Takes a closed temporary file off the list of those waiting to be put in place. One pointer
// store unlinks it, so a signal handler walking the list meets it whole or not at all.
void Unlist(ReplaceFile* r) {
  if (!r->pending) return;
  ReplaceFile* volatile* link = &gPendingReplaces;
  while (*link != nullptr && *link != r) link = &(*link)->next;
  if (*link == r) *link = r->next;
  r->pending = false;
}

// Removes the temporary file and lets go of its name.
void Discard(ReplaceFile* r) {
  if (r->temporary == nullptr) return;
  PlatDeleteFile(r->temporary);
  Unlist(r);
  if (gWholeFileTemporary == r->temporary) gWholeFileTemporary = nullptr;
  PlatFree(r->temporary);
  r->temporary = nullptr;
}

}  // namespace

int CloseReplaceFile(ReplaceFile* r, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  int ok = 1;
  if (r->haveTime) ok = PlatSetFileTimes(r->file, &r->time, &r->time, &r->time);
  if (ok && r->keepCreation) PlatSetFileTimes(r->file, &r->kept, nullptr, nullptr);
  if (!ok) *error = PlatLastError();
  PlatCloseFile(r->file);
  r->file = nullptr;
  if (!ok) {
    Discard(r);
    return 0;
  }
  // Listed before the one name is let go, so that no moment leaves it unknown to a handler.
  r->next = gPendingReplaces;
  gPendingReplaces = r;
  r->pending = true;
  if (gWholeFileTemporary == r->temporary) gWholeFileTemporary = nullptr;
  return 1;
}

int CommitReplaceFile(ReplaceFile* r, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  const int ok = PlatReplaceFile(r->temporary, r->path);
  if (!ok) {
    *error = PlatLastError();
    Discard(r);
    return 0;
  }
  Unlist(r);
  PlatFree(r->temporary);
  r->temporary = nullptr;
  return 1;
}

int FinishReplaceFile(ReplaceFile* r, uint32_t* error) {
  return CloseReplaceFile(r, error) && CommitReplaceFile(r, error);
}

void AbandonReplaceFile(ReplaceFile* r) {
  if (r->file != nullptr) PlatCloseFile(r->file);
  r->file = nullptr;
  Discard(r);
}

int SetAsideFile(const char* path, char* aside, uint32_t* error) {
  uint32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  aside[0] = '\0';
  if (strlen(path) >= PlatPathLimit()) {
    *error = PlatErrorPathTooLong;
    return 0;
  }
  // The name is taken by an empty file made exclusively, which the move then replaces. The
  // move itself tells whether anything stands at the path: an attribute test would follow a
  // link, and take one that leads nowhere for nothing at all.
  PlatFile placeholder = CreateTemporary(path, aside, PlatPathLimit(), error);
  gWholeFileTemporary = nullptr;
  if (placeholder == nullptr) {
    aside[0] = '\0';
    return 0;
  }
  PlatCloseFile(placeholder);
  if (PlatReplaceFile(path, aside)) return 1;
  *error = PlatLastError();
  const bool nothing = *error == PlatErrorFileNotFound || *error == kPathNotFound;
  // A placeholder that cannot be removed again is a failure of its own: it stays behind.
  if (!PlatDeleteFile(aside)) {
    *error = PlatLastError();
    aside[0] = '\0';
    return 0;
  }
  aside[0] = '\0';
  if (nothing) *error = 0;
  return nothing ? 1 : 0;
}

int WriteWholeFileReason(const char* path, const void* data, uint32_t count, const uint64_t* time,
                         uint32_t* error) {
  ReplaceFile r;
  if (!BeginReplaceFile(&r, path, time, error)) return 0;
  if (!WriteReplaceFile(&r, data, count, error)) {
    AbandonReplaceFile(&r);
    return 0;
  }
  return FinishReplaceFile(&r, error);
}

int WriteWholeFile(const char* path, const void* data, uint32_t count, const uint64_t* time) {
  return WriteWholeFileReason(path, data, count, time, nullptr);
}
