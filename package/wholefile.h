// Whole-file helpers shared by member extraction, the update run and the tools.
//
// ReadWholeFile returns a new global-heap block (owned by the caller, released with PlatFree)
// holding every byte of the file, and its size in `size` when that is not null; none when the
// file cannot be opened, sized, allocated or read in full, or is not an ordinary file.
//
// WriteWholeFile replaces the file at `path` with `count` bytes of `data`, and, when `time` is
// not null, gives it that time as its creation, last-access and last-write time. It writes a new
// temporary file beside the destination and puts it in place only once every byte and the time
// are written, so a failure leaves the old file as it was and no temporary file behind. The
// temporary file is created exclusively under a name drawn at random, so nothing that already
// has a name in the folder (a file, a link) is ever opened or followed, and a name someone else
// took is simply drawn again; where the folder leaves too little room for the usual name, a
// shorter one takes what room there is. The new file keeps the permissions of the one it
// replaces (Linux) and, without a time of its own, its creation time. A path the system's calls
// cannot take, or whose folder leaves no room for any temporary name, is refused. Returns 1 on
// success, 0 on failure. Neither shows anything.
//
// The ...Reason forms give, on failure, the reason in `error` (as PlatLastError gives it).
#ifndef PACKAGE_WHOLEFILE_H
#define PACKAGE_WHOLEFILE_H

#include <stdint.h>

#include "platform/platform.h"

void* ReadWholeFile(const char* path, uint32_t* size);
void* ReadWholeFileReason(const char* path, uint32_t* size, uint32_t* error);
int WriteWholeFile(const char* path, const void* data, uint32_t count, const uint64_t* time);
int WriteWholeFileReason(const char* path, const void* data, uint32_t count, const uint64_t* time,
                         uint32_t* error);

// The same a piece at a time, for content that is never in memory whole. BeginReplaceFile makes
// the temporary file beside `path` (the time, when not null, is copied for later);
// WriteReplaceFile appends to it; FinishReplaceFile gives it its times and puts it in place, or
// removes it when either fails; AbandonReplaceFile removes it, leaving `path` as it was. After a
// successful Begin, exactly one of Finish and Abandon must follow. Finish is CloseReplaceFile
// (the times, then the file closed, waiting in gPendingReplaces) and CommitReplaceFile (put in
// place), which a caller may call apart, to put several files in place only once all are
// written; Abandon also takes back a closed one. Each returns 1 on success, 0 with the reason in
// `error` (which may be null), the temporary file then removed.
struct ReplaceFile {
  PlatFile file;
  char* temporary;
  const char* path;
  uint64_t time;
  uint64_t kept;  // the replaced file's creation time, when keepCreation
  bool haveTime;
  bool keepCreation;
  bool pending;              // closed and listed in gPendingReplaces
  ReplaceFile* volatile next;  // the next listed
};
int BeginReplaceFile(ReplaceFile* r, const char* path, const uint64_t* time, uint32_t* error);
int WriteReplaceFile(ReplaceFile* r, const void* data, uint32_t count, uint32_t* error);
int FinishReplaceFile(ReplaceFile* r, uint32_t* error);
int CloseReplaceFile(ReplaceFile* r, uint32_t* error);
int CommitReplaceFile(ReplaceFile* r, uint32_t* error);
void AbandonReplaceFile(ReplaceFile* r);

// Moves whatever stands at `path` (a file, or a link itself, not what it points to) aside, to a
// new temporary name beside it written to `aside` (a buffer of PlatPathLimit() bytes), so that a
// caller replacing several files can put it back with PlatReplaceFile should a later one fail,
// and remove it once all are in place. Returns 1 with the name in `aside`, or 1 with `aside`
// empty when nothing stands at `path`; 0 with the reason in `error` (which may be null), the
// file then where it was and nothing made (but an empty placeholder of that name that could not
// be removed again). The name set aside is not one a signal handler
// removes: it holds the old file.
int SetAsideFile(const char* path, char* aside, uint32_t* error);

// Temporary files closed and not yet put in place or removed, each with its `temporary` name:
// what a program interrupted by a signal removes, besides gWholeFileTemporary.
extern ReplaceFile* volatile gPendingReplaces;

// The name of the temporary file that WriteWholeFile has made and not yet put in place or
// removed, or null: what a program interrupted by a signal removes before it ends.
extern const char* volatile gWholeFileTemporary;

#endif
