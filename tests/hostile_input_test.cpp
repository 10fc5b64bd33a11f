// Hostile input where the updater takes bytes it did not write: package images (every field of
// the header and of a directory entry, every truncation, every single-bit flip) and profile files
// (huge lines, zero bytes, a byte order mark, huge names), read through the platform's reader and
// the loaders of SETUP.INI and the update script. Each case is refused or read whole, and nothing
// is read or written outside a buffer: package bytes and decoded members lie in heap blocks of
// exactly their size, so that the sanitizers of the host-asan build see the first byte outside.
// The profile cases run against Windows' own reader too (under Wine), with the rows where it
// reads otherwise than the stand-in kept apart.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/installer_config.h"
#include "config/profile.h"
#include "config/update_script.h"
#include "package/decompress.h"
#include "package/encoder.h"
#include "package/extract.h"
#include "package/le.h"
#include "package/member.h"
#include "package/package.h"
#include "platform/box_recorder.h"
#include "platform/platform.h"
#include "tests/config_test_support.h"
#include "tests/test_support.h"
#include "updater/startup.h"
#include "updater/update_plan.h"

namespace {

// ==== Packages ===================================================================================

// A copy of `bytes` in a heap block of exactly their length (one byte for none).
class ExactCopy {
 public:
  explicit ExactCopy(const std::vector<uint8_t>& bytes)
      : size_(bytes.size()), data_(new uint8_t[std::max<size_t>(bytes.size(), 1)]) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }
  const uint8_t* data() const { return data_.get(); }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

struct DirectoryDeleter {
  void operator()(PackageDirectory* d) const { PlatFree(d); }
};
using DirectoryPtr = std::unique_ptr<PackageDirectory, DirectoryDeleter>;

DirectoryPtr LoadExact(const ExactCopy& image, PackageStatus* status) {
  return DirectoryPtr(LoadPackageDirectoryStatus(image.data(), image.size(), status));
}

// The directory block as bytes: the header and the decoded entries.
std::vector<uint8_t> BlockBytes(const PackageDirectory* d) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(d);
  return std::vector<uint8_t>(p, p + kPackageHeaderSize +
                                     static_cast<size_t>(d->header.entryCount) * kPackageEntrySize);
}

void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
  Store32(image.data() + offset, value);
}

// One member as the updater gets it.
struct Expanded {
  MemberStatus status;
  std::vector<uint8_t> content;  // on MemberOk: the member's bytes
};

// Expands a compressed member's stored bytes the way extraction does, a piece at a time, from a
// copy of exactly those bytes: the status, and the bytes it yields.
DecodeStatus StreamMember(const uint8_t* stored, const PackageEntry& entry,
                          std::vector<uint8_t>* out) {
  const ExactCopy stream(std::vector<uint8_t>(stored, stored + entry.storedSize));
  std::unique_ptr<StreamDecoder> decoder(new StreamDecoder);
  StreamDecoderStart(decoder.get(), entry.size);
  const uint8_t* in = stream.data();
  uint32_t left = stream.size();
  out->clear();
  for (;;) {
    uint32_t used = 0, count = 0;
    const uint8_t* piece = nullptr;
    const DecodeStatus status =
        StreamDecoderRun(decoder.get(), in, left, 1, &used, &piece, &count);
    if (used > left) {
      ADD_FAILURE() << "the decoder used more input than it had";
      return status;
    }
    in += used;
    left -= used;
    out->insert(out->end(), piece, piece + count);
    if (status != DecodeMore) return status;
  }
}

// Every member of a loaded package, through MemberContent (a compressed one into a block of
// exactly its size) and, for a compressed one, through the streaming decoder as well: the two
// must give the same verdict and the same bytes, and a member that expands yields exactly its
// stated size.
std::vector<Expanded> ExpandAll(const ExactCopy& image, const PackageDirectory* d) {
  const uint32_t count = d->header.entryCount;
  std::vector<uint64_t> offsets(count);
  MemberOffsets(d, offsets.data());
  const PackageEntry* entries = DirectoryEntries(const_cast<PackageDirectory*>(d));
  std::vector<Expanded> all;
  for (uint32_t i = 0; i < count; i++) {
    const PackageEntry& e = entries[i];
    SCOPED_TRACE("member " + std::to_string(i));
    EXPECT_EQ(offsets[i], MemberOffset(d, i));
    EXPECT_LE(offsets[i] + PackageSpan(e.storedSize), d->header.directoryOffset)
        << "a loaded member lies before the directory";
    void* block = nullptr;
    MemberStatus status = MemberOk;
    DecodeStatus decoded = DecodeOk;
    const uint8_t* data =
        MemberContent(image.data(), image.size(), e, offsets[i], &block, &status, &decoded);
    Expanded x{status, {}};
    if (status == MemberOk) {
      EXPECT_NE(data, nullptr);
      x.content.assign(data, data + e.size);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(block, nullptr);
    }
    PlatFree(block);
    if ((e.flags & kEntryCompressed) && CheckMember(image.size(), e, offsets[i]) == MemberOk) {
      std::vector<uint8_t> streamed;
      const DecodeStatus s = StreamMember(image.data() + offsets[i], e, &streamed);
      EXPECT_EQ(s == DecodeOk, status == MemberOk) << DecodeStatusText(s);
      if (s == DecodeOk) {
        EXPECT_EQ(streamed.size(), e.size);
        EXPECT_TRUE(streamed == x.content);
      }
      EXPECT_LE(streamed.size(), e.size);
    }
    all.push_back(std::move(x));
  }
  return all;
}

// The small package most cases change: a compressed member, then a stored one.
//   0  header
//  16  UPDATE.INI, a stream of 10 bytes yielding "[a]\r\n", padded to 32
//  32  GAME.ARC, 19 bytes stored, padded to 64
//  64  the directory: entries at 64 and 96 (stored), or one stream of them to the end
std::vector<PackageMemberInput> SmallMembers() {
  return {CompressedMember("UPDATE.INI", 5, LiteralStream(Bytes("[a]\r\n")), 0x01D2000000000001ull),
          StoredMember("GAME.ARC", Bytes("0123456789abcdefXYZ"), 0x01D3000000000002ull)};
}

std::vector<uint8_t> SmallPackage(bool compressedDirectory) {
  const std::vector<PackageMemberInput> members = SmallMembers();
  std::vector<uint8_t> image;
  const std::vector<uint8_t> raw = EncodeDirectory(members);
  EXPECT_TRUE(AssemblePackage(members, compressedDirectory ? LiteralStream(raw) : raw,
                              compressedDirectory, &image));
  return image;
}

