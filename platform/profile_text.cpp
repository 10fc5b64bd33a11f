// The text of a profile (INI) file, read the way the Windows profile reader reads a file in code page
// 932, byte for byte:
// - lines end at CR, LF or a NUL byte; blanks (space, tab, VT, FF, 0x1A) at both ends of names
//   and values are removed;
// - a line whose first character is '[' and that holds a later ']' opens a section named by the
//   text up to its last ']'; any other line is a key line, its name up to the first '=' and its
//   value after it; lines before the first section belong to a section with an empty name;
// - only the first section of a name is searched, and in it only the first line of the key;
//   a key line without '=' has no value and gives the default, like a missing key;
// - names match without regard to ASCII letter case; a double-byte character matches only
//   itself (its second byte is never folded);
// - no line is a comment: ";k=v" is a key named ";k", which no real key name matches;
// - a value enclosed in one pair of equal quotes (' or ") loses them;
// - a value longer than size-1 bytes is cut to size-1 bytes and the result is size-1, but a
//   double-byte character that the cut would split is dropped whole, as the Windows reader does.
// Where the Windows reader converts through Unicode (and so rewrites the NEC-selected IBM
// characters to their IBM codes), this reader passes the bytes unchanged.
#include "platform/profile_text.h"

#include <string.h>

#include "platform/platform.h"

