#include "tools/xra/pe_resources.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

// The layout the writer keeps, in file order:
//   headers | sections before the resource section | resource section | the rest
// The resource section stays where it is, in the file and in memory, and is rebuilt whole; the
// rest (later sections, the COFF symbol and string tables, any overlay) moves as one block by
// deltaF bytes in the file and its sections by deltaV in memory, both whole alignment units.
// What in the headers names a place in the rest is moved with it; what the program itself holds
// (code, data, the tables the system reads by address) must not lie there, since the writer
// cannot find every reference to it: on x86-64 code reaches data by position-relative addressing
// that no relocation records.

namespace {

constexpr uint16_t kMz = 0x5A4D;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Windows XP's loader takes no more; a larger table is damage here.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDebugEntrySize = 28;
enum : uint32_t {
  kResourceDirectory = 2,
  kCertificateDirectory = 4,
  kRelocationDirectory = 5,
  kDebugDirectory = 6,
};
const char* const kDirectoryNames[kMaxDirectories] = {"export",
                                                      "import",
                                                      "resource",
                                                      "exception",
                                                      "certificate",
                                                      "base relocation",
                                                      "debug",
                                                      "architecture",
                                                      "global pointer",
                                                      "thread-local storage",
                                                      "load configuration",
                                                      "bound import",
                                                      "import address table",
                                                      "delay import",
                                                      "runtime header",
                                                      "reserved"};

constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnCntUninitializedData = 0x00000080;
constexpr uint32_t kScnMemDiscardable = 0x02000000;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemRead = 0x40000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

constexpr uint16_t kRelAbsolute = 0;
constexpr uint16_t kRelHighLow = 3;
constexpr uint16_t kRelDir64 = 10;

constexpr uint32_t kHighBit = 0x80000000u;
// Bounds on what a resource tree may hold. Tables may share subtables (nothing forbids it), and
// each sharing entry is read as a copy of its own, so without a bound a few hundred bytes could
// stand for billions of entries.
constexpr uint32_t kMaxResourceEntries = 65536;
constexpr uint64_t kMaxNameUnits = 1u << 22;
// Offsets, sizes and RVAs in the formats are 32-bit.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// Directory entries keep their high bit for "name" and "subdirectory".
constexpr uint64_t kMaxDirectoryArea = 0x7FFFFFFFu;
// The resource data blobs start on 8-byte boundaries, as the system's own tools lay them out.
constexpr uint32_t kBlobAlignment = 8;

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// `alignment` a power of two; `value` below 2^40 wherever it is called, so nothing wraps.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Little-endian reads at an offset, each checked against the end.
class Bytes {
 public:
  Bytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  bool Has(uint64_t at, uint64_t width) const { return at <= size_ && width <= size_ - at; }
  bool U16(uint64_t at, uint16_t* out) const {
    if (!Has(at, 2)) return false;
    *out = static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
    return true;
  }
  bool U32(uint64_t at, uint32_t* out) const {
    if (!Has(at, 4)) return false;
    *out = static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
           static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
    return true;
  }
  bool U64(uint64_t at, uint64_t* out) const {
    uint32_t low = 0, high = 0;
    if (!U32(at, &low) || !U32(at + 4, &high)) return false;
    *out = uint64_t{high} << 32 | low;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
};

// Writes into the output at places the checks have shown to be inside it.
void Put16(std::vector<uint8_t>* out, uint64_t at, uint16_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>* out, uint64_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) (*out)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

struct Section {
  uint64_t headerAt;  // file offset of its entry in the section table
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset, relocationsAt, lineNumbersAt;
  uint32_t characteristics;
};

// What the loader maps of a section: its virtual size, or its file data when that is 0.
uint64_t Extent(const Section& s) { return s.virtualSize != 0 ? s.virtualSize : s.rawSize; }
// How much of the file data the loader maps (file data past the virtual size it does not).
uint64_t Loaded(const Section& s) { return s.rawSize < Extent(s) ? s.rawSize : Extent(s); }

struct Image {
  Bytes file{nullptr, 0};
  uint64_t coffAt = 0, optionalAt = 0;
  bool plus = false;
  uint32_t symbolTableAt = 0, symbolCount = 0;
  uint32_t entryPoint = 0;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfImage = 0, sizeOfHeaders = 0;
  uint32_t checkSum = 0;
  uint32_t directoryCount = 0;
  uint64_t directoriesAt = 0;  // file offset of the first data directory
  uint32_t directoryRva[kMaxDirectories] = {};
  uint32_t directorySize[kMaxDirectories] = {};
  std::vector<Section> sections;
};

// A section's name for messages: its 8 bytes, or for "/N" the COFF string table's entry N, as
// long section names are stored; bytes outside printable ASCII as \xNN.
std::string SectionName(const Image& image, const Section& s) {
  char raw[9] = {};
  memcpy(raw, image.file.data() + s.headerAt, 8);
  std::string name = raw;
  if (name.size() > 1 && name[0] == '/' && image.symbolTableAt != 0) {
    uint64_t index = 0;
    bool digits = true;
    for (size_t k = 1; k < name.size(); k++) {
      digits = digits && name[k] >= '0' && name[k] <= '9';
      if (digits) index = index * 10 + static_cast<uint64_t>(name[k] - '0');
    }
    const uint64_t table = image.symbolTableAt + uint64_t{image.symbolCount} * 18;
    uint32_t tableSize = 0;
    if (digits && image.file.U32(table, &tableSize) && index >= 4 && index < tableSize) {
      std::string full;
      for (uint64_t at = table + index; at < table + tableSize && full.size() < 64; at++) {
        if (!image.file.Has(at, 1) || image.file.data()[at] == 0) break;
        full.push_back(static_cast<char>(image.file.data()[at]));
      }
      if (!full.empty()) name = full;
    }
  }
  std::string shown;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      char text[8];
      snprintf(text, sizeof text, "\\x%02x", c);
      shown += text;
    }
  }
  return "section " + (shown.empty() ? std::string("(unnamed)") : shown);
}

