// The PE resource writer: the two real stubs given packages of many sizes, small hand-made
// images that resources are added to, and damaged or unmovable images that it must refuse.
// What it writes is read back by the tests' own reader (tests/executable/pe_reader.h), which
// shares no code with it, and by walks of the format written here.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/executable/pe_reader.h"
#include "tests/test_support.h"
#include "tools/xra/pe_resources.h"

namespace {

constexpr uint16_t kJapanese = 1041;
constexpr uint16_t kEnglishUs = 1033;
constexpr uint16_t kDialogType = 5;
constexpr uint16_t kManifestType = 24;
constexpr uint16_t kPackageId = 102;

// ---- little-endian fields -----------------------------------------------------------------------

uint64_t Get(const std::vector<uint8_t>& b, uint64_t at, int width) {
  uint64_t v = 0;
  for (int k = width - 1; k >= 0; k--) v = v << 8 | b.at(at + k);
  return v;
}
uint32_t Get32(const std::vector<uint8_t>& b, uint64_t at) {
  return static_cast<uint32_t>(Get(b, at, 4));
}
void Set(std::vector<uint8_t>* b, uint64_t at, uint64_t v, int width) {
  for (int k = 0; k < width; k++) b->at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}
void Set32(std::vector<uint8_t>* b, uint64_t at, uint32_t v) { Set(b, at, v, 4); }
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Where the headers keep what the writer may change, by the format's layout.
struct Headers {
  uint64_t coff, optional, directories, sectionTable;
  bool plus;
  explicit Headers(const std::vector<uint8_t>& b) {
    const uint64_t pe = Get32(b, 0x3C);
    coff = pe + 4;
    optional = pe + 24;
    plus = Get(b, optional, 2) == 0x20B;
    directories = optional + (plus ? 112 : 96);
    sectionTable = optional + Get(b, coff + 16, 2);
  }
  uint64_t initializedData() const { return optional + 8; }
  uint64_t sectionAlignment() const { return optional + 32; }
  uint64_t fileAlignment() const { return optional + 36; }
  uint64_t sizeOfImage() const { return optional + 56; }
  uint64_t sizeOfHeaders() const { return optional + 60; }
  uint64_t checkSum() const { return optional + 64; }
  uint64_t symbolTable() const { return coff + 8; }
  uint64_t directory(uint32_t i) const { return directories + uint64_t{i} * 8; }
};

// Deterministic bytes that no two places share by chance.
std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

PeImage MustRead(const std::vector<uint8_t>& bytes) {
  PeImage image;
  std::string error;
  EXPECT_TRUE(ReadPeImage(bytes, &image, &error)) << error;
  return image;
}

std::vector<uint8_t> Find(const PeImage& image, const ResourceKey& type, uint16_t id,
                          uint16_t language) {
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_TRUE(FindPeResource(image, type, ResourceNumber(id), language, &data, &error)) << error;
  return data;
}

std::vector<uint8_t> MustReplace(const std::vector<uint8_t>& stub, const char* type, uint16_t id,
                                 uint16_t language, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(ReplacePeResource(stub, type, id, language, data.data(), data.size(), &out, &error))
      << error;
  return out;
}

size_t ResourceSection(const PeImage& image) {
  for (size_t i = 0; i < image.sections.size(); i++) {
    if (image.sections[i].virtualAddress == image.resourceRva) return i;
  }
  ADD_FAILURE() << "no section starts with the resources";
  return 0;
}

// ---- a walk of the resource directory, for order and code pages -----------------------------

struct DirEntry {
  bool named;
  std::string name;  // ASCII names only, as the tests make
  uint32_t id;
  uint32_t target;  // high bit: a table
};

std::vector<DirEntry> TableAt(const PeImage& image, uint32_t offset) {
  const uint64_t root = image.sections[ResourceSection(image)].rawOffset;
  const std::vector<uint8_t>& b = image.bytes;
  const uint32_t count =
      static_cast<uint32_t>(Get(b, root + offset + 12, 2) + Get(b, root + offset + 14, 2));
  std::vector<DirEntry> out;
  for (uint32_t k = 0; k < count; k++) {
    const uint64_t at = root + offset + 16 + uint64_t{k} * 8;
    DirEntry e{false, "", Get32(b, at), Get32(b, at + 4)};
    if ((e.id & 0x80000000u) != 0) {
      e.named = true;
      const uint64_t n = root + (e.id & 0x7FFFFFFFu);
      for (uint64_t u = 0; u < Get(b, n, 2); u++) {
        e.name.push_back(static_cast<char>(Get(b, n + 2 + 2 * u, 2)));
      }
    }
    out.push_back(e);
  }
  return out;
}

// The table or data entry a path of keys leads to ("" for a number), relative to the root.
uint32_t Descend(const PeImage& image, const std::vector<ResourceKey>& path) {
  uint32_t offset = 0;
  for (const ResourceKey& key : path) {
    bool found = false;
    for (const DirEntry& e : TableAt(image, offset)) {
      if (key.name.empty() ? !e.named && e.id == key.id : e.named && e.name == key.name) {
        offset = e.target & 0x7FFFFFFFu;
        found = true;
        break;
      }
    }
    if (!found) {
      ADD_FAILURE() << "no entry " << (key.name.empty() ? std::to_string(key.id) : key.name);
      return 0;
    }
  }
  return offset;
}

// The names and then numbers of a table, as text: "ABC MID 5 24".
std::string Order(const PeImage& image, uint32_t offset) {
  std::string out;
  for (const DirEntry& e : TableAt(image, offset)) {
    out += (out.empty() ? "" : " ") + (e.named ? e.name : std::to_string(e.id));
  }
  return out;
}

uint32_t CodePage(const PeImage& image, const std::vector<ResourceKey>& path) {
  const uint64_t root = image.sections[ResourceSection(image)].rawOffset;
  return Get32(image.bytes, root + Descend(image, path) + 8);
}

// ---- what every rewrite must keep
// ----------------------------------------------------------------

// `after` is `before` with its resource section rebuilt: earlier sections in place and unchanged,
// the rest of the file moved as one block by the change in the resource section's file size, the
// later sections by a whole number of SectionAlignment units, and in the headers only the fields
// that describe those moves changed, each by its move.
void ExpectLaidOutFrom(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  const PeImage b = MustRead(before), a = MustRead(after);
  const Headers h(before);
  ASSERT_EQ(a.sections.size(), b.sections.size());
  const size_t r = ResourceSection(b);
  ASSERT_EQ(ResourceSection(a), r);
  ASSERT_LT(r + 1, b.sections.size()) << "these images have sections after the resources";
  const uint64_t sa = Get32(before, h.sectionAlignment()), fa = Get32(before, h.fileAlignment());
  const PeSection &rb = b.sections[r], &ra = a.sections[r];
  EXPECT_EQ(ra.rawOffset, rb.rawOffset);
  EXPECT_EQ(ra.virtualSize, a.resourceSize) << "the directory covers the whole section";
  EXPECT_EQ(ra.rawSize, AlignUp(ra.virtualSize, fa));
  for (size_t i = 0; i < r; i++) {
    SCOPED_TRACE("section " + std::to_string(i));
    const PeSection &sb = b.sections[i], &s = a.sections[i];
    EXPECT_EQ(s.virtualAddress, sb.virtualAddress);
    EXPECT_EQ(s.virtualSize, sb.virtualSize);
    EXPECT_EQ(s.rawOffset, sb.rawOffset);
    EXPECT_EQ(s.rawSize, sb.rawSize);
  }
  // Everything after the resource data: later sections, symbol and string tables, overlay.
  const uint64_t endB = uint64_t{rb.rawOffset} + rb.rawSize,
                 endA = uint64_t{ra.rawOffset} + ra.rawSize;
  ASSERT_EQ(after.size() - endA, before.size() - endB);
  EXPECT_TRUE(std::equal(before.begin() + endB, before.end(), after.begin() + endA))
      << "bytes after the resource section changed";
  const int64_t deltaF = int64_t(endA) - int64_t(endB);
  const int64_t deltaV =
      int64_t(a.sections[r + 1].virtualAddress) - b.sections[r + 1].virtualAddress;
  EXPECT_EQ(deltaV % int64_t(sa), 0);
  // The gap between the resources and the next section, if any, is kept, and nothing overlaps.
  EXPECT_EQ(a.sections[r + 1].virtualAddress - AlignUp(ra.virtualAddress + ra.virtualSize, sa),
            b.sections[r + 1].virtualAddress - AlignUp(rb.virtualAddress + rb.virtualSize, sa));
  for (size_t i = r + 1; i < b.sections.size(); i++) {
    SCOPED_TRACE("section " + std::to_string(i));
    const PeSection &sb = b.sections[i], &s = a.sections[i];
    EXPECT_EQ(int64_t(s.virtualAddress) - sb.virtualAddress, deltaV);
    EXPECT_EQ(s.virtualSize, sb.virtualSize);
    EXPECT_EQ(s.rawSize, sb.rawSize);
    EXPECT_EQ(int64_t(s.rawOffset) - sb.rawOffset, deltaF);
  }
  // The fields that describe the move, one by one; every other byte before the resource data (the
  // headers, the earlier sections) as it was.
  std::vector<bool> mended(rb.rawOffset, false);
  auto field = [&](uint64_t at, int64_t delta, const char* what) {
    SCOPED_TRACE(what);
    for (int k = 0; k < 4; k++) mended[at + k] = true;
    EXPECT_EQ(int64_t(Get32(after, at)) - int64_t(Get32(before, at)), delta);
  };
  field(h.sizeOfImage(), deltaV, "SizeOfImage");
  field(h.initializedData(), int64_t(ra.rawSize) - rb.rawSize, "SizeOfInitializedData");
  field(h.directory(2) + 4, int64_t(ra.virtualSize) - rb.virtualSize, "resource directory size");
  field(h.directory(5), Get32(before, h.directory(5)) == 0 ? 0 : deltaV, "relocation directory");
  field(h.directory(6), Get32(before, h.directory(6)) >= rb.virtualAddress ? deltaV : 0,
        "debug directory");
  field(h.symbolTable(), Get32(before, h.symbolTable()) == 0 ? 0 : deltaF, "PointerToSymbolTable");
  for (int k = 0; k < 4; k++) mended[h.checkSum() + k] = true;
  EXPECT_EQ(Get32(after, h.checkSum()) == 0, Get32(before, h.checkSum()) == 0);
  for (size_t i = 0; i < b.sections.size(); i++) {
    for (int k = 8; k < 24; k++) mended[h.sectionTable + 40 * i + k] = true;  // checked above
  }
  // The debug directory's entries, when it lies in an earlier section, name their data by
  // address and by file offset.
  const uint32_t debugRva = Get32(before, h.directory(6));
  for (const PeSection& s : b.sections) {
    if (debugRva == 0 || debugRva < s.virtualAddress || debugRva - s.virtualAddress >= s.rawSize ||
        s.rawOffset >= rb.rawOffset) {
      continue;
    }
    const uint64_t at = s.rawOffset + (debugRva - s.virtualAddress);
    for (uint64_t e = at; e < at + Get32(before, h.directory(6) + 4); e += 28) {
      field(e + 20, Get32(before, e + 20) >= rb.virtualAddress ? deltaV : 0, "debug data RVA");
      field(e + 24, Get32(before, e + 24) >= endB ? deltaF : 0, "debug data offset");
    }
  }
  for (uint64_t at = 0; at < rb.rawOffset; at++) {
    if (!mended[at]) {
      ASSERT_EQ(after[at], before[at]) << "byte " << at << " before the resources";
    }
  }
  const PeSection& last = a.sections.back();
  EXPECT_EQ(Get32(after, h.sizeOfImage()),
            AlignUp(uint64_t{last.virtualAddress} + last.virtualSize, sa));
}

// ---- the real stubs
// --------------------------------------------------------------------------------

struct Stub {
  const char* name;
  const char* path;
};
const Stub kStubs[] = {{"win32", XRA_WIN32_UPDATE_EXE}, {"win64", XRA_WIN64_UPDATE_EXE}};

// What the stub's resource section costs besides the package: the directory, the two other
// resources and their alignment, so that a payload can be sized to end a section on a page.
uint64_t ResourceOverhead(const PeImage& stub) {
  const size_t package = Find(stub, ResourceName("UPDATE"), kPackageId, kJapanese).size();
  return stub.resourceSize - AlignUp(package, 8);
}

enum PayloadSize { kEmpty, kOneByte, kTenMegabytes, kFillsPage, kPastPage };
struct StubCase {
  const Stub* stub;
  PayloadSize size;
  const char* label;
};
void PrintTo(const StubCase& c, std::ostream* out) { *out << c.stub->name << "_" << c.label; }

class StubRoundTrip : public ::testing::TestWithParam<StubCase> {};

TEST_P(StubRoundTrip, PackageReadsBackAndTheRestIsKept) {
  const std::vector<uint8_t> stub = ReadFileOrDie(GetParam().stub->path);
  const PeImage before = MustRead(stub);
  // Sized by the stub, so that the resource section ends exactly on a page, or one step past.
  const uint64_t page = Get32(stub, Headers(stub).sectionAlignment());
  const uint64_t fill = AlignUp(ResourceOverhead(before), page) + page - ResourceOverhead(before);
  const size_t sizes[] = {0, 1, 10u << 20, fill, fill + 1};
  const std::vector<uint8_t> payload = Payload(sizes[GetParam().size], 7);

  const std::vector<uint8_t> out = MustReplace(stub, "UPDATE", kPackageId, kJapanese, payload);
  ASSERT_FALSE(out.empty());
  std::vector<uint8_t> back;
  std::string error;
  ASSERT_TRUE(ReadPeResource(out, "UPDATE", kPackageId, kJapanese, &back, &error)) << error;
  EXPECT_TRUE(back == payload) << back.size() << " bytes back of " << payload.size();
  ASSERT_TRUE(ReadPeResource(out, "update", kPackageId, 0xFFFF, &back, &error)) << error;
  EXPECT_TRUE(back == payload) << "any language, name in lower case";

  const PeImage after = MustRead(out);
  EXPECT_TRUE(Find(after, ResourceName("UPDATE"), kPackageId, kJapanese) == payload);
  EXPECT_TRUE(Find(after, ResourceNumber(kDialogType), 101, kJapanese) ==
              Find(before, ResourceNumber(kDialogType), 101, kJapanese));
  EXPECT_TRUE(Find(after, ResourceNumber(kManifestType), 1, kEnglishUs) ==
              Find(before, ResourceNumber(kManifestType), 1, kEnglishUs));
  if (GetParam().size == kFillsPage) {
    EXPECT_EQ(after.resourceSize % page, 0u) << "the payload was meant to fill the last page";
  }
  ExpectLaidOutFrom(stub, out);

  EXPECT_TRUE(MustReplace(stub, "UPDATE", kPackageId, kJapanese, payload) == out)
      << "the same input gave other bytes";
  EXPECT_TRUE(MustReplace(out, "UPDATE", kPackageId, kJapanese, payload) == out)
      << "writing the result again with the same payload changed it";
}

std::vector<StubCase> StubCases() {
  const std::pair<PayloadSize, const char*> sizes[] = {{kEmpty, "empty"},
                                                       {kOneByte, "one_byte"},
                                                       {kTenMegabytes, "ten_megabytes"},
                                                       {kFillsPage, "fills_page"},
                                                       {kPastPage, "one_past_page"}};
  std::vector<StubCase> cases;
  for (const Stub& stub : kStubs) {
    for (const auto& size : sizes) cases.push_back({&stub, size.first, size.second});
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Payloads, StubRoundTrip, ::testing::ValuesIn(StubCases()),
                         [](const ::testing::TestParamInfo<StubCase>& info) {
                           return std::string(info.param.stub->name) + "_" + info.param.label;
                         });

class Stubs : public ::testing::TestWithParam<Stub> {};

// The writer lays the section out as the stubs' linker does, so the stub's own package gives the
// stub back: the layout, the padding and the checksum are all the linker's.
TEST_P(Stubs, OwnPackageGivesTheStubBack) {
  const std::vector<uint8_t> stub = ReadFileOrDie(GetParam().path);
  const std::vector<uint8_t> package =
      Find(MustRead(stub), ResourceName("UPDATE"), kPackageId, kJapanese);
  ASSERT_FALSE(package.empty());
  EXPECT_TRUE(MustReplace(stub, "UPDATE", kPackageId, kJapanese, package) == stub);
  // With its CheckSum spoiled the stub comes back with the linker's: the writer computes it.
  std::vector<uint8_t> spoiled = stub;
  const uint64_t checkSumAt = Headers(stub).checkSum();
  ASSERT_NE(Get32(stub, checkSumAt), 0u);
  Set32(&spoiled, checkSumAt, Get32(stub, checkSumAt) ^ 0x00010001u);
  EXPECT_TRUE(MustReplace(spoiled, "UPDATE", kPackageId, kJapanese, package) == stub);
  // Written over its own input.
  std::string error;
  ASSERT_TRUE(ReplacePeResource(spoiled, "UPDATE", kPackageId, kJapanese, package.data(),
                                package.size(), &spoiled, &error))
      << error;
  EXPECT_TRUE(spoiled == stub);
}

// A stub whose type UPDATE is renamed has none: the writer adds the type among the named ones in
// code-unit order, before or after the renamed one, and keeps that one's data.
TEST_P(Stubs, AddsTheTypeWhereTheLookupSearches) {
  const std::vector<uint8_t> stub = ReadFileOrDie(GetParam().path);
  const PeImage original = MustRead(stub);
  const std::vector<uint8_t> package =
      Find(original, ResourceName("UPDATE"), kPackageId, kJapanese);
  const struct {
    char last;  // UPDATE's last letter becomes this
    const char* order;
  } kRenames[] = {{'F', "UPDATE UPDATF 5 24"}, {'A', "UPDATA UPDATE 5 24"}};
  for (const auto& rename : kRenames) {
    SCOPED_TRACE(rename.order);
    std::vector<uint8_t> renamed = stub;
    const DirEntry first = TableAt(original, 0).at(0);
    ASSERT_EQ(first.name, "UPDATE");
    const uint64_t nameAt =
        original.sections[ResourceSection(original)].rawOffset + (first.id & 0x7FFFFFFFu);
    // The name's length (2 bytes), then five UTF-16 units: its sixth letter.
    Set(&renamed, nameAt + 12, static_cast<uint8_t>(rename.last), 2);
    const std::string oldName = std::string("UPDAT") + rename.last;

    const std::vector<uint8_t> payload = Payload(5000, 3);
    const std::vector<uint8_t> out = MustReplace(renamed, "UPDATE", kPackageId, kJapanese, payload);
    const PeImage after = MustRead(out);
    EXPECT_EQ(Order(after, 0), rename.order);
    EXPECT_TRUE(Find(after, ResourceName("UPDATE"), kPackageId, kJapanese) == payload);
    EXPECT_TRUE(Find(after, ResourceName(oldName), kPackageId, kJapanese) == package);
    EXPECT_EQ(CodePage(after, {ResourceName("UPDATE"), ResourceNumber(kPackageId),
                               ResourceNumber(kJapanese)}),
              0u)
        << "a new leaf has code page 0";
    ExpectLaidOutFrom(renamed, out);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Stubs, ::testing::ValuesIn(kStubs),
                         [](const ::testing::TestParamInfo<Stub>& info) {
                           return std::string(info.param.name);
                         });

// ---- small images made here -------------------------------------------------------------------

struct Leaf {
  uint16_t language;
  uint32_t codePage;
  std::string data;
  bool inText;  // the data lies in .text, not in the resource section
};
struct Name {
  uint16_t id;
  std::vector<Leaf> languages;
};
struct Type {
  std::string name;  // empty: numbered by `id`
  uint16_t id;
  std::vector<Name> names;
};

// Named types first, in order, then numbered ones: a directory as the lookup expects it.
const std::vector<Type> kTree = {
    {"ABC", 0, {{7, {{kEnglishUs, 0, "abc", false}}}}},
    {"MID",
     0,
     {{101, {{kEnglishUs, 0, "mid101", false}}}, {103, {{kEnglishUs, 0, "m103", false}}}}},
    {"PKG", 0, {{102, {{kEnglishUs, 0, "pkg-en", false}, {1049, 1251, "pkg-ru", false}}}}},
    {"ZZZ", 0, {{1, {{0, 0, "zzz, kept in .text", true}}}}},
    {"", kDialogType, {{101, {{kJapanese, 0, "dialog", false}}}}},
    {"", kManifestType, {{1, {{kEnglishUs, 0, "<manifest/>", false}}}}},
};

constexpr uint32_t kHeadersSize = 0x400;
constexpr uint32_t kTextRva = 0x1000, kTextRaw = 0x400;
constexpr uint32_t kRsrcRva = 0x2000, kRsrcRaw = 0x600;
constexpr uint32_t kTextPointerAt = 0x10;  // an absolute address, relocated
constexpr uint32_t kTextDebugAt = 0x80;    // the debug directory
constexpr uint32_t kTextLeafAt = 0x100;    // the data of the leaf kept in .text

// Places in a small image, for the damage to aim at.
struct Small {
  std::vector<uint8_t> bytes;
  uint64_t imageBase;
  uint64_t pe, optional, directories, sectionTable;
  uint32_t relocRva, relocRaw, debugRva, debugRaw, symbolTable;
  // In the resource section, relative to its start.
  uint32_t languageEntry;  // the first language-level directory entry
  uint32_t otherTable;     // a language-level table of another type
  uint32_t firstDataEntry;
  uint64_t directory(uint32_t i) const { return directories + uint64_t{i} * 8; }
  uint64_t section(uint32_t i) const { return sectionTable + uint64_t{i} * 40; }
};

// The resources in an order other than the writer's: tables breadth first, data entries, names,
// then data on 4-byte boundaries.
std::vector<uint8_t> EncodeTree(const std::vector<Type>& tree, std::vector<uint8_t>* text,
                                Small* small) {
  uint32_t tables = 16 + 8 * static_cast<uint32_t>(tree.size());
  std::vector<uint32_t> nameTableAt, langTableAt;
  for (const Type& t : tree) {
    nameTableAt.push_back(tables);
    tables += 16 + 8 * static_cast<uint32_t>(t.names.size());
  }
  uint32_t leaves = 0;
  for (const Type& t : tree) {
    for (const Name& n : t.names) {
      langTableAt.push_back(tables);
      tables += 16 + 8 * static_cast<uint32_t>(n.languages.size());
      leaves += static_cast<uint32_t>(n.languages.size());
    }
  }
  const uint32_t entriesAt = tables;
  uint32_t at = entriesAt + 16 * leaves;
  std::vector<uint32_t> nameAt;
  for (const Type& t : tree) {
    nameAt.push_back(at);
    if (!t.name.empty()) at += 2 + 2 * static_cast<uint32_t>(t.name.size());
  }
  std::vector<uint8_t> out(at, 0);
  auto header = [&](uint32_t table, uint16_t named, uint16_t numbered) {
    Set32(&out, table + 4, 0x5EED0000u + table);  // a TimeDateStamp to be kept
    Set(&out, table + 12, named, 2);
    Set(&out, table + 14, numbered, 2);
  };
  uint16_t namedTypes = 0;
  for (const Type& t : tree) namedTypes += t.name.empty() ? 0 : 1;
  header(0, namedTypes, static_cast<uint16_t>(tree.size() - namedTypes));
  uint32_t lang = 0, leaf = 0;
  small->firstDataEntry = entriesAt;
  for (size_t i = 0; i < tree.size(); i++) {
    const Type& t = tree[i];
    if (t.name.empty()) {
      Set32(&out, 16 + 8 * i, t.id);
    } else {
      Set32(&out, 16 + 8 * i, 0x80000000u | nameAt[i]);
      Set(&out, nameAt[i], t.name.size(), 2);
      for (size_t u = 0; u < t.name.size(); u++) Set(&out, nameAt[i] + 2 + 2 * u, t.name[u], 2);
    }
    Set32(&out, 16 + 8 * i + 4, 0x80000000u | nameTableAt[i]);
    header(nameTableAt[i], 0, static_cast<uint16_t>(t.names.size()));
    for (size_t j = 0; j < t.names.size(); j++, lang++) {
      const Name& n = t.names[j];
      Set32(&out, nameTableAt[i] + 16 + 8 * j, n.id);
      Set32(&out, nameTableAt[i] + 20 + 8 * j, 0x80000000u | langTableAt[lang]);
      header(langTableAt[lang], 0, static_cast<uint16_t>(n.languages.size()));
      if (i == 0 && j == 0) small->languageEntry = langTableAt[lang] + 16;
      if (i == 1 && j == 0) small->otherTable = langTableAt[lang];
      for (size_t k = 0; k < n.languages.size(); k++, leaf++) {
        const Leaf& l = n.languages[k];
        const uint32_t entry = entriesAt + 16 * leaf;
        Set32(&out, langTableAt[lang] + 16 + 8 * k, l.language);
        Set32(&out, langTableAt[lang] + 20 + 8 * k, entry);
        uint32_t rva;
        if (l.inText) {
          std::copy(l.data.begin(), l.data.end(), text->begin() + kTextLeafAt);
          rva = kTextRva + kTextLeafAt;
        } else {
          out.resize(AlignUp(out.size(), 4));
          rva = kRsrcRva + static_cast<uint32_t>(out.size());
          out.insert(out.end(), l.data.begin(), l.data.end());
        }
        Set32(&out, entry, rva);
        Set32(&out, entry + 4, static_cast<uint32_t>(l.data.size()));
        Set32(&out, entry + 8, l.codePage);
      }
    }
  }
  return out;
}

// A whole small image: .text (an absolute address with its relocation, a debug directory, one
// resource's data), .rsrc, .reloc, a discardable debug section with a long name, the COFF symbol
// and string tables, and an overlay. PE32 or PE32+.
Small MakeSmall(bool plus) {
  Small s;
  std::vector<uint8_t> text = Payload(0x200, 11);
  const std::vector<uint8_t> rsrc = EncodeTree(kTree, &text, &s);
  const uint32_t rsrcRawSize = static_cast<uint32_t>(AlignUp(rsrc.size(), 0x200));
  s.relocRva = static_cast<uint32_t>(kRsrcRva + AlignUp(rsrc.size(), 0x1000));
  s.relocRaw = kRsrcRaw + rsrcRawSize;
  s.debugRva = s.relocRva + 0x1000;
  s.debugRaw = s.relocRaw + 0x200;
  s.symbolTable = s.debugRaw + 0x200;
  s.imageBase = plus ? 0x140000000ull : 0x400000u;
  s.pe = 0x80;
  s.optional = s.pe + 24;
  const uint32_t optionalSize = plus ? 0xF0 : 0xE0;
  s.directories = s.optional + (plus ? 112 : 96);
  s.sectionTable = s.optional + optionalSize;

  std::vector<uint8_t>& b = s.bytes;
  b.assign(s.symbolTable, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const std::vector<uint8_t> dosStub = Payload(0x40, 5);  // must come through untouched
  std::copy(dosStub.begin(), dosStub.end(), b.begin() + 0x40);
  Set32(&b, 0x3C, static_cast<uint32_t>(s.pe));
  Set32(&b, s.pe, 0x00004550);
  Set(&b, s.pe + 4, plus ? 0x8664 : 0x14C, 2);
  Set(&b, s.pe + 6, 4, 2);
  Set32(&b, s.pe + 8, 0x12345678);  // TimeDateStamp
  Set32(&b, s.pe + 12, s.symbolTable);
  Set32(&b, s.pe + 16, 1);
  Set(&b, s.pe + 20, optionalSize, 2);
  Set(&b, s.pe + 22, plus ? 0x22 : 0x102, 2);
  const uint64_t o = s.optional;
  Set(&b, o, plus ? 0x20B : 0x10B, 2);
  Set32(&b, o + 8, 0x800);  // SizeOfInitializedData
  Set32(&b, o + 16, kTextRva);
  Set32(&b, o + 20, kTextRva);
  Set(&b, o + (plus ? 24 : 28), s.imageBase, plus ? 8 : 4);
  Set32(&b, o + 32, 0x1000);
  Set32(&b, o + 36, 0x200);
  Set32(&b, o + 56, s.debugRva + 0x1000);
  Set32(&b, o + 60, kHeadersSize);
  Set(&b, o + 68, 2, 2);
  Set32(&b, o + (plus ? 108 : 92), 16);
  Set32(&b, s.directory(2), kRsrcRva);
  Set32(&b, s.directory(2) + 4, static_cast<uint32_t>(rsrc.size()));
  Set32(&b, s.directory(5), s.relocRva);
  Set32(&b, s.directory(5) + 4, 12);
  Set32(&b, s.directory(6), kTextRva + kTextDebugAt);
  Set32(&b, s.directory(6) + 4, 28);
  const struct {
    const char* name;
    uint32_t size, rva, rawSize, raw, characteristics;
  } kSections[] = {
      {".text", 0x200, kTextRva, 0x200, kTextRaw, 0x60000020},
      {".rsrc", static_cast<uint32_t>(rsrc.size()), kRsrcRva, rsrcRawSize, kRsrcRaw, 0x40000040},
      {".reloc", 12, s.relocRva, 0x200, s.relocRaw, 0x42000040},
      {"/4", 0x80, s.debugRva, 0x200, s.debugRaw, 0x42000040},
  };
  for (uint32_t i = 0; i < 4; i++) {
    const uint64_t h = s.section(i);
    std::copy(kSections[i].name, kSections[i].name + strlen(kSections[i].name), b.begin() + h);
    Set32(&b, h + 8, kSections[i].size);
    Set32(&b, h + 12, kSections[i].rva);
    Set32(&b, h + 16, kSections[i].rawSize);
    Set32(&b, h + 20, kSections[i].raw);
    Set32(&b, h + 36, kSections[i].characteristics);
  }
  // .text: an address the loader relocates, and the debug directory naming the debug section.
  Set(&text, kTextPointerAt, s.imageBase + kTextRva + 0x40, plus ? 8 : 4);
  const uint64_t d = kTextDebugAt;
  Set32(&text, d + 12, 2);  // CodeView
  Set32(&text, d + 16, 0x20);
  Set32(&text, d + 20, s.debugRva + 0x40);
  Set32(&text, d + 24, s.debugRaw + 0x40);
  std::copy(text.begin(), text.end(), b.begin() + kTextRaw);
  std::copy(rsrc.begin(), rsrc.end(), b.begin() + kRsrcRaw);
  Set32(&b, s.relocRaw, kTextRva);
  Set32(&b, s.relocRaw + 4, 12);
  Set(&b, s.relocRaw + 8, (plus ? 10 : 3) << 12 | kTextPointerAt, 2);
  const std::vector<uint8_t> debug = Payload(0x80, 13);
  std::copy(debug.begin(), debug.end(), b.begin() + s.debugRaw);
  // One symbol, the string table with the debug section's long name, then an overlay.
  b.resize(b.size() + 18, 0);
  const std::string strings = ".debug_test";
  const uint32_t tableSize = 4 + static_cast<uint32_t>(strings.size()) + 1;
  b.resize(b.size() + 4, 0);
  Set32(&b, b.size() - 4, tableSize);
  b.insert(b.end(), strings.begin(), strings.end());
  b.push_back(0);
  const std::string overlay = "overlay bytes, carried along";
  b.insert(b.end(), overlay.begin(), overlay.end());
  return s;
}

// Every resource of the tree, as the tests' reader finds it, but those whose "TYPE/ID/LANGUAGE"
// begins with `except` (when it is not empty).
void ExpectTreeKept(const PeImage& image, const std::string& except = "") {
  for (const Type& t : kTree) {
    for (const Name& n : t.names) {
      for (const Leaf& l : n.languages) {
        const std::string which = (t.name.empty() ? std::to_string(t.id) : t.name) + "/" +
                                  std::to_string(n.id) + "/" + std::to_string(l.language);
        if (!except.empty() && which.rfind(except, 0) == 0) continue;
        SCOPED_TRACE(which);
        const ResourceKey type = t.name.empty() ? ResourceNumber(t.id) : ResourceName(t.name);
        EXPECT_EQ(Find(image, type, n.id, l.language), Bytes(l.data));
        EXPECT_EQ(CodePage(image, {type, ResourceNumber(n.id), ResourceNumber(l.language)}),
                  l.codePage);
      }
    }
  }
}

TEST(SmallImage, IsWhatItSeems) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    const Small s = MakeSmall(plus);
    const PeImage image = MustRead(s.bytes);
    EXPECT_EQ(image.magic, plus ? 0x20B : 0x10B);
    ExpectTreeKept(image);
  }
}

// Resources added to the small image land where the lookup's binary search looks; an existing
// one is replaced in its place with its code page, and its other languages are dropped (the
// system would pick one of them by the user's language).
TEST(SmallImage, AddsAndReplacesInSortedPlaces) {
  const struct {
    const char* type;
    uint16_t id, language;
    const char* level;  // which table's order is checked: "types", "names" or "languages"
    const char* order;
  } kCases[] = {
      {"NEW", 1, 0, "types", "ABC MID NEW PKG ZZZ 5 24"},
      {"AAA", 1, 0, "types", "AAA ABC MID PKG ZZZ 5 24"},
      {"ZZ", 1, 0, "types", "ABC MID PKG ZZ ZZZ 5 24"},
      {"ZZZZ", 1, 0, "types", "ABC MID PKG ZZZ ZZZZ 5 24"},
      {"A_", 1, 0, "types", "ABC A_ MID PKG ZZZ 5 24"},  // '_' 0x5F after 'B' 0x42
      {"MID", 102, kEnglishUs, "names", "101 102 103"},
      {"MID", 100, kEnglishUs, "names", "100 101 103"},
      {"mid", 104, kEnglishUs, "names", "101 103 104"},
      {"PKG", 102, kJapanese, "languages", "1041"},
      {"PKG", 102, 0, "languages", "0"},
      {"PKG", 102, 1049, "languages", "1049"},  // replaced
  };
  for (bool plus : {false, true}) {
    const Small s = MakeSmall(plus);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(plus ? "PE32+ " : "PE32 ") + c.type + "/" + std::to_string(c.id) +
                   "/" + std::to_string(c.language));
      const std::vector<uint8_t> payload = Payload(0x1800, c.id + c.language);
      const std::vector<uint8_t> out = MustReplace(s.bytes, c.type, c.id, c.language, payload);
      ASSERT_FALSE(out.empty());
      const PeImage after = MustRead(out);
      std::string upper = c.type;
      for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      const std::vector<ResourceKey> path = {ResourceName(upper), ResourceNumber(c.id),
                                             ResourceNumber(c.language)};
      const std::string level = c.level;
      const size_t depth = level == "types" ? 0 : level == "names" ? 1 : 2;
      EXPECT_EQ(Order(after, Descend(after, {path.begin(), path.begin() + depth})), c.order);
      EXPECT_EQ(Find(after, path[0], c.id, c.language), payload);
      const std::string which =
          upper + "/" + std::to_string(c.id) + "/" + std::to_string(c.language);
      // The replaced leaf keeps its code page; a new one has 0.
      EXPECT_EQ(CodePage(after, path), which == "PKG/102/1049" ? 1251u : 0u);
      ExpectTreeKept(after, upper + "/" + std::to_string(c.id) + "/");
      // Tables keep their TimeDateStamp (the fixture's are 0x5EED....); a new table has 0.
      const uint64_t root = after.sections[ResourceSection(after)].rawOffset;
      EXPECT_EQ(Get32(out, root + 4), 0x5EED0000u);
      const bool newType = level == "types";
      EXPECT_EQ(Get32(out, root + Descend(after, {path[0]}) + 4) >> 16, newType ? 0u : 0x5EEDu);
      ExpectLaidOutFrom(s.bytes, out);
      // The debug directory, in .text, still names the debug data that moved.
      const uint64_t entry = kTextRaw + kTextDebugAt;
      const uint32_t dataAt = Get32(out, entry + 24);
      const uint32_t dataRva = Get32(out, entry + 20);
      EXPECT_TRUE(std::equal(out.begin() + dataAt, out.begin() + dataAt + 0x20,
                             s.bytes.begin() + s.debugRaw + 0x40));
      const PeSection& debug = after.sections[3];
      EXPECT_EQ(dataAt - debug.rawOffset, dataRva - debug.virtualAddress);
    }
  }
}