constexpr size_t kEntry0 = 64, kEntry1 = 96;  // in the stored-directory package
constexpr size_t kName = 0, kFlags = 15, kTime = 16, kSize = 24, kStored = 28;

// What a member gives: its status and, when it expands, its bytes.
using MemberOutcome = std::pair<MemberStatus, std::string>;
const MemberOutcome kUpdateIni = {MemberOk, "[a]\r\n"};
const MemberOutcome kGameArc = {MemberOk, "0123456789abcdefXYZ"};

struct FieldCase {
  const char* what;
  bool compressedDirectory;
  std::function<void(std::vector<uint8_t>&)> change;
  PackageStatus status;
  std::vector<MemberOutcome> members;  // when it loads, in directory order
};

std::vector<FieldCase> FieldCases() {
  auto header = [](size_t field, uint32_t value) {
    return [=](std::vector<uint8_t>& p) { Put32(p, field, value); };
  };
  auto entry32 = [](size_t entry, size_t field, uint32_t value) {
    return [=](std::vector<uint8_t>& p) { Put32(p, entry + field, value); };
  };
  auto entryByte = [](size_t entry, size_t field, uint8_t value) {
    return [=](std::vector<uint8_t>& p) { p[entry + field] = value; };
  };
  auto name = [](size_t entry, const std::string& bytes) {
    std::string field = bytes;
    field.resize(15, '\0');
    return [=](std::vector<uint8_t>& p) {
      std::copy(field.begin(), field.end(), p.begin() + static_cast<long>(entry + kName));
    };
  };
  const uint32_t kSmallSize = 128;
  return {
      // ---- header: flags
      {"header flags: every bit but the directory's", false, header(4, 0xFFFFFFFEu), PackageOk,
       {kUpdateIni, kGameArc}},
      {"header flags: more bits beside the directory's", true, header(4, 0x80000001u), PackageOk,
       {kUpdateIni, kGameArc}},
      // The first entry's bytes taken for a stream: its first code is a copy before any output.
      {"header flags: stored entries taken for a stream", false, header(4, 1), PackageBadStream,
       {}},
      // The stream's bytes taken for entries: the second "entry" claims a stored size of some
      // 30 MB, far past the directory.
      {"header flags: a stream taken for stored entries", true, header(4, 0),
       PackageMembersOverlap, {}},
      // ---- header: directory offset
      {"directory offset 0", false, header(8, 0), PackageBadDirectory, {}},
      {"directory offset 15, inside the header", false, header(8, 15), PackageBadDirectory, {}},
      {"directory offset 16, over the members", false, header(8, 16), PackageMembersOverlap, {}},
      {"directory offset one byte late: its last entry past the end", false, header(8, 65),
       PackageBadDirectory, {}},
      {"directory offset at the end", false, header(8, kSmallSize), PackageBadDirectory, {}},
      {"compressed directory offset at the end: no stream at all", true, header(8, kSmallSize),
       PackageBadStream, {}},
      {"directory offset 2^32-1", false, header(8, 0xFFFFFFFFu), PackageBadDirectory, {}},
      {"compressed directory offset 2^32-16", true, header(8, 0xFFFFFFF0u), PackageBadDirectory,
       {}},
      // ---- header: entry count
      {"no entries: the members are named by none", false, header(12, 0), PackageOk, {}},
      {"one entry: the second is left unread", false, header(12, 1), PackageOk, {kUpdateIni}},
      {"no entries at the end of the package",
       false,
       [](std::vector<uint8_t>& p) {
         Put32(p, 8, kSmallSize);
         Put32(p, 12, 0);
       },
       PackageOk,
       {}},
      {"three entries, the third past the end", false, header(12, 3), PackageBadDirectory, {}},
      {"2^27-1 entries: a block that fits 32 bits, not the package", false,
       header(12, 0x07FFFFFFu), PackageBadDirectory, {}},
      {"2^27 entries: a block one past 32 bits", false, header(12, 0x08000000u),
       PackageBadDirectory, {}},
      {"compressed, 2^27-1 entries: more than the stream can yield", true,
       header(12, 0x07FFFFFFu), PackageBadDirectory, {}},
      {"compressed, no entries: the stream yields more", true, header(12, 0), PackageBadStream,
       {}},
      // ---- entry: name
      {"a name of 14 bytes fills its field", false, name(kEntry1, "ABCDEFGHIJ.KLM"), PackageOk,
       {kUpdateIni, kGameArc}},
      {"an empty name", false, name(kEntry1, ""), PackageOk, {kUpdateIni, kGameArc}},
      {"bytes after the name's zero byte", false, name(kEntry1, std::string("GAME.ARC\0junk!", 14)),
       PackageOk, {kUpdateIni, kGameArc}},
      {"a lead byte just before the zero byte", false, name(kEntry1, "GAME.AR\x81"), PackageOk,
       {kUpdateIni, kGameArc}},
      {"15 name bytes, none zero", false, name(kEntry1, "ABCDEFGHIJKLMNO"), PackageBadName, {}},
      {"the last entry's name runs into its flags", false,
       [](std::vector<uint8_t>& p) {
         for (size_t i = 0; i < 16; i++) p[kEntry1 + i] = 0x81;
       },
       PackageBadName, {}},
      // ---- entry: flags (only bit 1 means anything)
      {"a stored member's flags 0x01, as the shipped package has them", false,
       entryByte(kEntry1, kFlags, 0x01), PackageOk, {kUpdateIni, kGameArc}},
      {"a stored member's flags: every bit but bit 1", false, entryByte(kEntry1, kFlags, 0xFD),
       PackageOk, {kUpdateIni, kGameArc}},
      {"a compressed member's flags: every bit", false, entryByte(kEntry0, kFlags, 0xFF),
       PackageOk, {kUpdateIni, kGameArc}},
      {"stored bytes taken for a stream", false, entryByte(kEntry1, kFlags, kEntryCompressed),
       PackageOk, {kUpdateIni, {MemberBadStream, ""}}},
      {"a stream taken for stored bytes", false, entryByte(kEntry0, kFlags, 0), PackageOk,
       {{MemberSizeMismatch, ""}, kGameArc}},
      // ---- entry: time
      {"the latest time there is", false,
       [](std::vector<uint8_t>& p) {
         Put32(p, kEntry1 + kTime, 0xFFFFFFFFu);
         Put32(p, kEntry1 + kTime + 4, 0xFFFFFFFFu);
       },
       PackageOk, {kUpdateIni, kGameArc}},
      // ---- entry: size
      {"a stored member one byte larger than stored", false, entry32(kEntry1, kSize, 20),
       PackageOk, {kUpdateIni, {MemberSizeMismatch, ""}}},
      {"a stored member of 2^32-1 bytes", false, entry32(kEntry1, kSize, 0xFFFFFFFFu), PackageOk,
       {kUpdateIni, {MemberSizeMismatch, ""}}},
      {"a stream yielding one byte more than its size", false, entry32(kEntry0, kSize, 4),
       PackageOk, {{MemberBadStream, ""}, kGameArc}},
      {"a stream yielding one byte fewer than its size", false, entry32(kEntry0, kSize, 6),
       PackageOk, {{MemberBadStream, ""}, kGameArc}},
      {"a compressed member of no bytes", false, entry32(kEntry0, kSize, 0), PackageOk,
       {{MemberBadStream, ""}, kGameArc}},
      // Refused before a block of that size is asked for.
      {"a compressed member of 2^32-1 bytes", false, entry32(kEntry0, kSize, 0xFFFFFFFFu),
       PackageOk, {{MemberBadStream, ""}, kGameArc}},
      {"a compressed member one byte more than its stream can yield", false,
       entry32(kEntry0, kSize, static_cast<uint32_t>(MaxDecodedSize(10) + 1)), PackageOk,
       {{MemberBadStream, ""}, kGameArc}},
      // ---- entry: stored size
      {"a stream that takes in its padding: the zeros after its end marker", false,
       entry32(kEntry0, kStored, 16), PackageOk, {kUpdateIni, kGameArc}},
      {"a stream one byte into the next member", false, entry32(kEntry0, kStored, 17),
       PackageMembersOverlap, {}},
      {"a stored member that takes in its padding", false,
       [](std::vector<uint8_t>& p) {
         Put32(p, kEntry1 + kSize, 32);
         Put32(p, kEntry1 + kStored, 32);
       },
       PackageOk, {kUpdateIni, {MemberOk, std::string("0123456789abcdefXYZ") + std::string(13, '\0')}}},
      {"a stored member one byte into the directory", false,
       [](std::vector<uint8_t>& p) {
         Put32(p, kEntry1 + kSize, 33);
         Put32(p, kEntry1 + kStored, 33);
       },
       PackageMembersOverlap, {}},
      {"an empty stored member", false,
       [](std::vector<uint8_t>& p) {
         Put32(p, kEntry1 + kSize, 0);
         Put32(p, kEntry1 + kStored, 0);
       },
       PackageOk, {kUpdateIni, {MemberOk, ""}}},
      {"a stored size of 2^32-1", false, entry32(kEntry1, kStored, 0xFFFFFFFFu),
       PackageMembersOverlap, {}},
      {"a stored size padded to exactly 2^32", false, entry32(kEntry0, kStored, 0xFFFFFFF1u),
       PackageMembersOverlap, {}},
      // Added in 32 bits, the two spans would wrap to 0 and seem to fit.
      {"two stored sizes whose sum wraps 32 bits",
       false,
       [](std::vector<uint8_t>& p) {
         Put32(p, kEntry0 + kStored, 0x80000000u);
         Put32(p, kEntry1 + kStored, 0x80000000u);
       },
       PackageMembersOverlap, {}},
  };
}