// The headers and the section table, checked for what every later step relies on.
bool ParseImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
  image->file = Bytes(bytes.data(), bytes.size());
  const Bytes& b = image->file;
  uint16_t mz = 0;
  uint32_t peAt = 0, signature = 0;
  if (!b.U16(0, &mz) || mz != kMz) return Fail(error, "not an executable: no MZ header");
  if (!b.U32(0x3C, &peAt)) return Fail(error, "DOS header cut short");
  // The PE header cannot start inside the 64-byte DOS header whose last field points to it.
  if (peAt < 0x40 || !b.Has(peAt, 24)) {
    return Fail(error, "PE header offset " + Hex(peAt) + " outside the file");
  }
  if (!b.U32(peAt, &signature) || signature != kPeSignature) return Fail(error, "no PE signature");
  image->coffAt = uint64_t{peAt} + 4;
  uint16_t sectionCount = 0, optionalSize = 0;
  b.U16(image->coffAt + 2, &sectionCount);  // within the 24 bytes checked above
  b.U32(image->coffAt + 8, &image->symbolTableAt);
  b.U32(image->coffAt + 12, &image->symbolCount);
  b.U16(image->coffAt + 16, &optionalSize);
  image->optionalAt = image->coffAt + 20;
  if (!b.Has(image->optionalAt, optionalSize)) return Fail(error, "optional header cut short");
  const Bytes opt(b.data() + image->optionalAt, optionalSize);
  uint16_t magic = 0;
  if (!opt.U16(0, &magic)) return Fail(error, "optional header cut short");
  uint64_t countAt;
  if (magic == kPe32Magic) {
    image->plus = false;
    countAt = 92;
  } else if (magic == kPe32PlusMagic) {
    image->plus = true;
    countAt = 108;
  } else {
    return Fail(error, "optional header magic " + Hex(magic) + " is neither PE32 nor PE32+");
  }
  if (!opt.U32(countAt, &image->directoryCount)) {
    return Fail(error, "SizeOfOptionalHeader " + std::to_string(optionalSize) +
                           " too small for its format");
  }
  if (image->plus) {
    opt.U64(24, &image->imageBase);
  } else {
    uint32_t base = 0;
    opt.U32(28, &base);
    image->imageBase = base;
  }
  opt.U32(16, &image->entryPoint);
  opt.U32(32, &image->sectionAlignment);
  opt.U32(36, &image->fileAlignment);
  opt.U32(56, &image->sizeOfImage);
  opt.U32(60, &image->sizeOfHeaders);
  opt.U32(64, &image->checkSum);
  if (image->directoryCount > kMaxDirectories) {
    return Fail(error, "NumberOfRvaAndSizes " + std::to_string(image->directoryCount) +
                           " is more than the 16 the format defines");
  }
  if (image->directoryCount <= kResourceDirectory) {
    return Fail(error, "NumberOfRvaAndSizes " + std::to_string(image->directoryCount) +
                           ": no resource directory entry");
  }
  if (!opt.Has(countAt + 4, uint64_t{image->directoryCount} * 8)) {
    return Fail(error, "SizeOfOptionalHeader " + std::to_string(optionalSize) + " too small for " +
                           std::to_string(image->directoryCount) + " data directories");
  }
  image->directoriesAt = image->optionalAt + countAt + 4;
  for (uint32_t i = 0; i < image->directoryCount; i++) {
    opt.U32(countAt + 4 + uint64_t{i} * 8, &image->directoryRva[i]);
    opt.U32(countAt + 8 + uint64_t{i} * 8, &image->directorySize[i]);
  }
  const uint32_t fa = image->fileAlignment, sa = image->sectionAlignment;
  if (!IsPowerOfTwo(fa) || fa < 512 || fa > 65536) {
    return Fail(error, "FileAlignment " + Hex(fa) + " is not a power of two from 512 to 64K");
  }
  if (!IsPowerOfTwo(sa) || sa < fa) {
    return Fail(error,
                "SectionAlignment " + Hex(sa) + " is not a power of two at least FileAlignment");
  }
  if (sectionCount == 0 || sectionCount > kMaxSections) {
    return Fail(error, std::to_string(sectionCount) + " sections (from 1 to " +
                           std::to_string(kMaxSections) + " are taken)");
  }
  if (image->sizeOfHeaders > b.size()) return Fail(error, "SizeOfHeaders past the end of the file");
  const uint64_t table = image->optionalAt + optionalSize;
  if (table + uint64_t{sectionCount} * kSectionHeaderSize > image->sizeOfHeaders) {
    return Fail(error, "section table outside the headers (SizeOfHeaders)");
  }
  image->sections.clear();
  for (uint32_t i = 0; i < sectionCount; i++) {
    Section s = {};
    s.headerAt = table + uint64_t{i} * kSectionHeaderSize;
    b.U32(s.headerAt + 8, &s.virtualSize);  // the table is inside the headers, checked above
    b.U32(s.headerAt + 12, &s.virtualAddress);
    b.U32(s.headerAt + 16, &s.rawSize);
    b.U32(s.headerAt + 20, &s.rawOffset);
    b.U32(s.headerAt + 24, &s.relocationsAt);
    b.U32(s.headerAt + 28, &s.lineNumbersAt);
    b.U32(s.headerAt + 36, &s.characteristics);
    image->sections.push_back(s);
    if (s.rawSize != 0 && !b.Has(s.rawOffset, s.rawSize)) {
      return Fail(error, SectionName(*image, s) + ": file data past the end of the file");
    }
    if (s.virtualAddress % sa != 0) {
      return Fail(error, SectionName(*image, s) + ": address not a multiple of SectionAlignment");
    }
    if (i > 0) {
      const Section& before = image->sections[i - 1];
      if (uint64_t{before.virtualAddress} + AlignUp(Extent(before), sa) > s.virtualAddress) {
        return Fail(error, SectionName(*image, s) + " overlaps or precedes the section before it");
      }
    }
  }
  const Section& last = image->sections.back();
  if (uint64_t{last.virtualAddress} + AlignUp(Extent(last), sa) > image->sizeOfImage) {
    return Fail(error, "SizeOfImage " + Hex(image->sizeOfImage) + " smaller than the sections");
  }
  return true;
}

