// The Windows profile reader's rules over a file's bytes, for the Linux backends (the stand-in
// and the tools' own), which read the file each in their own way, and the outline of a file by
// the same rules for the author's check on every system.
//
// ProfileValue looks up `key` in `section` of the profile text `text` (`length` bytes, any bytes,
// no terminator needed) and copies the value, or `def` when there is none, into `out` (`outSize`
// bytes, at least 1) as PlatGetProfileString does; it returns the bytes before the terminator.
// With a null `key` it lists the key names of the section instead, as PlatGetProfileString does.
// It never reads past `text` + `length` and never writes past `out` + `outSize`.
#ifndef PLATFORM_PROFILE_TEXT_H
#define PLATFORM_PROFILE_TEXT_H

#include <stddef.h>
#include <stdint.h>

uint32_t ProfileValue(const char* text, size_t length, const char* section, const char* key,
                      const char* def, char* out, uint32_t outSize);

// The outline of a profile text by the same line rules, for the author's check on every system
// (to find what the reader passes over: a section that repeats an earlier one, key lines before
// the first section): each line that is a section header or a key line, in file order. Fills at
// most `max` entries of `out` and returns how many such lines there are; `name` points into
// `text` (trimmed, not terminated).
struct ProfileLine {
  uint32_t number;      // counted from 1, as an editor counts lines ending in CR, LF or CR LF
  int32_t header;       // 1: a section header, `name` the section's; 0: a key line
  const char* name;
  uint32_t nameLength;
  int32_t hasEquals;    // a key line with '=' (whose value may be empty)
};
size_t ProfileOutline(const char* text, size_t length, ProfileLine* out, size_t max);
// Folds a section or key name in place so that two names the reader takes for one are equal
// bytes: ASCII letters to upper case, double-byte characters as they are.
void ProfileFoldName(char* name, size_t length);

#endif