// Extracts every member of `image` that a search by its name finds (the first of a name) into
// `out`, through the updater's own extraction, and checks the file against the member's verdict:
// written with exactly the member's bytes when it expands (and has a time a file can be given),
// no file at all when it does not. A member whose entry and bytes are those of `unchanged` (its
// entry, then its bytes, by index) extracts as it did there, and is passed over.
void ExtractEach(const ExactCopy& image, PackageDirectory* d, const std::vector<Expanded>& members,
                 const std::vector<std::pair<std::vector<uint8_t>, std::string>>& unchanged,
                 const std::string& out) {
  ThePackage.image = image.data();
  ThePackage.imageSize = image.size();
  ThePackage.directory = d;
  ThePackage.entries = DirectoryEntries(d);
  for (uint32_t i = 0; i < d->header.entryCount; i++) {
    uint32_t offset = 0;
    const int32_t found = FindMember(d, ThePackage.entries[i].name, &offset);
    EXPECT_GE(found, 0) << "member " << i << " is not found by its own name";
    EXPECT_LE(found, static_cast<int32_t>(i));
    if (found != static_cast<int32_t>(i)) continue;
    EXPECT_EQ(offset, MemberOffset(d, i));
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ThePackage.entries[i]);
    if (i < unchanged.size() && members[i].status == MemberOk &&
        std::vector<uint8_t>(raw, raw + kPackageEntrySize) == unchanged[i].first &&
        std::string(members[i].content.begin(), members[i].content.end()) == unchanged[i].second) {
      continue;
    }
    SCOPED_TRACE("extracting member " + std::to_string(i));
    const int written = ExtractMember(ThePackage.entries[i].name, out.c_str(), 0);
    // A time from 2^63 on is no file time the system can give a file (a flip of its top bit).
    if (ThePackage.entries[i].time < 0x8000000000000000ull || members[i].status != MemberOk) {
      EXPECT_EQ(written, members[i].status == MemberOk ? 1 : 0);
    }
    if (written) {
      EXPECT_TRUE(ReadFileOrDie(out) == members[i].content);
      EXPECT_EQ(PlatDeleteFile(out.c_str()), 1);
    } else {
      EXPECT_EQ(PlatGetFileAttributes(out.c_str()), PlatAttrInvalid);
    }
  }
  ThePackage = Package{};
  ClearRecordedBoxes();
}

TEST(HostilePackage, EveryHeaderAndEntryField) {
  ScratchDir dir;
  for (const FieldCase& c : FieldCases()) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = SmallPackage(c.compressedDirectory);
    ASSERT_EQ(bytes.size(), 128u + (c.compressedDirectory ? 13u : 0u));
    c.change(bytes);
    const ExactCopy image(bytes);
    PackageStatus status = PackageOk;
    DirectoryPtr d = LoadExact(image, &status);
    EXPECT_EQ(status, c.status) << PackageStatusText(status);
    // A package file gives the same verdict and the same directory.
    const std::string path = dir.File("p.xra");
    WriteFileOrDie(path, bytes);
    PackageStatus fileStatus = PackageOk;
    DirectoryPtr fromFile(LoadPackageDirectoryStatus(path.c_str(), 0, &fileStatus));
    EXPECT_EQ(fileStatus, c.status) << PackageStatusText(fileStatus);
    if (d == nullptr) {
      EXPECT_NE(c.status, PackageOk);
      continue;
    }
    ASSERT_NE(fromFile, nullptr);
    EXPECT_TRUE(BlockBytes(d.get()) == BlockBytes(fromFile.get()));
    const std::vector<Expanded> members = ExpandAll(image, d.get());
    ASSERT_EQ(members.size(), c.members.size());
    for (size_t i = 0; i < members.size(); i++) {
      EXPECT_EQ(members[i].status, c.members[i].first) << "member " << i;
      EXPECT_EQ(std::string(members[i].content.begin(), members[i].content.end()),
                c.members[i].second)
          << "member " << i;
    }
    ExtractEach(image, d.get(), members, {}, dir.File("member.out"));
  }
}