// The section that maps `size` bytes at `rva` from its file data, and their file offset.
bool MapRva(const Image& image, uint64_t rva, uint64_t size, uint64_t* offset,
            size_t* index = nullptr) {
  for (size_t i = 0; i < image.sections.size(); i++) {
    const Section& s = image.sections[i];
    if (rva < s.virtualAddress) continue;
    const uint64_t into = rva - s.virtualAddress;
    if (into >= Loaded(s) || size > Loaded(s) - into) continue;
    *offset = s.rawOffset + into;
    if (index != nullptr) *index = i;
    return true;
  }
  return false;
}

// The value of `width` bytes at `rva` as the loader maps them: from a section's file data, zero in
// a section beyond its file data, from the file in the headers.
bool ValueAtRva(const Image& image, uint64_t rva, uint32_t width, uint64_t* value) {
  // In the headers (inside the file, checked) an RVA is its file offset.
  uint64_t at = rva;
  bool readable = rva + width <= image.sizeOfHeaders;
  for (const Section& s : image.sections) {
    const uint64_t end = s.virtualAddress + AlignUp(Extent(s), image.sectionAlignment);
    if (rva < s.virtualAddress || rva >= end) continue;
    if (width > end - rva) return false;
    const uint64_t into = rva - s.virtualAddress;
    if (into >= Loaded(s)) {
      *value = 0;
      return true;
    }
    if (width > Loaded(s) - into) return false;
    at = s.rawOffset + into;  // file data, inside the file (checked)
    readable = true;
    break;
  }
  if (!readable) return false;
  uint64_t v = 0;
  for (uint32_t k = width; k-- > 0;) v = v << 8 | image.file.data()[at + k];
  *value = v;
  return true;
}

// ---- the resource tree ------------------------------------------------------------------------

struct ResEntry {
  bool named;
  std::u16string name;
  uint32_t id;  // the whole word, kept as it was
  bool leaf;    // `child` is then an index into leaves, else into tables
  size_t child;
};
struct ResTable {
  uint8_t header[12];  // Characteristics, TimeDateStamp, MajorVersion, MinorVersion: kept
  std::vector<ResEntry> entries;
};
struct ResLeaf {
  const uint8_t* data;  // into the stub, or the caller's payload
  uint32_t size;
  uint32_t codePage;
  uint32_t reserved;
};
struct ResTree {
  std::vector<ResTable> tables;  // tables[0] is the root (types)
  std::vector<ResLeaf> leaves;
};

// Reads the tree from `area`, the mapped bytes of the resource section from the root on. Level 0
// holds types, 1 names, 2 languages; entries of levels 0 and 1 lead to tables, of level 2 to data.
class TreeReader {
 public:
  TreeReader(const Image& image, Bytes area, ResTree* tree)
      : image_(image), area_(area), tree_(tree) {}

  bool Table(uint32_t offset, int level, size_t* index, std::string* error) {
    for (uint32_t open : path_) {
      if (open == offset) {
        return Fail(error, "resource directory at offset " + Hex(offset) + " loops back on itself");
      }
    }
    uint16_t named = 0, numbered = 0;
    if (!area_.U16(uint64_t{offset} + 12, &named) || !area_.U16(uint64_t{offset} + 14, &numbered)) {
      return Fail(error, "resource directory at offset " + Hex(offset) + " outside the resources");
    }
    const uint32_t count = uint32_t{named} + numbered;
    if (count > entriesLeft_) return Fail(error, "resource tree has too many entries");
    entriesLeft_ -= count;
    if (!area_.Has(uint64_t{offset} + 16, uint64_t{count} * 8)) {
      return Fail(
          error, "resource directory at offset " + Hex(offset) + ": entries outside the resources");
    }
    *index = tree_->tables.size();
    tree_->tables.emplace_back();
    memcpy(tree_->tables[*index].header, area_.data() + offset, 12);
    path_.push_back(offset);
    for (uint32_t k = 0; k < count; k++) {
      const uint64_t at = uint64_t{offset} + 16 + uint64_t{k} * 8;
      uint32_t nameWord = 0, target = 0;
      area_.U32(at, &nameWord);  // within the entries checked above
      area_.U32(at + 4, &target);
      ResEntry e;
      e.named = (nameWord & kHighBit) != 0;
      e.id = nameWord;
      // The counts say which entries are named; a table that says otherwise than its entries
      // would be rewritten with different counts, and looked up differently.
      if (e.named != (k < named)) {
        return Fail(error, "resource directory at offset " + Hex(offset) +
                               ": named and numbered entries out of place");
      }
      if (e.named && !Name(nameWord & ~kHighBit, &e.name, error)) return false;
      if ((target & kHighBit) != 0) {
        if (level == 2) return Fail(error, "resource tree deeper than type, name and language");
        e.leaf = false;
        if (!Table(target & ~kHighBit, level + 1, &e.child, error)) return false;
      } else {
        if (level < 2) return Fail(error, "resource data at the type or name level");
        e.leaf = true;
        if (!Leaf(target, &e.child, error)) return false;
      }
      tree_->tables[*index].entries.push_back(std::move(e));
    }
    path_.pop_back();
    return true;
  }