// ---- refusals
// ---------------------------------------------------------------------------------------

struct Damage {
  const char* what;
  std::function<void(Small*)> apply;
  const char* reason;  // found in the one-line reason
  bool readRefuses;    // the reader says no too (damage, not just something the writer cannot move)
};

void CutTo(Small* s, uint64_t size) { s->bytes.resize(size); }
void Patch32(Small* s, uint64_t at, uint32_t value) { Set32(&s->bytes, at, value); }

const Damage kDamage[] = {
    {"empty file", [](Small* s) { CutTo(s, 0); }, "MZ", true},
    {"cut inside the DOS header", [](Small* s) { CutTo(s, 0x3E); }, "DOS header", true},
    {"cut inside the COFF header", [](Small* s) { CutTo(s, s->pe + 10); }, "PE header offset",
     true},
    {"cut inside the optional header", [](Small* s) { CutTo(s, s->optional + 50); },
     "optional header cut short", true},
    {"cut inside the section table", [](Small* s) { CutTo(s, s->section(2) + 4); }, "SizeOfHeaders",
     true},
    {"cut inside the resource data", [](Small* s) { CutTo(s, kRsrcRaw + 0x40); }, "past the end",
     true},
    {"cut inside the last section", [](Small* s) { CutTo(s, s->debugRaw + 0x1FF); }, "past the end",
     true},
    {"no MZ", [](Small* s) { s->bytes[1] = 'X'; }, "MZ", true},
    {"PE header offset past the end", [](Small* s) { Patch32(s, 0x3C, 0xFFFFFFF0u); },
     "PE header offset", true},
    {"PE header offset inside the DOS header", [](Small* s) { Patch32(s, 0x3C, 0x20); },
     "PE header offset", true},
    {"no PE signature", [](Small* s) { Patch32(s, s->pe, 0x00014550); }, "PE signature", true},
    {"optional header magic of a ROM image",
     [](Small* s) { Set(&s->bytes, s->optional, 0x107, 2); }, "magic", true},
    {"FileAlignment 256", [](Small* s) { Patch32(s, s->optional + 36, 0x100); }, "FileAlignment",
     true},
    {"FileAlignment not a power of two", [](Small* s) { Patch32(s, s->optional + 36, 0x300); },
     "FileAlignment", true},
    {"SectionAlignment below FileAlignment", [](Small* s) { Patch32(s, s->optional + 32, 0x100); },
     "SectionAlignment", true},
    {"two data directories", [](Small* s) { Patch32(s, s->directories - 4, 2); },
     "no resource directory entry", true},
    {"optional header too small for its directories",
     [](Small* s) { Set(&s->bytes, s->pe + 20, s->directories - s->optional + 8, 2); }, "too small",
     true},
    {"no sections", [](Small* s) { Set(&s->bytes, s->pe + 6, 0, 2); }, "0 sections", true},
    {"section data past the end of the file",
     [](Small* s) { Patch32(s, s->section(2) + 16, 0xFFFFFE00u); }, "past the end", true},
    {"sections out of address order", [](Small* s) { Patch32(s, s->section(2) + 12, kTextRva); },
     "precedes", true},
    {"section address off its alignment",
     [](Small* s) { Patch32(s, s->section(2) + 12, s->relocRva + 0x10); }, "SectionAlignment",
     true},
    {"SizeOfImage short of the sections", [](Small* s) { Patch32(s, s->optional + 56, 0x3000); },
     "SizeOfImage", true},
    {"no resources", [](Small* s) { Patch32(s, s->directories + 16, 0); }, "no resources", true},
    {"resource directory past the sections",
     [](Small* s) { Patch32(s, s->directories + 16, 0x7FFF0000u); }, "resource directory", true},
    {"resource directory offset looping to itself",
     [](Small* s) { Patch32(s, kRsrcRaw + 20, 0x80000000u); }, "loops", true},
    {"language entry leading to a further table",
     [](Small* s) { Patch32(s, kRsrcRaw + s->languageEntry + 4, 0x80000000u | s->otherTable); },
     "deeper", true},
    {"type entry leading straight to data",
     [](Small* s) { Patch32(s, kRsrcRaw + 20, s->firstDataEntry); }, "type or name level", true},
    {"resource name outside the section", [](Small* s) { Patch32(s, kRsrcRaw + 16, 0xFFFFFFF0u); },
     "name", true},
    {"more entries than the section holds",
     [](Small* s) { Set(&s->bytes, kRsrcRaw + 12, 0x4000, 2); }, "outside the resources", true},
    {"named and numbered entries miscounted", [](Small* s) { Set(&s->bytes, kRsrcRaw + 12, 3, 2); },
     "out of place", true},
    {"resource data outside the image",
     [](Small* s) { Patch32(s, kRsrcRaw + s->firstDataEntry, 0x7FFFFF00u); }, "RVA", true},
    {"resource data running past its section",
     [](Small* s) { Patch32(s, kRsrcRaw + s->firstDataEntry + 4, 0x10000); }, "RVA", true},
    // Sound images that the writer cannot rewrite safely: the reader still takes them.
    // The writer names the structural fault; the reader finds only damage at that place.
    {"resource directory inside its section",
     [](Small* s) { Patch32(s, s->directories + 16, kRsrcRva + 0x10); }, "start its section", true},
    {"certificate table present",
     [](Small* s) {
       Patch32(s, s->directories + 32, static_cast<uint32_t>(s->bytes.size()));
       Patch32(s, s->directories + 36, 8);
     },
     "signed", false},
    {"relocated address inside the resources",
     [](Small* s) {
       Patch32(s, kTextRaw + kTextPointerAt, static_cast<uint32_t>(s->imageBase) + kRsrcRva + 4);
     },
     "holds an address", false},
    {"relocated address in a later section",
     [](Small* s) {
       Patch32(s, kTextRaw + kTextPointerAt, static_cast<uint32_t>(s->imageBase) + s->debugRva);
     },
     "holds an address", false},
    {"relocation applied inside the resources", [](Small* s) { Patch32(s, s->relocRaw, kRsrcRva); },
     "applies in or after", false},
    {"relocation of a kind not checked",
     [](Small* s) { Set(&s->bytes, s->relocRaw + 8, 1 << 12 | kTextPointerAt, 2); }, "type 1",
     false},
    {"relocation block of size 0", [](Small* s) { Patch32(s, s->relocRaw + 4, 0); }, "block",
     false},
    {"writable section after the resources",
     [](Small* s) { Patch32(s, s->section(3) + 36, 0xC2000040u); },
     "section .debug_test after the resources is used at run time", false},
    {"lasting section after the resources",
     [](Small* s) { Patch32(s, s->section(3) + 36, 0x40000040u); }, ".debug_test", false},
    {"exception table inside the resources",
     [](Small* s) {
       Patch32(s, s->directories + 24, kRsrcRva + 0x20);
       Patch32(s, s->directories + 28, 12);
     },
     "exception directory lies inside the resource section", false},
    {"import table in a section that would move",
     [](Small* s) {
       Patch32(s, s->directories + 8, s->debugRva);
       Patch32(s, s->directories + 12, 20);
     },
     "import directory lies in section .debug_test", false},
    {"thread-local storage table running into the resources",
     [](Small* s) {
       Patch32(s, s->directories + 72, kTextRva + 0x100);
       Patch32(s, s->directories + 76, 0x1000);
     },
     "runs into", false},
    {"entry point in the resources", [](Small* s) { Patch32(s, s->optional + 16, kRsrcRva); },
     "entry point", false},
    // Past the image it would lie inside it once the resources grew: the result would be refused.
    {"entry point past the image", [](Small* s) { Patch32(s, s->optional + 16, 0x7FFF0000); },
     "entry point", false},
    {"symbol table inside the resource data",
     [](Small* s) { Patch32(s, s->pe + 12, kRsrcRaw + 8); }, "symbol table", false},
    {"code's file data overlapping the resources'",
     [](Small* s) { Patch32(s, s->section(0) + 20, kRsrcRaw); }, "file data lies", false},
    {"resource section not readable", [](Small* s) { Patch32(s, s->section(1) + 36, 0x40); },
     "section .rsrc holds the resources but is not readable", false},
    {"debug data inside the resource data",
     [](Small* s) { Patch32(s, kTextRaw + kTextDebugAt + 24, kRsrcRaw); }, "debug data", false},
};

