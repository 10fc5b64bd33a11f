// The Windows profile reader's rules over a file's bytes, for the Linux backends (the stand-in
// and the tools' own), which read the file each in their own way.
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

#endif