 private:
  // A name: its length in UTF-16 units, then the units, not terminated.
  bool Name(uint32_t at, std::u16string* name, std::string* error) {
    uint16_t length = 0;
    if (!area_.U16(at, &length) || !area_.Has(uint64_t{at} + 2, uint64_t{length} * 2)) {
      return Fail(error, "resource name at offset " + Hex(at) + " outside the resources");
    }
    if (length > nameUnitsLeft_) return Fail(error, "resource tree has too many names");
    nameUnitsLeft_ -= length;
    for (uint32_t k = 0; k < length; k++) {
      uint16_t unit = 0;
      area_.U16(uint64_t{at} + 2 + uint64_t{k} * 2, &unit);
      name->push_back(static_cast<char16_t>(unit));
    }
    return true;
  }

  bool Leaf(uint32_t at, size_t* index, std::string* error) {
    ResLeaf leaf = {};
    uint32_t rva = 0;
    if (!area_.U32(at, &rva) || !area_.U32(uint64_t{at} + 4, &leaf.size) ||
        !area_.U32(uint64_t{at} + 8, &leaf.codePage) ||
        !area_.U32(uint64_t{at} + 12, &leaf.reserved)) {
      return Fail(error, "resource data entry at offset " + Hex(at) + " outside the resources");
    }
    // Data may lie anywhere in the image, not only in the resource section.
    uint64_t fileAt = 0;
    if (leaf.size != 0 && !MapRva(image_, rva, leaf.size, &fileAt)) {
      return Fail(error, "resource data at RVA " + Hex(rva) + " (" + std::to_string(leaf.size) +
                             " bytes) outside the file's sections");
    }
    if (leaf.size > dataLeft_) return Fail(error, "resource data too large in total");
    dataLeft_ -= leaf.size;
    leaf.data = image_.file.data() + fileAt;
    *index = tree_->leaves.size();
    tree_->leaves.push_back(leaf);
    return true;
  }

  const Image& image_;
  Bytes area_;
  ResTree* tree_;
  std::vector<uint32_t> path_;  // the tables being read, to find a loop
  uint32_t entriesLeft_ = kMaxResourceEntries;
  uint64_t nameUnitsLeft_ = kMaxNameUnits;
  // Entries may share a data entry, and each is laid out on its own: without a bound, a small
  // image could stand for gigabytes. No more than the file holds is read in all.
  uint64_t dataLeft_ = image_.file.size();
};

// The section holding the resource directory, and its tree.
bool ReadTree(const Image& image, size_t* section, ResTree* tree, std::string* error) {
  const uint32_t rva = image.directoryRva[kResourceDirectory];
  if (rva == 0) return Fail(error, "the image has no resources");
  uint64_t rootAt = 0;
  if (!MapRva(image, rva, 16, &rootAt, section)) {
    return Fail(error, "resource directory at RVA " + Hex(rva) + " outside the file's sections");
  }
  const Section& s = image.sections[*section];
  const uint64_t areaEnd = s.rawOffset + Loaded(s);
  const Bytes area(image.file.data() + rootAt, areaEnd - rootAt);
  tree->tables.clear();
  tree->leaves.clear();
  size_t root;
  return TreeReader(image, area, tree).Table(0, 0, &root, error);
}