// The member checks on their own, with positions and sizes no loaded directory gives: at and past
// the image's end, near and past 2^32.
TEST(HostilePackage, MemberPositionsAndSizesAtTheirLimits) {
  const ExactCopy image(SmallPackage(false));  // 128 bytes
  auto stored = [](uint32_t size, uint32_t storedSize) {
    PackageEntry e{};
    e.size = size;
    e.storedSize = storedSize;
    return e;
  };
  auto compressed = [](uint32_t size, uint32_t storedSize) {
    PackageEntry e{};
    e.flags = kEntryCompressed;
    e.size = size;
    e.storedSize = storedSize;
    return e;
  };
  // `check` is CheckMember's verdict, `status` MemberContent's, which also expands the stream.
  const struct {
    const char* what;
    PackageEntry entry;
    uint64_t offset;
    MemberStatus check;
    MemberStatus status;
  } cases[] = {
      {"an empty member at the very end", stored(0, 0), 128, MemberOk, MemberOk},
      {"an empty member one byte past the end", stored(0, 0), 129, MemberOutsideImage,
       MemberOutsideImage},
      {"the last byte", stored(1, 1), 127, MemberOk, MemberOk},
      {"one byte past the last", stored(2, 2), 127, MemberOutsideImage, MemberOutsideImage},
      {"an offset past 32 bits", stored(0, 0), 0x100000000ull, MemberOutsideImage,
       MemberOutsideImage},
      {"an offset that wraps to the start in 32 bits", stored(16, 16), 0x100000010ull,
       MemberOutsideImage, MemberOutsideImage},
      {"a stored size of 2^32-1", stored(0xFFFFFFFFu, 0xFFFFFFFFu), 16, MemberOutsideImage,
       MemberOutsideImage},
      {"a stored size that ends at 2^32 from its offset", stored(0xFFFFFFF0u, 0xFFFFFFF0u), 16,
       MemberOutsideImage, MemberOutsideImage},
      {"sizes that differ by one", stored(18, 19), 32, MemberSizeMismatch, MemberSizeMismatch},
      // The member's real stream of 10 bytes yields 5 bytes, not the most 10 bytes could.
      {"a compressed member of the most its stream can yield",
       compressed(static_cast<uint32_t>(MaxDecodedSize(10)), 10), 16, MemberOk, MemberBadStream},
      {"one byte more than its stream can yield",
       compressed(static_cast<uint32_t>(MaxDecodedSize(10) + 1), 10), 16, MemberBadStream,
       MemberBadStream},
      {"a compressed member of 2^32-1 bytes", compressed(0xFFFFFFFFu, 10), 16, MemberBadStream,
       MemberBadStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckMember(image.size(), c.entry, c.offset), c.check);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(MemberData(image.data(), image.size(), c.entry, c.offset, &in), c.check);
    EXPECT_EQ(in, c.check == MemberOk ? image.data() + c.offset : nullptr);
    void* block = reinterpret_cast<void*>(1);
    MemberStatus status = MemberOk;
    DecodeStatus decoded = DecodeOk;
    const uint8_t* data =
        MemberContent(image.data(), image.size(), c.entry, c.offset, &block, &status, &decoded);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(data == nullptr, c.status != MemberOk);
    if (c.status == MemberBadStream) {
      EXPECT_EQ(decoded, DecodeShort);
    }
    if (data != nullptr) {
      EXPECT_TRUE(std::equal(data, data + c.entry.size, image.data() + c.offset));
    }
  }
}

// A package of four members with real copies in its streams, a few hundred bytes in all: the
// input of the truncation and bit-flip tests. `trailing` bytes follow the directory, which the
// format allows.
struct FlipPackage {
  std::vector<uint8_t> image;
  std::vector<std::string> contents;  // each member's bytes, in directory order
  size_t directoryEnd;                // where the directory's entries, or its stream, end
};

std::vector<uint8_t> Encoded(const void* bytes, size_t size) {
  std::vector<uint8_t> stream;
  EXPECT_EQ(EncodeBlock(bytes, static_cast<uint32_t>(size), EncodeMax, &stream), 1);
  return stream;
}
std::vector<uint8_t> Encoded(const std::string& text) { return Encoded(text.data(), text.size()); }

FlipPackage MakeFlipPackage(bool compressedDirectory, size_t trailing) {
  const std::string script =
      "[SETUP]\r\nCompanyName=StarHill Soft\r\nGameTitle=Hoshifuru\r\nGameClass=HoshifuruWnd\r\n"
      "GameDir=Hoshifuru\r\n[UPDATE]\r\nUpdateFile00=GAME.ARC\r\nUpdateFile01=u,SAVE.DAT\r\n"
      "UpdateFile02=d,EMPTY.DAT\r\n";
  const std::string save = "SAVE SAVE SAVE SAVE 0123456789 0123456789 abcabcabcabcabc";
  std::vector<PackageMemberInput> members = {
      CompressedMember("UPDATE.INI", static_cast<uint32_t>(script.size()), Encoded(script),
                       0x01DB000000000001ull),
      StoredMember("GAME.ARC", Bytes("archive bytes, stored as they are"), 0x01DB000000000002ull),
      CompressedMember("SAVE.DAT", static_cast<uint32_t>(save.size()), Encoded(save),
                       0x01DB000000000003ull),
      CompressedMember("EMPTY.DAT", 0, Encoded(""), 0x01DB000000000004ull),
  };
  FlipPackage p;
  p.contents = {script, "archive bytes, stored as they are", save, ""};
  const std::vector<uint8_t> raw = EncodeDirectory(members);
  std::vector<uint8_t> directory = compressedDirectory ? Encoded(raw.data(), raw.size()) : raw;
  const size_t directorySize = directory.size();
  directory.insert(directory.end(), trailing, 0xA5);
  EXPECT_TRUE(AssemblePackage(members, directory, compressedDirectory, &p.image));
  p.directoryEnd = p.image.size() - trailing;
  EXPECT_EQ(Load32(p.image.data() + 8) + directorySize, p.directoryEnd);
  return p;
}