TEST(Refusals, DamagedOrUnmovableImagesGiveAReasonAndNoOutput) {
  for (bool plus : {false, true}) {
    const Small sound = MakeSmall(plus);
    const std::vector<uint8_t> payload = Payload(0x2345, 1);
    // The image before the damage is taken, so each refusal is the damage's.
    std::vector<uint8_t> out, data;
    std::string error;
    ASSERT_TRUE(ReplacePeResource(sound.bytes, "PKG", 102, kJapanese, payload.data(),
                                  payload.size(), &out, &error))
        << error;
    for (const Damage& d : kDamage) {
      SCOPED_TRACE(std::string(plus ? "PE32+: " : "PE32: ") + d.what);
      Small s = sound;
      d.apply(&s);
      out.assign(3, 0xAA);
      error.clear();
      EXPECT_FALSE(ReplacePeResource(s.bytes, "PKG", 102, kJapanese, payload.data(), payload.size(),
                                     &out, &error));
      EXPECT_TRUE(out.empty()) << out.size() << " bytes written";
      EXPECT_NE(error.find(d.reason), std::string::npos) << "reason: " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
      data.assign(3, 0xAA);
      const bool read = ReadPeResource(s.bytes, "ABC", 7, kEnglishUs, &data, &error);
      EXPECT_EQ(read, !d.readRefuses) << error;
      if (read) {
        EXPECT_EQ(data, Bytes("abc"));
      } else {
        EXPECT_TRUE(data.empty());
      }
    }
  }
}

