// Puts a resource into a Windows executable (PE32 or PE32+) as a file, and reads one back, by the
// file's structure alone: the update author's tool writes the package into UPDATE.exe's resource
// UPDATE/102 this way, on any system, without a resource compiler or the system's loader.
//
// Takes: the whole image as bytes, every field, offset, size and count of which is treated as
// hostile: nothing is read outside the bytes, and offset sums are 64-bit and checked, so none can
// wrap.
// Returns: true with the result, or false with a one-line reason in *error (and *out or *data
// left empty). `out`, `data` and `error` must not be null.
// Never: throws, touches a file or the system, or changes anything the program runs with. The
// resource section is rebuilt in place and whatever follows it in the image moves; an image in
// which something the program uses at run time would have to move (code, writable data, a table
// that the system reads by address), or which the writer cannot prove free of such references, is
// refused whatever the payload's size, so that a stub accepted once is accepted for any payload.
// A signed image is refused too: its signature would no longer match. The result depends on the
// inputs alone.
#ifndef TOOLS_XRA_PE_RESOURCES_H
#define TOOLS_XRA_PE_RESOURCES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Replaces the resource of type `typeName` (an ASCII name such as "UPDATE", stored as the
// directory's upper-case UTF-16 name), number `id` in the PE32 or PE32+ image `stub` with `data`
// in language `language`, or adds it when the stub has none (inserted in the sorted place that
// the system's binary search needs: named entries first, ordered by their UTF-16 code units, then
// numbered entries in ascending order). The resource's other languages are dropped: the system
// would pick one of them on some machines. Every other resource, and every other byte that means
// anything, is kept. Result in `out`; false with a one-line reason in `error` (no output) for a
// file that is not a PE it understands.
bool ReplacePeResource(const std::vector<uint8_t>& stub, const char* typeName, uint16_t id,
                       uint16_t language, const uint8_t* data, size_t size,
                       std::vector<uint8_t>* out, std::string* error);

// The bytes of resource typeName/id (of any language when `language` is 0xFFFF, else exactly that
// language), read by the file's structure (no loading); false with a reason when the image is
// damaged or has no such resource.
bool ReadPeResource(const std::vector<uint8_t>& image, const char* typeName, uint16_t id,
                    uint16_t language, std::vector<uint8_t>* data, std::string* error);

#endif