void ExpectContents(const std::vector<Expanded>& members, const FlipPackage& p) {
  ASSERT_EQ(members.size(), p.contents.size());
  for (size_t i = 0; i < members.size(); i++) {
    EXPECT_EQ(members[i].status, MemberOk) << i;
    EXPECT_EQ(std::string(members[i].content.begin(), members[i].content.end()), p.contents[i])
        << i;
  }
}

// Every length short of the whole package. A package is refused when it ends before its
// directory does; bytes after the directory's entries, or after a compressed directory's end
// marker, are no part of it, so a package cut among them loads, and whole. Each length is read
// from memory (an exact copy) and as a file.
void CheckEveryTruncation(const FlipPackage& p, const std::string& path) {
  PackageStatus status;
  const ExactCopy whole(p.image);
  DirectoryPtr full = LoadExact(whole, &status);
  ASSERT_NE(full, nullptr) << PackageStatusText(status);
  ExpectContents(ExpandAll(whole, full.get()), p);
  size_t loaded = 0;
  for (size_t length = 0; length < p.image.size(); length++) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::vector<uint8_t> cut(p.image.begin(), p.image.begin() + static_cast<long>(length));
    WriteFileOrDie(path, cut);
    PackageStatus fileStatus = PackageOk;
    DirectoryPtr fromFile(LoadPackageDirectoryStatus(path.c_str(), 0, &fileStatus));
    if (length == 0) {  // a size of 0 names a file: memory mode has no empty image
      EXPECT_EQ(fromFile, nullptr);
      EXPECT_EQ(fileStatus, PackageTooShort);
      continue;
    }
    const ExactCopy image(cut);
    DirectoryPtr d = LoadExact(image, &status);
    EXPECT_EQ(status, fileStatus);
    if (length < p.directoryEnd) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(fromFile, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr) << PackageStatusText(status);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_TRUE(BlockBytes(d.get()) == BlockBytes(full.get()));
    EXPECT_TRUE(BlockBytes(fromFile.get()) == BlockBytes(full.get()));
    ExpectContents(ExpandAll(image, d.get()), p);
    loaded++;
  }
  EXPECT_EQ(loaded, p.image.size() - p.directoryEnd);
}

TEST(HostilePackage, EveryTruncationIsRefusedOrLoadsWhole) {
  ScratchDir dir;
  for (const bool compressedDirectory : {false, true}) {
    for (const size_t trailing : {0u, 7u}) {
      SCOPED_TRACE(std::string(compressedDirectory ? "compressed" : "stored") +
                   " directory, trailing bytes " + std::to_string(trailing));
      const FlipPackage p = MakeFlipPackage(compressedDirectory, trailing);
      ASSERT_GT(p.image.size(), 200u);
      ASSERT_LT(p.image.size(), 500u);
      CheckEveryTruncation(p, dir.File("cut.xra"));
    }
  }
}

// Every single-bit flip of the package: loading (from memory and from a file) and expanding every
// member, in both decoders and through extraction, either succeeds or is refused; nothing is read
// or written outside a buffer; a member that expands yields exactly its stated size. Both modes
// agree, but for the magic, which only a file must have.
TEST(HostilePackage, EverySingleBitFlipIsRefusedOrExpandsToItsSize) {
  ScratchDir dir;
  const std::string path = dir.File("flip.xra");
  const std::string out = dir.File("member.out");
  const FlipPackage p = MakeFlipPackage(true, 0);
  std::vector<std::pair<std::vector<uint8_t>, std::string>> unchanged;
  {
    const ExactCopy image(p.image);
    PackageStatus status;
    DirectoryPtr d = LoadExact(image, &status);
    ASSERT_NE(d, nullptr);
    const std::vector<Expanded> members = ExpandAll(image, d.get());
    ExpectContents(members, p);
    for (uint32_t i = 0; i < d->header.entryCount; i++) {
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(&DirectoryEntries(d.get())[i]);
      unchanged.push_back({std::vector<uint8_t>(raw, raw + kPackageEntrySize), p.contents[i]});
    }
    ExtractEach(image, d.get(), members, {}, out);
  }
  size_t refused = 0, loaded = 0, expanded = 0, damaged = 0, changed = 0;
  for (size_t bit = 0; bit < p.image.size() * 8; bit++) {
    SCOPED_TRACE("byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8));
    std::vector<uint8_t> bytes = p.image;
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    const ExactCopy image(bytes);
    PackageStatus status = PackageOk;
    DirectoryPtr d = LoadExact(image, &status);
    WriteFileOrDie(path, bytes);
    PackageStatus fileStatus = PackageOk;
    DirectoryPtr fromFile(LoadPackageDirectoryStatus(path.c_str(), 0, &fileStatus));
    EXPECT_EQ(d == nullptr, status != PackageOk);
    if (bit / 8 < 4) {
      EXPECT_EQ(fromFile, nullptr);
      EXPECT_EQ(fileStatus, PackageBadMagic);
    } else {
      EXPECT_EQ(fileStatus, status) << PackageStatusText(status);
      if (d != nullptr && fromFile != nullptr) {
        EXPECT_TRUE(BlockBytes(d.get()) == BlockBytes(fromFile.get()));
      }
    }
    if (d == nullptr) {
      refused++;
      continue;
    }
    loaded++;
    const std::vector<Expanded> members = ExpandAll(image, d.get());
    for (size_t i = 0; i < members.size(); i++) {
      if (members[i].status != MemberOk) {
        damaged++;
        continue;
      }
      expanded++;
      if (i < p.contents.size() &&
          std::string(members[i].content.begin(), members[i].content.end()) != p.contents[i]) {
        changed++;
      }
    }
    ExtractEach(image, d.get(), members, unchanged, out);
    if (HasFailure()) break;  // one flip's failures are enough to read
  }
  // Each outcome happened, so that none of the checks above went unexercised.
  EXPECT_GT(refused, 0u);
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(expanded, 0u);
  EXPECT_GT(damaged, 0u);
  EXPECT_GT(changed, 0u) << "no flip changed a member's bytes yet let it expand";
}

// ==== Profile files =============================================================================

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; i++) out += text;
  return out;
}

const size_t k100K = size_t{100} * 1024;
const std::string kBom = "\xEF\xBB\xBF";

// One read through PlatGetProfileString, and its result on both backends.
struct HostileProfileCase {
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  uint32_t size;
  uint32_t result;
  std::string value;
};

// A row where Windows' own reader (as Wine implements it) reads the file otherwise than the
// stand-in: the stand-in's result in the case, and Windows' here.
struct WindowsRead {
  uint32_t result;
  std::string value;
};
using DifferingProfileCase = std::pair<HostileProfileCase, WindowsRead>;