// Tables may share subtables and data entries, and each sharing entry is a resource of its own:
// a tree whose resources add up to more than the file holds is refused, not laid out (a stub of
// half a megabyte made this way stood for gigabytes).
TEST(Refusals, SharedResourceDataBeyondTheFile) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Small s = MakeSmall(plus);
    const PeImage image = MustRead(s.bytes);
    const uint64_t root = image.sections[ResourceSection(image)].rawOffset;
    const uint32_t mid = Descend(image, {ResourceName("MID")});
    const uint32_t pkg = Descend(image, {ResourceName("PKG"), ResourceNumber(102)});
    const uint32_t zzz = Descend(image, {ResourceName("ZZZ"), ResourceNumber(1), ResourceNumber(0)});
    // ZZZ's data, in .text, grows to the rest of .text; then every type leads to MID's two names,
    // each name to PKG/102's two languages, and each language to ZZZ's data: 24 times 0x100.
    Set32(&s.bytes, root + zzz + 4, 0x100);
    for (uint32_t k = 0; k < TableAt(image, 0).size(); k++) {
      Set32(&s.bytes, root + 16 + uint64_t{k} * 8 + 4, 0x80000000u | mid);
    }
    for (uint32_t k = 0; k < 2; k++) {
      Set32(&s.bytes, root + mid + 16 + uint64_t{k} * 8 + 4, 0x80000000u | pkg);
      Set32(&s.bytes, root + pkg + 16 + uint64_t{k} * 8 + 4, zzz);
    }
    ASSERT_EQ(TableAt(image, 0).size(), 6u);
    ASSERT_LT(s.bytes.size(), 24u * 0x100) << "the fixture no longer shows the fault";
    const std::vector<uint8_t> payload = Payload(16, 2);
    std::vector<uint8_t> out(3, 0xAA);
    std::string error;
    EXPECT_FALSE(ReplacePeResource(s.bytes, "UPDATE", 102, kJapanese, payload.data(),
                                   payload.size(), &out, &error));
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.find("resource data too large in total"), std::string::npos) << error;
  }
}