// The directory's form of an ASCII type name: upper-case UTF-16, as resource compilers store
// names and as the system looks them up.
bool TypeKey(const char* typeName, std::u16string* key, std::string* error) {
  if (typeName == nullptr || typeName[0] == 0) return Fail(error, "no resource type name");
  // "#123" is how the system's lookup spells the number 123; as a name it could not be found.
  if (typeName[0] == '#') return Fail(error, "resource type name begins with #");
  key->clear();
  for (const char* p = typeName; *p != 0; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7F) return Fail(error, "resource type name is not printable ASCII");
    if (key->size() >= 256) return Fail(error, "resource type name longer than 256 characters");
    key->push_back(static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  return true;
}

std::string Describe(const char* typeName, uint16_t id, uint16_t language) {
  return std::string(typeName) + "/" + std::to_string(id) +
         (language == 0xFFFF ? std::string() : " in language " + std::to_string(language));
}

// The entry of a name or a number in a table; entries.size() when none.
size_t FindNamed(const ResTable& t, const std::u16string& name) {
  for (size_t k = 0; k < t.entries.size(); k++) {
    if (t.entries[k].named && t.entries[k].name == name) return k;
  }
  return t.entries.size();
}
size_t FindNumbered(const ResTable& t, uint16_t id) {
  for (size_t k = 0; k < t.entries.size(); k++) {
    if (!t.entries[k].named && t.entries[k].id == id) return k;
  }
  return t.entries.size();
}

// Inserts a new entry where the system's binary search looks for it: named entries first, by
// their code units, then numbers ascending. Returns its index.
size_t InsertSorted(ResTable* t, ResEntry entry) {
  size_t at = 0;
  if (entry.named) {
    while (at < t->entries.size() && t->entries[at].named && t->entries[at].name <= entry.name) {
      at++;
    }
  } else {
    while (at < t->entries.size() && t->entries[at].named) at++;
    while (at < t->entries.size() && t->entries[at].id <= entry.id) at++;
  }
  t->entries.insert(t->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
  return at;
}

// The table an entry of `table` leads to, made when there is none.
size_t SubTable(ResTree* tree, size_t table, bool named, const std::u16string& name, uint16_t id) {
  const ResTable& t = tree->tables[table];
  const size_t found = named ? FindNamed(t, name) : FindNumbered(t, id);
  if (found < t.entries.size()) return t.entries[found].child;
  const size_t made = tree->tables.size();
  tree->tables.emplace_back();
  memset(tree->tables[made].header, 0, sizeof tree->tables[made].header);  // a new table
  InsertSorted(&tree->tables[table], ResEntry{named, name, id, false, made});
  return made;
}

// Lays out the tree as a section at `sectionRva`: the directory tables in depth-first order, the
// names, the data entries, then the data, each blob on an 8-byte boundary, the whole padded to 8.
// That is the layout the stubs' linker writes, so a stub given its own data comes back unchanged.
bool BuildSection(const ResTree& tree, uint32_t sectionRva, std::vector<uint8_t>* out,
                  std::string* error) {
  std::vector<size_t> tables, leaves;  // in depth-first order
  std::vector<size_t> pending = {0};
  while (!pending.empty()) {
    const size_t t = pending.back();
    pending.pop_back();
    tables.push_back(t);
    const std::vector<ResEntry>& entries = tree.tables[t].entries;
    for (size_t k = entries.size(); k-- > 0;) {
      if (!entries[k].leaf) pending.push_back(entries[k].child);
    }
  }
  std::vector<uint64_t> tableAt(tree.tables.size()), leafAt(tree.leaves.size());
  std::vector<uint64_t> blobAt(tree.leaves.size());
  uint64_t at = 0;
  for (size_t t : tables) {
    tableAt[t] = at;
    at += 16 + uint64_t{8} * tree.tables[t].entries.size();
  }
  std::vector<std::vector<uint64_t>> nameAt(tree.tables.size());
  for (size_t t : tables) {
    for (const ResEntry& e : tree.tables[t].entries) {
      nameAt[t].push_back(at);
      if (e.named) at += 2 + uint64_t{2} * e.name.size();
    }
  }
  at = AlignUp(at, kBlobAlignment);
  for (size_t t : tables) {
    for (const ResEntry& e : tree.tables[t].entries) {
      if (!e.leaf) continue;
      leaves.push_back(e.child);
      leafAt[e.child] = at;
      at += 16;
    }
  }
  if (at > kMaxDirectoryArea) return Fail(error, "resource directory too large");
  for (size_t l : leaves) {
    at = AlignUp(at, kBlobAlignment);
    blobAt[l] = at;
    at += tree.leaves[l].size;
  }
  at = AlignUp(at, kBlobAlignment);
  if (at > kMax32 - sectionRva) return Fail(error, "resources too large for an image");
  out->assign(at, 0);
  for (size_t t : tables) {
    const ResTable& table = tree.tables[t];
    memcpy(out->data() + tableAt[t], table.header, 12);
    uint64_t named = 0;
    for (const ResEntry& e : table.entries) named += e.named ? 1 : 0;
    // A table read full may have had its one more entry added.
    if (named > 0xFFFF || table.entries.size() - named > 0xFFFF) {
      return Fail(error, "resource directory with more than 65535 entries of a kind");
    }
    Put16(out, tableAt[t] + 12, static_cast<uint16_t>(named));
    Put16(out, tableAt[t] + 14, static_cast<uint16_t>(table.entries.size() - named));
    for (size_t k = 0; k < table.entries.size(); k++) {
      const ResEntry& e = table.entries[k];
      const uint64_t entryAt = tableAt[t] + 16 + k * 8;
      if (e.named) {
        const uint64_t n = nameAt[t][k];
        Put32(out, entryAt, kHighBit | static_cast<uint32_t>(n));
        Put16(out, n, static_cast<uint16_t>(e.name.size()));
        for (size_t u = 0; u < e.name.size(); u++) Put16(out, n + 2 + 2 * u, e.name[u]);
      } else {
        Put32(out, entryAt, e.id);
      }
      Put32(out, entryAt + 4,
            e.leaf ? static_cast<uint32_t>(leafAt[e.child])
                   : kHighBit | static_cast<uint32_t>(tableAt[e.child]));
    }
  }
  for (size_t l : leaves) {
    const ResLeaf& leaf = tree.leaves[l];
    Put32(out, leafAt[l], static_cast<uint32_t>(sectionRva + blobAt[l]));
    Put32(out, leafAt[l] + 4, leaf.size);
    Put32(out, leafAt[l] + 8, leaf.codePage);
    Put32(out, leafAt[l] + 12, leaf.reserved);
    if (leaf.size != 0) memcpy(out->data() + blobAt[l], leaf.data, leaf.size);
  }
  return true;
}

// ---- moving what follows the resource section -------------------------------------------------

struct Layout {
  size_t resource;   // index of the resource section
  uint32_t rsrcRva;  // its address
  uint64_t spanEnd;  // the end of its aligned span in memory: later sections start from here
  uint64_t rawStart, rawEnd;  // its file data
  uint64_t fileSize;          // the stub's
};

bool InRawRegion(const Layout& l, uint64_t offset) {
  return offset >= l.rawStart && offset < l.rawEnd;
}

// A file offset in the headers that must move with the rest, or stay before the resource data.
bool CheckFileOffset(const Layout& l, uint64_t offset, uint64_t size, const std::string& what,
                     std::string* error) {
  if (offset == 0) return true;
  // Past the file it names nothing, and moved with what follows it could pass 32 bits.
  if (offset > l.fileSize) return Fail(error, what + " lies past the end of the file");
  if (InRawRegion(l, offset) || (offset < l.rawStart && size > l.rawStart - offset)) {
    return Fail(error, what + " lies in the resource section's file data");
  }
  return true;
}

// Everything the move depends on, whatever the payload's size: the answer must not change with it.
bool CheckMovable(const Image& image, const Layout& l, std::string* error) {
  const Section& rsrc = image.sections[l.resource];
  if (image.directoryRva[kResourceDirectory] != rsrc.virtualAddress) {
    return Fail(error, "the resource directory does not start its section");
  }
  if (rsrc.rawSize % image.fileAlignment != 0 || rsrc.rawOffset % image.fileAlignment != 0) {
    return Fail(error, "the resource section's file data is not aligned to FileAlignment");
  }
  if (rsrc.rawOffset < image.sizeOfHeaders) {
    return Fail(error, "the resource section's file data overlaps the headers");
  }
  if (image.directoryCount > kCertificateDirectory &&
      (image.directoryRva[kCertificateDirectory] != 0 ||
       image.directorySize[kCertificateDirectory] != 0)) {
    return Fail(error, "the image is signed: sign the updater after writing it");
  }
  // Past the image too: an entry point beyond SizeOfImage would land inside it once the resources
  // grow, and the result would no longer be a stub this writer takes.
  if (image.entryPoint >= l.rsrcRva) {
    return Fail(error, "the entry point lies in or after the resource section");
  }
  // Sections after the resource section move. Only what nothing reaches at run time may: the base
  // relocations (which the loader finds through their directory, moved with them) and
  // discardable data such as debug information. Code, writable data and uninitialized data are
  // reached by addresses that nothing in the file lists, so a section holding any is refused even
  // when marked discardable (a hint the loader of programs ignores) or holding the relocations;
  // so is lasting read-only data, which code may reach the same way.
  const uint32_t runTime = kScnCntCode | kScnCntUninitializedData | kScnMemExecute | kScnMemWrite;
  const uint32_t relocRva =
      image.directoryCount > kRelocationDirectory ? image.directoryRva[kRelocationDirectory] : 0;
  for (size_t i = l.resource + 1; i < image.sections.size(); i++) {
    const Section& s = image.sections[i];
    const bool holdsRelocations =
        relocRva != 0 && relocRva >= s.virtualAddress && relocRva - s.virtualAddress < Extent(s);
    if ((s.characteristics & runTime) != 0 ||
        (!holdsRelocations && (s.characteristics & kScnMemDiscardable) == 0)) {
      return Fail(error, SectionName(image, s) +
                             " after the resources is used at run time and cannot be moved");
    }
  }
  for (size_t i = 0; i < image.sections.size(); i++) {
    const Section& s = image.sections[i];
    if (i != l.resource && s.rawSize != 0 &&
        !CheckFileOffset(l, s.rawOffset, s.rawSize, SectionName(image, s) + "'s file data",
                         error)) {
      return false;
    }
    if (!CheckFileOffset(l, s.relocationsAt, 1, SectionName(image, s) + "'s relocations", error) ||
        !CheckFileOffset(l, s.lineNumbersAt, 1, SectionName(image, s) + "'s line numbers", error)) {
      return false;
    }
  }
  if (!CheckFileOffset(l, image.symbolTableAt, 1, "the COFF symbol table", error)) return false;
  // Data directories: those before the resource section stay; the base relocations and the
  // debug directory may move, as what they hold is read and mended here; any other would hold
  // addresses of its own that nothing here mends.
  for (uint32_t i = 0; i < image.directoryCount; i++) {
    if (i == kResourceDirectory || i == kCertificateDirectory) continue;
    const uint64_t rva = image.directoryRva[i], size = image.directorySize[i];
    if (rva == 0) continue;
    const std::string name = std::string("the ") + kDirectoryNames[i] + " directory";
    if (rva < l.rsrcRva) {
      if (size > l.rsrcRva - rva) return Fail(error, name + " runs into the resource section");
    } else if (rva < l.spanEnd) {
      return Fail(error, name + " lies inside the resource section");
    } else if (i != kRelocationDirectory && i != kDebugDirectory) {
      size_t holder = 0;
      uint64_t ignored = 0;
      const std::string where = MapRva(image, rva, 1, &ignored, &holder)
                                    ? SectionName(image, image.sections[holder])
                                    : "a section";
      // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, as the loop ends.
      return Fail(error, name + " lies in " + where + " after the resources, which would move");
    }
  }
  if (image.directoryCount > kRelocationDirectory && relocRva != 0) {
    const uint32_t size = image.directorySize[kRelocationDirectory];
    uint64_t at = 0;
    if (!MapRva(image, relocRva, size, &at)) {
      return Fail(error, "base relocation directory outside the file's sections");
    }
    const Bytes relocs(image.file.data() + at, size);
    uint64_t block = 0;
    while (block < size) {
      uint32_t page = 0, blockSize = 0;
      if (!relocs.U32(block, &page) || !relocs.U32(block + 4, &blockSize) || blockSize < 8 ||
          blockSize % 2 != 0 || !relocs.Has(block, blockSize)) {
        return Fail(error, "base relocation block at offset " + Hex(block) + " damaged");
      }
      for (uint64_t e = block + 8; e < block + blockSize; e += 2) {
        uint16_t word = 0;
        relocs.U16(e, &word);
        const uint16_t type = word >> 12;
        const uint64_t rva = uint64_t{page} + (word & 0xFFF);
        if (type == kRelAbsolute) continue;
        if (type != kRelHighLow && type != kRelDir64) {
          return Fail(error, "base relocation of type " + std::to_string(type) + " at RVA " +
                                 Hex(rva) + ", which this writer cannot check");
        }
        const uint32_t width = type == kRelDir64 ? 8 : 4;
        if (rva + width > l.rsrcRva) {
          return Fail(error, "base relocation at RVA " + Hex(rva) +
                                 " applies in or after the resource section");
        }
        uint64_t value = 0;
        if (!ValueAtRva(image, rva, width, &value)) {
          return Fail(error, "base relocation at RVA " + Hex(rva) + " outside the image");
        }
        // The address the program holds there, as an RVA; the 32-bit kind wraps in 32 bits.
        uint64_t target = value - image.imageBase;
        if (width == 4)
          target = static_cast<uint32_t>(value - static_cast<uint32_t>(image.imageBase));
        // Past the image too, for the reason the entry point may not lie there.
        if (target >= l.rsrcRva) {
          return Fail(error, "base relocation at RVA " + Hex(rva) + " holds an address (RVA " +
                                 Hex(target) + ") in or after the resource section");
        }
      }
      block += blockSize;
    }
  }
  if (image.directoryCount > kDebugDirectory && image.directoryRva[kDebugDirectory] != 0) {
    const uint32_t size = image.directorySize[kDebugDirectory];
    uint64_t at = 0;
    if (size % kDebugEntrySize != 0 ||
        !MapRva(image, image.directoryRva[kDebugDirectory], size, &at)) {
      return Fail(error, "debug directory damaged or outside the file's sections");
    }
    // Its entries are mended in place; in the headers they would change the headers' own fields.
    if (at < image.sizeOfHeaders) return Fail(error, "the debug directory lies in the headers");
    for (uint64_t e = at; e < at + size; e += kDebugEntrySize) {
      uint32_t dataSize = 0, dataRva = 0, dataAt = 0;
      image.file.U32(e + 16, &dataSize);  // within the directory mapped above
      image.file.U32(e + 20, &dataRva);
      image.file.U32(e + 24, &dataAt);
      if (dataRva != 0 && ((dataRva >= l.rsrcRva && dataRva < l.spanEnd) ||
                           (dataRva < l.rsrcRva && dataSize > l.rsrcRva - dataRva))) {
        return Fail(error, "debug data lies in the resource section");
      }
      if (!CheckFileOffset(l, dataAt, dataSize, "debug data", error)) return false;
    }
  }
  return true;
}

// The standard PE checksum: the file as 16-bit words with the CheckSum field taken as zero, summed
// with the carries folded back in, plus the file's length.
uint32_t PeCheckSum(const std::vector<uint8_t>& file, uint64_t checkSumAt) {
  uint64_t sum = 0;
  const uint64_t size = file.size();
  auto byte = [&](uint64_t at) -> uint32_t {
    return at >= size || (at >= checkSumAt && at < checkSumAt + 4) ? 0 : file[at];
  };
  for (uint64_t at = 0; at < size; at += 2) {
    sum += byte(at) | byte(at + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + size);
}

bool Replace(const std::vector<uint8_t>& stub, const char* typeName, uint16_t id, uint16_t language,
             const uint8_t* data, size_t size, std::vector<uint8_t>* out, std::string* error) {
  std::u16string typeKey;
  if (!TypeKey(typeName, &typeKey, error)) return false;
  if (language == 0xFFFF)
    return Fail(error, "language 0xFFFF stands for any and cannot be written");
  if (data == nullptr && size != 0) return Fail(error, "no data");
  if (size > kMax32) return Fail(error, "resource data of 4 GiB or more");
  Image image;
  if (!ParseImage(stub, &image, error)) return false;
  Layout l;
  uint64_t rootAt = 0;
  if (image.directoryRva[kResourceDirectory] == 0) return Fail(error, "the image has no resources");
  if (!MapRva(image, image.directoryRva[kResourceDirectory], 16, &rootAt, &l.resource)) {
    return Fail(error, "resource directory outside the file's sections");
  }
  const Section& rsrc = image.sections[l.resource];
  // The system reads the resources from the mapped image; a section it cannot read hides them.
  if ((rsrc.characteristics & kScnMemRead) == 0) {
    return Fail(error, SectionName(image, rsrc) + " holds the resources but is not readable");
  }
  l.rsrcRva = rsrc.virtualAddress;
  l.spanEnd = rsrc.virtualAddress + AlignUp(Extent(rsrc), image.sectionAlignment);
  l.rawStart = rsrc.rawOffset;
  l.rawEnd = uint64_t{rsrc.rawOffset} + rsrc.rawSize;
  l.fileSize = stub.size();
  // What the image allows is settled before its tree is read, so that the reason given is the
  // structural one.
  if (!CheckMovable(image, l, error)) return false;
  ResTree tree;
  size_t treeSection;
  if (!ReadTree(image, &treeSection, &tree, error)) return false;

  const size_t names = SubTable(&tree, 0, true, typeKey, 0);
  const size_t languages = SubTable(&tree, names, false, u"", id);
  ResTable& table = tree.tables[languages];
  // The resource keeps one language, the new one. The system picks among languages by the
  // user's own, so a stub's data under another language would be found instead of the new on
  // some machines. Entries left out are not laid out again.
  const size_t found = FindNumbered(table, language);
  if (found < table.entries.size()) {
    ResLeaf& leaf = tree.leaves[table.entries[found].child];
    leaf.data = data;  // the code page and the reserved word stay
    leaf.size = static_cast<uint32_t>(size);
    const ResEntry kept = table.entries[found];
    table.entries.assign(1, kept);
  } else {
    table.entries.clear();
    InsertSorted(&table, ResEntry{false, u"", language, true, tree.leaves.size()});
    tree.leaves.push_back(ResLeaf{data, static_cast<uint32_t>(size), 0, 0});
  }
  std::vector<uint8_t> section;
  if (!BuildSection(tree, l.rsrcRva, &section, error)) return false;

  const uint64_t newRaw = AlignUp(section.size(), image.fileAlignment);
  const int64_t deltaF = static_cast<int64_t>(newRaw) - static_cast<int64_t>(rsrc.rawSize);
  const uint64_t newSpanEnd = AlignUp(l.rsrcRva + section.size(), image.sectionAlignment);
  const int64_t deltaV = static_cast<int64_t>(newSpanEnd) - static_cast<int64_t>(l.spanEnd);
  const int64_t newSizeOfImage = int64_t{image.sizeOfImage} + deltaV;
  const int64_t newFileSize = static_cast<int64_t>(stub.size()) + deltaF;
  if (newSizeOfImage > static_cast<int64_t>(kMax32) || newFileSize > static_cast<int64_t>(kMax32)) {
    return Fail(error, "the result would be 4 GiB or more");
  }
  auto shiftFile = [&](uint32_t offset) {
    return offset >= l.rawEnd ? static_cast<uint32_t>(offset + deltaF) : offset;
  };
  auto shiftRva = [&](uint32_t rva) {
    return rva >= l.spanEnd ? static_cast<uint32_t>(rva + deltaV) : rva;
  };

  std::vector<uint8_t> result;
  result.reserve(static_cast<size_t>(newFileSize));
  result.insert(result.end(), stub.begin(), stub.begin() + static_cast<std::ptrdiff_t>(l.rawStart));
  result.insert(result.end(), section.begin(), section.end());
  result.resize(static_cast<size_t>(l.rawStart + newRaw), 0);
  result.insert(result.end(), stub.begin() + static_cast<std::ptrdiff_t>(l.rawEnd), stub.end());

  // The headers lie before the resource data (checked), so they sit where they did.
  for (size_t i = 0; i < image.sections.size(); i++) {
    const Section& s = image.sections[i];
    if (i == l.resource) {
      Put32(&result, s.headerAt + 8, static_cast<uint32_t>(section.size()));
      Put32(&result, s.headerAt + 16, static_cast<uint32_t>(newRaw));
    } else {
      if (i > l.resource) Put32(&result, s.headerAt + 12, shiftRva(s.virtualAddress));
      if (s.rawOffset != 0) Put32(&result, s.headerAt + 20, shiftFile(s.rawOffset));
    }
    if (s.relocationsAt != 0) Put32(&result, s.headerAt + 24, shiftFile(s.relocationsAt));
    if (s.lineNumbersAt != 0) Put32(&result, s.headerAt + 28, shiftFile(s.lineNumbersAt));
  }
  if (image.symbolTableAt != 0) Put32(&result, image.coffAt + 8, shiftFile(image.symbolTableAt));
  uint32_t initialized = 0;
  image.file.U32(image.optionalAt + 8, &initialized);
  // A linker's sum that the change would take below 0 or past 32 bits was wrong already; it is
  // only informative, so it is kept in range rather than refused.
  int64_t newInitialized = int64_t{initialized} + deltaF;
  if (newInitialized < 0) newInitialized = 0;
  if (newInitialized > static_cast<int64_t>(kMax32)) newInitialized = kMax32;
  Put32(&result, image.optionalAt + 8, static_cast<uint32_t>(newInitialized));
  Put32(&result, image.optionalAt + 56, static_cast<uint32_t>(newSizeOfImage));
  Put32(&result, image.directoriesAt + uint64_t{kResourceDirectory} * 8 + 4,
        static_cast<uint32_t>(section.size()));
  for (uint32_t i : {kRelocationDirectory, kDebugDirectory}) {
    if (i < image.directoryCount && image.directoryRva[i] != 0) {
      Put32(&result, image.directoriesAt + uint64_t{i} * 8, shiftRva(image.directoryRva[i]));
    }
  }
  if (image.directoryCount > kDebugDirectory && image.directoryRva[kDebugDirectory] != 0) {
    uint64_t at = 0;
    MapRva(image, image.directoryRva[kDebugDirectory], image.directorySize[kDebugDirectory], &at);
    const uint64_t newAt = at >= l.rawEnd ? static_cast<uint64_t>(int64_t(at) + deltaF) : at;
    for (uint64_t e = 0; e < image.directorySize[kDebugDirectory]; e += kDebugEntrySize) {
      uint32_t dataRva = 0, dataAt = 0;
      image.file.U32(at + e + 20, &dataRva);
      image.file.U32(at + e + 24, &dataAt);
      if (dataRva != 0) Put32(&result, newAt + e + 20, shiftRva(dataRva));
      if (dataAt != 0) Put32(&result, newAt + e + 24, shiftFile(dataAt));
    }
  }
  if (image.checkSum != 0) {
    Put32(&result, image.optionalAt + 64, PeCheckSum(result, image.optionalAt + 64));
  }
  *out = std::move(result);
  return true;
}

bool Read(const std::vector<uint8_t>& bytes, const char* typeName, uint16_t id, uint16_t language,
          std::vector<uint8_t>* data, std::string* error) {
  std::u16string typeKey;
  if (!TypeKey(typeName, &typeKey, error)) return false;
  Image image;
  if (!ParseImage(bytes, &image, error)) return false;
  ResTree tree;
  size_t section;
  if (!ReadTree(image, &section, &tree, error)) return false;
  const std::string missing = "no resource " + Describe(typeName, id, language);
  const ResTable& types = tree.tables[0];
  const size_t type = FindNamed(types, typeKey);
  if (type == types.entries.size()) return Fail(error, missing);
  const ResTable& names = tree.tables[types.entries[type].child];
  const size_t name = FindNumbered(names, id);
  if (name == names.entries.size()) return Fail(error, missing);
  const ResTable& languages = tree.tables[names.entries[name].child];
  const size_t found = language == 0xFFFF ? 0 : FindNumbered(languages, language);
  if (found >= languages.entries.size()) return Fail(error, missing);
  const ResLeaf& leaf = tree.leaves[languages.entries[found].child];
  data->assign(leaf.data, leaf.data + leaf.size);
  return true;
}

}  // namespace

// `out` is only written at the end: it may be `stub` itself, and `data` may point into either.
bool ReplacePeResource(const std::vector<uint8_t>& stub, const char* typeName, uint16_t id,
                       uint16_t language, const uint8_t* data, size_t size,
                       std::vector<uint8_t>* out, std::string* error) {
  error->clear();
  bool ok = false;
  std::vector<uint8_t> result;
  try {
    ok = Replace(stub, typeName, id, language, data, size, &result, error);
  } catch (const std::exception&) {
    ok = Fail(error, "out of memory");
  }
  if (!ok) result.clear();
  out->swap(result);
  return ok;
}

bool ReadPeResource(const std::vector<uint8_t>& image, const char* typeName, uint16_t id,
                    uint16_t language, std::vector<uint8_t>* data, std::string* error) {
  error->clear();
  bool ok = false;
  std::vector<uint8_t> result;
  try {
    ok = Read(image, typeName, id, language, &result, error);
  } catch (const std::exception&) {
    ok = Fail(error, "out of memory");
  }
  if (!ok) result.clear();
  data->swap(result);  // only now: `data` may be `image` itself
  return ok;
}