std::vector<HostileProfileCase> HostileProfileCases() {
  const std::string v100k(k100K, 'v');
  const std::string s1000(1000, 's'), k1000(1000, 'k');
  return {
      // Lines of 100 KB
      {"a value of 100 KB cut to 259 bytes", "[S]\r\nk=" + v100k + "\r\n", "S", "k", 260, 259,
       std::string(259, 'v')},
      {"a value of 100 KB cut to 1023 bytes", "[S]\r\nk=" + v100k + "\r\n", "S", "k", 1024,
       1023, std::string(1023, 'v')},
      {"a value of 100 KB read whole", "[S]\r\nk=" + v100k + "\r\n", "S", "k", k100K + 1,
       static_cast<uint32_t>(k100K), v100k},
      {"a value of 100 KB cut between double-byte characters", "[S]\r\nk=" + Repeat("表", k100K / 2),
       "S", "k", 260, 259, Repeat("表", 129)},
      {"a line of 100 KB before the first section", std::string(k100K, 'x') + "\r\n[S]\r\nk=v\r\n",
       "S", "k", 260, 1, "v"},
      {"a key line of 100 KB before the key", "[S]\r\n" + std::string(k100K, 'x') + "=y\r\nk=v\r\n",
       "S", "k", 260, 1, "v"},
      {"a line of 100 KB of blanks before the key", "[S]\r\n" + std::string(k100K, ' ') + "\r\nk=v",
       "S", "k", 260, 1, "v"},
      // No final line end
      {"a value of 100 KB at the end without a line end", "[S]\r\nk=" + v100k, "S", "k", 260, 259,
       std::string(259, 'v')},
      {"a quoted value at the end without a line end", "[S]\r\nk=\"v w\"", "S", "k", 260, 3,
       "v w"},
      {"an empty value at the end without a line end", "[S]\r\nk=", "S", "k", 260, 0, ""},
      {"a key without '=' at the end without a line end", "[S]\r\nk", "S", "k", 260, 0, ""},
      {"a section header at the end without a line end", "[T]\r\nk=v\r\n[S]", "S", "k", 260, 0,
       ""},
      {"a DOS end-of-file byte after the value", "[S]\r\nk=v\x1A", "S", "k", 260, 1, "v"},
      // Zero bytes
      {"a zero byte inside a value ends it", std::string("[S]\r\nk=ab\0cd\r\n", 14), "S", "k", 260,
       2, "ab"},
      // Byte order mark
      {"a byte order mark on a line of its own", kBom + "\r\n[S]\r\nk=v\r\n", "S", "k", 260, 1,
       "v"},
      {"a byte order mark before a later section's key is no part of it",
       kBom + "[S]\r\nk=v\r\n[T]\r\nj=w\r\n", "T", "j", 260, 1, "w"},
      // Names of 1000 bytes
      {"a section and a key of 1000 bytes", "[S]\r\nk=a\r\n[" + s1000 + "]\r\n" + k1000 + "=v\r\n",
       s1000, k1000, 260, 1, "v"},
      {"a key of 1000 bytes is not one of 999", "[" + s1000 + "]\r\n" + k1000 + "=v\r\n", s1000,
       std::string(999, 'k'), 260, 0, ""},
      {"a section of 1000 bytes is not one of 1001", "[" + s1000 + "]\r\n" + k1000 + "=v\r\n",
       s1000 + "s", k1000, 260, 0, ""},
      {"a section of 1000 bytes before the one asked for",
       "[" + s1000 + "]\r\nk=a\r\n[S]\r\nk=v\r\n", "S", "k", 260, 1, "v"},
      {"a key of 1000 bytes asked for in a small file", "[S]\r\nk=v\r\n", "S", k1000, 260, 0, ""},
  };
}

// Rows where the two readers part. A byte order mark: Wine's reader takes the file for UTF-8 and
// drops the mark; the stand-in keeps it (not every Windows reader drops it), so that the first
// line is no section header. A zero byte: the stand-in ends the line at it; Wine's reader reads
// on to the line's end, and the zero byte ends only the name or value it falls in.
std::vector<DifferingProfileCase> DifferingCases() {
  return {
      {{"a byte order mark before the first section header", kBom + "[S]\r\nk=v\r\n", "S", "k",
        260, 0, ""},
       {1, "v"}},
      {{"a key line after a zero byte", std::string("[S]\r\nk=a\0j=w\r\n", 13), "S", "j", 260, 1,
        "w"},
       {0, ""}},
      {{"a zero byte inside a section header", std::string("[S\0]\r\nk=v\r\n", 10), "S", "k", 260,
        0, ""},
       {1, "v"}},
      {{"zero bytes before the first line", std::string("\0\0\0[S]\r\nk=v\r\n", 13), "S", "k",
        260, 1, "v"},
       {0, ""}},
  };
}

void ExpectHostileRead(const std::string& path, const HostileProfileCase& c, uint32_t result,
                       const std::string& value) {
  SCOPED_TRACE(c.name);
  WriteFileOrDie(path, Bytes(c.file));
  // Zero-filled as the key readers fill it, with a guard after it.
  std::vector<char> out(c.size + 16, '\x7E');
  memset(out.data(), 0, c.size);
  const uint32_t got =
      PlatGetProfileString(c.section.c_str(), c.key.c_str(), "", out.data(), c.size, path.c_str());
  EXPECT_EQ(got, result);
  ASSERT_LT(got, c.size);
  EXPECT_EQ(memchr(out.data(), 0, c.size), out.data() + value.size())
      << "the value ends where its terminator is";
  EXPECT_TRUE(std::string(out.data(), value.size()) == value);
  EXPECT_EQ(std::string(out.data() + c.size, 16), std::string(16, '\x7E'))
      << "bytes written past the buffer";
}

TEST(HostileProfile, ValuesAreBoundedAndTerminated) {
  ScratchDir dir;
  const std::vector<HostileProfileCase> cases = HostileProfileCases();
  // One file per case: the Windows reader keeps files it has read.
  for (size_t i = 0; i < cases.size(); i++) {
    ExpectHostileRead(dir.File("h" + std::to_string(i) + ".ini"), cases[i], cases[i].result,
                      cases[i].value);
  }
}

TEST(HostileProfile, WhereTheWindowsReaderDiffers) {
  ScratchDir dir;
  const std::vector<DifferingProfileCase> cases = DifferingCases();
  for (size_t i = 0; i < cases.size(); i++) {
    const HostileProfileCase& c = cases[i].first;
#ifdef _WIN32
    ExpectHostileRead(dir.File("d" + std::to_string(i) + ".ini"), c, cases[i].second.result,
                      cases[i].second.value);
#else
    ExpectHostileRead(dir.File("d" + std::to_string(i) + ".ini"), c, c.result, c.value);
#endif
  }
}