TEST(Refusals, ArgumentsThatNameNoWritableResource) {
  const Small s = MakeSmall(true);
  const uint8_t byte = 1;
  const struct {
    const char* what;
    const char* type;
    uint16_t language;
    const uint8_t* data;
    size_t size;
  } kCases[] = {
      {"no type name", nullptr, 0, &byte, 1},
      {"empty type name", "", 0, &byte, 1},
      {"a number's spelling", "#5", 0, &byte, 1},
      {"not ASCII", "\xE6\x9B\xB4\xE6\x96\xB0", 0, &byte, 1},
      {"a control character", "UP\nDATE", 0, &byte, 1},
      {"any language", "UPDATE", 0xFFFF, &byte, 1},
      {"no data for a size", "UPDATE", 0, nullptr, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(3, 0xAA);
    std::string error;
    EXPECT_FALSE(ReplacePeResource(s.bytes, c.type, 1, c.language, c.data, c.size, &out, &error));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(error.empty());
  }
  // Reading what is not there.
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_FALSE(ReadPeResource(s.bytes, "PKG", 102, kJapanese, &data, &error));
  EXPECT_NE(error.find("no resource PKG/102"), std::string::npos) << error;
  EXPECT_FALSE(ReadPeResource(s.bytes, "PKG", 103, 0xFFFF, &data, &error));
  ASSERT_TRUE(ReadPeResource(s.bytes, "PKG", 102, 0xFFFF, &data, &error)) << error;
  EXPECT_EQ(data, Bytes("pkg-en")) << "any language: the first";
}

}  // namespace