namespace {


struct Span {
  const char* p;
  size_t n;
};

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == 0x1A;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

Span Trim(const char* p, size_t n) {
  while (n > 0 && IsBlank(static_cast<uint8_t>(*p))) {
    p++;
    n--;
  }
  while (n > 0 && IsBlank(static_cast<uint8_t>(p[n - 1]))) n--;
  return Span{p, n};
}

uint8_t FoldAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

bool NamesEqual(Span a, Span b) {
  if (a.n != b.n) return false;
  const uint8_t* x = reinterpret_cast<const uint8_t*>(a.p);
  const uint8_t* y = reinterpret_cast<const uint8_t*>(b.p);
  for (size_t i = 0; i < a.n;) {
    if (PlatIsLeadByte(x[i]) && i + 1 < a.n) {
      if (x[i] != y[i] || x[i + 1] != y[i + 1]) return false;
      i += 2;
    } else {
      if (FoldAscii(x[i]) != FoldAscii(y[i])) return false;
      i++;
    }
  }
  return true;
}

// The offset of the last ']' of the line that is a character of its own, or -1.
long LastCloseBracket(const char* line, size_t n) {
  long last = -1;
  for (size_t i = 0; i < n;) {
    const uint8_t c = static_cast<uint8_t>(line[i]);
    if (PlatIsLeadByte(c) && i + 1 < n) {
      i += 2;
      continue;
    }
    if (c == ']') last = static_cast<long>(i);
    i++;
  }
  return last;
}

// The lines of the first section of a name, one at a time: blank lines and section headers are
// passed over, and the walk ends where the next section begins.
struct SectionLines {
  const char* p;
  const char* end;
  Span section;
  bool inSection;  // the lines before the first section header belong to the empty name
};

SectionLines WalkSection(const char* text, size_t length, Span section) {
  return SectionLines{text, text == nullptr ? text : text + length, section, section.n == 0};
}

// The next line of the section, trimmed and not empty; false at the section's end.
bool NextSectionLine(SectionLines* walk, Span* line) {
  while (walk->p < walk->end) {
    const char* lineEnd = walk->p;
    while (lineEnd < walk->end && !IsLineEnd(*lineEnd)) lineEnd++;
    const Span l = Trim(walk->p, static_cast<size_t>(lineEnd - walk->p));
    walk->p = lineEnd + (lineEnd < walk->end ? 1 : 0);
    if (l.n == 0) continue;
    if (l.p[0] == '[') {
      const long close = LastCloseBracket(l.p + 1, l.n - 1);
      if (close >= 0) {
        if (walk->inSection) {  // the first section of that name has ended
          walk->p = walk->end;
          return false;
        }
        walk->inSection = NamesEqual(Trim(l.p + 1, static_cast<size_t>(close)), walk->section);
        continue;
      }
    }
    if (!walk->inSection) continue;
    *line = l;
    return true;
  }
  return false;
}

// Finds the value of `key` in the first section named `section`; false when the key has none.
bool FindValue(const char* text, size_t length, Span section, Span key, Span* value) {
  SectionLines walk = WalkSection(text, length, section);
  Span line;
  while (NextSectionLine(&walk, &line)) {
    const char* equals = static_cast<const char*>(memchr(line.p, '=', line.n));
    const size_t nameLength = equals ? static_cast<size_t>(equals - line.p) : line.n;
    if (!NamesEqual(Trim(line.p, nameLength), key)) continue;
    if (equals == nullptr) return false;
    Span v = Trim(equals + 1, line.n - nameLength - 1);
    if (v.n >= 2 && (v.p[0] == '"' || v.p[0] == '\'') && v.p[v.n - 1] == v.p[0]) {
      v.p++;
      v.n -= 2;
    }
    *value = v;
    return true;
  }
  return false;
}

// The names of the key lines (with '=', not starting with ';') of the first section named
// `section`, each followed by a zero byte, as the Windows reader lists them. A list that does not
// fit is cut, as that reader cuts it, after size-2 bytes (inside a name, if need be), and ended
// with two zero bytes; the result is then size-2.
uint32_t ListKeys(const char* text, size_t length, Span section, char* out, uint32_t size) {
  if (size < 2) {
    if (size == 1) out[0] = '\0';
    return 0;
  }
  uint32_t used = 0;
  SectionLines walk = WalkSection(text, length, section);
  Span line;
  while (NextSectionLine(&walk, &line)) {
    if (line.p[0] == ';') continue;
    const char* equals = static_cast<const char*>(memchr(line.p, '=', line.n));
    if (equals == nullptr) continue;
    const Span name = Trim(line.p, static_cast<size_t>(equals - line.p));
    if (name.n + 1 > size - 2 - used) {
      memcpy(out + used, name.p, size - 2 - used < name.n ? size - 2 - used : name.n);
      out[size - 2] = '\0';
      out[size - 1] = '\0';
      return size - 2;
    }
    memcpy(out + used, name.p, name.n);
    used += static_cast<uint32_t>(name.n);
    out[used++] = '\0';
  }
  // The list's own zero, and a second one when there is room, as a list of names ends.
  out[used] = '\0';
  if (used + 1 < size) out[used + 1] = '\0';
  return used;
}

uint32_t CopyCut(char* out, uint32_t size, const char* src, size_t n) {
  if (size == 0) return 0;
  if (n <= size - 1) {
    memcpy(out, src, n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  const size_t keep = size - 1;
  size_t whole = 0;  // bytes up to the last character that fits whole
  while (whole < keep) {
    const size_t step = (PlatIsLeadByte(static_cast<uint8_t>(src[whole])) && whole + 1 < n) ? 2 : 1;
    if (whole + step > keep) break;
    whole += step;
  }
  memcpy(out, src, whole);
  memset(out + whole, 0, size - whole);
  return static_cast<uint32_t>(keep);
}

}  // namespace

uint32_t ProfileValue(const char* text, size_t length, const char* section, const char* key,
                      const char* def, char* out, uint32_t outSize) {
  if (section != nullptr && key == nullptr) {
    return ListKeys(text, length, Trim(section, strlen(section)), out, outSize);
  }
  if (def == nullptr) def = "";
  Span value{def, strlen(def)};
  if (section != nullptr && key != nullptr && text != nullptr) {
    Span found;
    if (FindValue(text, length, Trim(section, strlen(section)), Trim(key, strlen(key)), &found)) {
      value = found;
    }
  }
  return CopyCut(out, outSize, value.p, value.n);
}

size_t ProfileOutline(const char* text, size_t length, ProfileLine* out, size_t max) {
  size_t count = 0;
  uint32_t number = 1;
  const char* p = text;
  const char* end = text == nullptr ? text : text + length;
  while (p < end) {
    const char* lineEnd = p;
    while (lineEnd < end && !IsLineEnd(*lineEnd)) lineEnd++;
    const Span line = Trim(p, static_cast<size_t>(lineEnd - p));
    const uint32_t at = number;
    // CR LF is one line end; a lone CR, LF or zero byte each end a line. (The reader takes CR LF
    // for two ends with an empty line between, which it passes over.)
    if (lineEnd < end) {
      if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') lineEnd++;
      number++;
    }
    p = lineEnd + (lineEnd < end ? 1 : 0);
    if (line.n == 0) continue;
    ProfileLine entry = {at, 0, line.p, 0, 0};
    const long close = line.p[0] == '[' ? LastCloseBracket(line.p + 1, line.n - 1) : -1;
    if (close >= 0) {
      const Span name = Trim(line.p + 1, static_cast<size_t>(close));
      entry.header = 1;
      entry.name = name.p;
      entry.nameLength = static_cast<uint32_t>(name.n);
    } else {
      const char* equals = static_cast<const char*>(memchr(line.p, '=', line.n));
      const Span name = Trim(line.p, equals ? static_cast<size_t>(equals - line.p) : line.n);
      entry.name = name.p;
      entry.nameLength = static_cast<uint32_t>(name.n);
      entry.hasEquals = equals != nullptr;
    }
    if (count < max) out[count] = entry;
    count++;
  }
  return count;
}

void ProfileFoldName(char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (PlatIsLeadByte(static_cast<uint8_t>(name[i])) && i + 1 < length) {
      i++;  // a double-byte character matches only itself
    } else if (name[i] >= 'a' && name[i] <= 'z') {
      name[i] = static_cast<char>(name[i] - 32);
    }
  }
}