// ---- What the key readers and the loaders make of them ------------------------------------

class HostileConfig : public ConfigTest {};

// Names of 1000 bytes through the key readers: found when present; when absent, the report and
// LastMissingKey are cut to their buffers.
TEST_F(HostileConfig, KeyReadersWithNamesOf1000Bytes) {
  ScratchDir dir;
  const std::string s1000(1000, 's'), k1000(1000, 'k');
  const std::string path = dir.File("names.ini");
  WriteFileOrDie(path, Bytes("[" + s1000 + "]\r\n" + k1000 + "=v\r\n"));
  std::vector<char> out(kPathSize + 4, '\x7E');
  EXPECT_EQ(ReadProfileKey(s1000.c_str(), k1000.c_str(), out.data(), kPathSize, path.c_str()), 1);
  EXPECT_EQ(std::string(out.data(), 2), std::string("v\0", 2));
  ExpectCommonErrors({});
  const std::string absent = std::string(999, 'k') + "x";
  EXPECT_EQ(ReadProfileKey(s1000.c_str(), absent.c_str(), out.data(), kPathSize, path.c_str()), 0);
  EXPECT_EQ(std::string(out.data(), kPathSize), std::string(kPathSize, '\0'));
  EXPECT_EQ(std::string(out.data() + kPathSize, 4), "\x7E\x7E\x7E\x7E");
  EXPECT_EQ(std::string(LastMissingKey), absent.substr(0, kPathSize - 1));
  ExpectCommonErrors({(s1000 + " : " + absent).substr(0, kTextSize - 1)});
}


// The [SETUP] lines of a SETUP.INI that loads, the last one without its line end.
std::string SetupLines(const std::string& gameExe = "GAME.EXE") {
  return "CompanyName=Company\r\nGameTitle=ゲーム\r\nGameDir=GameDir\r\nGameExe=" + gameExe +
         "\r\nUninstExe=UNINST.EXE\r\nSetupBmp=a.bmp,b.bmp\r\nInstallSelects=1\r\n"
         "InstallTitle0=標準\r\nInstallFiles0=GAME.EXE\r\nShortcuts=1\r\nShortcut0=Game,GAME.EXE";
}

using ConfigCheck = std::function<void(const InstallerConfigRecord&)>;

// A load's result, its messages and the fields that show what it read.
struct LoadOutcome {
  int result;
  std::vector<std::string> messages;
  ConfigCheck check;
};

struct SetupIniCase {
  const char* name;
  std::string file;
  LoadOutcome host;     // on the stand-in
  LoadOutcome windows;  // on Windows' reader; the same unless the readers part (see above)
};

ConfigCheck GameExeIs(const std::string& gameExe) {
  return [=](const InstallerConfigRecord& c) {
    EXPECT_EQ(std::string(c.GameExe), gameExe);
    EXPECT_STREQ(GameIdentity.CompanyName, "Company");
    EXPECT_STREQ(c.ShortcutFields[0][1], "GAME.EXE");
  };
}

std::vector<SetupIniCase> SetupIniCases() {
  const std::string s1000(1000, 's'), k1000(1000, 'k');
  const LoadOutcome loads = {1, {}, GameExeIs("GAME.EXE")};
  const LoadOutcome firstKeyMissing = {0, {"SETUP.INI : CompanyName キーが存在しません"}, nullptr};
  const LoadOutcome otherGameExe = {1, {}, GameExeIs("OTHER.EXE")};
  return {
      {"a line of 100 KB before [SETUP]",
       std::string(k100K, 'x') + "\r\n[SETUP]\r\n" + SetupLines() + "\r\n", loads, loads},
      {"the last line without its line end", "[SETUP]\r\n" + SetupLines(), loads, loads},
      {"a GameExe of 100 KB is cut to its field", "[SETUP]\r\n" + SetupLines(std::string(k100K, 'g')),
       {1, {}, GameExeIs(std::string(259, 'g'))}, {1, {}, GameExeIs(std::string(259, 'g'))}},
      {"lists of 100 KB fill their slots",
       "[SETUP]\r\n" + SetupLines() + "\r\nSetupBmp=" + std::string(k100K, 'b') +
           "\r\nInstallFiles0=" + Repeat("f,", k100K / 2) + "\r\n",
       // Each key's first line wins: these come after the lines of SetupLines, so change nothing.
       loads, loads},
      {"lists of 100 KB in place of the usual ones",
       "[SETUP]\r\nSetupBmp=" + std::string(k100K, 'b') + "\r\nInstallFiles0=" +
           Repeat("f,", k100K / 2) + "\r\n" + SetupLines(),
       {1,
        {},
        [](const InstallerConfigRecord& c) {
          EXPECT_EQ(std::string(c.SetupBmps[0]), std::string(259, 'b'));
          EXPECT_EQ(c.LastSetupBmp, 0);
          for (const auto& file : c.InstallFiles[0]) EXPECT_STREQ(file, "f");
        }},
       {1,
        {},
        [](const InstallerConfigRecord& c) {
          EXPECT_EQ(std::string(c.SetupBmps[0]), std::string(259, 'b'));
          EXPECT_EQ(c.LastSetupBmp, 0);
          for (const auto& file : c.InstallFiles[0]) EXPECT_STREQ(file, "f");
        }}},
      {"a section and keys of 1000 bytes around [SETUP]",
       "[" + s1000 + "]\r\nGameExe=NOT.EXE\r\n" + k1000 + "=x\r\n[SETUP]\r\n" + k1000 + "=y\r\n" +
           SetupLines() + "\r\n",
       loads, loads},
      {"a zero byte inside GameExe ends it",
       "[SETUP]\r\n" + SetupLines(std::string("GAME\0.EXE", 9)) + "\r\n",
       {1, {}, GameExeIs("GAME")}, {1, {}, GameExeIs("GAME")}},
      // The stand-in ends the line at the zero byte, and finds a GameExe line after it.
      {"a zero byte before a key line",
       "[SETUP]\r\nGameClass=Wnd" + std::string(1, '\0') + "GameExe=OTHER.EXE\r\n" + SetupLines() +
           "\r\n",
       otherGameExe, loads},
      {"a byte order mark before [SETUP]", kBom + "[SETUP]\r\n" + SetupLines() + "\r\n",
       firstKeyMissing, loads},
  };
}

TEST_F(HostileConfig, SetupIniFiles) {
  ScratchDir dir;
  const std::vector<SetupIniCase> cases = SetupIniCases();
  for (size_t i = 0; i < cases.size(); i++) {
    const SetupIniCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ResetConfigState();
    const std::string path = dir.File("setup" + std::to_string(i) + ".ini");
    WriteFileOrDie(path, Bytes(c.file));
    ASSERT_LT(path.size(), sizeof SetupIniPath);
    strcpy(SetupIniPath, path.c_str());
#ifdef _WIN32
    const LoadOutcome& expected = c.windows;
#else
    const LoadOutcome& expected = c.host;
#endif
    EXPECT_EQ(LoadInstallerConfig(), expected.result);
    ExpectCommonErrors(expected.messages);
    if (expected.check) expected.check(InstallerConfig);
  }
}

// The script's [SETUP] as start-up reads it: the identity into GameIdentity, the rest into the
// settings, each field cut to fit and terminated.
struct ScriptSetupCase {
  const char* name;
  std::string file;
  int result;           // on both readers, unless `windowsResult` differs
  int windowsResult;
  std::vector<std::string> messages;  // on the reader that gives 0
  std::vector<std::string> identity;  // CompanyName, GameTitle, GameClass, GameDir when loaded
  std::string updateMessage;
};

TEST_F(HostileConfig, ScriptSetupSections) {
  const std::string identity =
      "CompanyName=C\r\nGameTitle=T\r\nGameClass=W\r\nGameDir=D";
  const std::vector<std::string> plain = {"C", "T", "W", "D"};
  const ScriptSetupCase cases[] = {
      {"the last line without its line end", "[SETUP]\r\n" + identity, 1, 1, {}, plain, ""},
      {"values of 100 KB are cut to their fields",
       "[SETUP]\r\nCompanyName=" + std::string(k100K, 'c') +
           "\r\nGameTitle=T\r\nGameClass=W\r\nGameDir=D\r\nUpdateMessage=" +
           std::string(k100K, 'm') + "\r\n",
       1, 1, {}, {std::string(259, 'c'), "T", "W", "D"}, std::string(1023, 'm')},
      {"a line of 100 KB before [SETUP]",
       std::string(k100K, '=') + "\r\n[SETUP]\r\n" + identity + "\r\n", 1, 1, {}, plain, ""},
      {"a zero byte inside GameTitle ends it",
       "[SETUP]\r\nCompanyName=C\r\nGameTitle=T" + std::string(1, '\0') +
           "x\r\nGameClass=W\r\nGameDir=D\r\n",
       1, 1, {}, plain, ""},
      {"a section of 1000 bytes before [SETUP]",
       "[" + std::string(1000, 's') + "]\r\nCompanyName=X\r\n[SETUP]\r\n" + identity, 1, 1, {},
       plain, ""},
      {"a byte order mark before [SETUP]", kBom + "[SETUP]\r\n" + identity + "\r\n", 0, 1,
       {"SETUP : CompanyName キーが存在しません"}, plain, ""},
  };
  ScratchDir dir;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const ScriptSetupCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ResetConfigState();
    const std::string path = dir.File("update" + std::to_string(i) + ".ini");
    WriteFileOrDie(path, Bytes(c.file));
    ScriptSetupRecord setup;
    memset(&setup, 0x7E, sizeof setup);
#ifdef _WIN32
    const int expected = c.windowsResult;
#else
    const int expected = c.result;
#endif
    EXPECT_EQ(ReadScriptSetup(path.c_str(), &setup), expected);
    ExpectCommonErrors(expected ? std::vector<std::string>{} : c.messages);
    if (!expected) continue;
    const char* fields[] = {GameIdentity.CompanyName, GameIdentity.GameTitle,
                            GameIdentity.GameClass, GameIdentity.GameDir};
    for (int f = 0; f < 4; f++) EXPECT_EQ(std::string(fields[f]), c.identity[f]) << f;
    EXPECT_EQ(std::string(setup.UpdateMessage), c.updateMessage);
    for (const char* field : {setup.GameTitleA, setup.UpdaterVersion, setup.UpdaterTitle,
                              setup.DataFolder}) {
      EXPECT_STREQ(field, "");
    }
  }
}

// The plan from an [UPDATE] section of hostile values: a path of 100 KB is refused whole rather
// than cut to another file's name, a zero byte ends a value, a key of 1000 bytes is no entry key,
// and the last line needs no line end. The same on both readers.
TEST(HostileScript, PlanFromHostileEntries) {
  ScratchDir dir;
  const std::string script = dir.File("update.ini");
  WriteFileOrDie(script,
                 Bytes("[SETUP]\r\nCompanyName=C\r\n[UPDATE]\r\nUpdateFile00=" +
                       std::string(k100K, 'p') + "\r\nUpdateFile01=u,GAME.ARC" +
                       std::string(1, '\0') + "junk\r\n" + "UpdateFile0" +
                       std::string(989, '2') + "=NOT.DAT\r\nUpdateFile02=d,save\\SAVE.DAT\r\n" +
                       "CopyFile00=1:" + std::string(k100K, 'c') + "\r\nCopyFile01=2:movie"));
  ResetUpdaterState();
  ASSERT_LT(script.size(), sizeof ScriptPath);
  strcpy(ScriptPath, script.c_str());
  QuietMissingKeys = 1;
  UpdateSettings.InstMode = 1;
  BuildUpdatePlan();
  EXPECT_EQ(UpdatePlan.updateKeysFound, 1);
  ASSERT_EQ(UpdatePlan.updateCount, 3);
  EXPECT_EQ(UpdatePlan.updates[0].nameOffset, -1) << "a path too long to keep";
  EXPECT_STREQ(UpdatePlan.updates[0].path, "");
  EXPECT_EQ(UpdatePlan.updates[1].kind, Newer);
  EXPECT_STREQ(UpdatePlan.updates[1].path, "GAME.ARC");
  EXPECT_EQ(UpdatePlan.updates[2].kind, Data);
  EXPECT_STREQ(UpdatePlan.updates[2].path, "save\\SAVE.DAT");
  EXPECT_EQ(UpdatePlan.updates[2].nameOffset, 5);
  EXPECT_EQ(UpdatePlan.copyKeysFound, 1);
  ASSERT_EQ(UpdatePlan.copyCount, 2);
  EXPECT_EQ(UpdatePlan.copies[0].disk, kCopyEntryRefused);
  EXPECT_EQ(std::string(UpdatePlan.copies[0].path), "1:" + std::string(257, 'c'));
  EXPECT_EQ(UpdatePlan.copies[1].disk, 2);
  EXPECT_STREQ(UpdatePlan.copies[1].path, "movie");
  EXPECT_TRUE(RecordedBoxes().empty());
  ResetUpdaterState();
  ClearRecordedBoxes();
}

}  // namespace
