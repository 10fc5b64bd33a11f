// xra list, extract, test and decode.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "package/decompress.h"
#include "package/member.h"
#include "package/package.h"
#include "package/wholefile.h"
#include "platform/platform.h"
#include "tools/xra/update_source.h"
#include "tools/xra/xra.h"

namespace {

// Whether the file starts as an executable does ("MZ").
bool IsExecutable(const char* path) {
  PlatFile file = PlatOpenRead(path);
  if (file == nullptr) return false;
  char head[2] = {0, 0};
  uint32_t done = 0;
  const bool mz = PlatReadFile(file, head, 2, &done) && done == 2 && head[0] == 'M' && head[1] == 'Z';
  PlatCloseFile(file);
  return mz;
}

bool LoadWhole(const std::string& path, LoadedPackage* package) {
  uint32_t error = 0;
  if (!ReadFileBytes(path, &package->image, &error)) {
    Fail("%s: cannot read the file: %s", path.c_str(), Reason(error).c_str());
    return false;
  }
  // An updater carries its package as resource UPDATE/102.
  if (IsExecutableImage(package->image)) {
    std::vector<uint8_t> resource;
    if (!UpdaterPackage(path, package->image, &resource)) return false;
    package->image.swap(resource);
  }
  return LoadPackageBytes(path, package);
}

// A package to read member by member: an updater is read whole (its package lies inside it), a
// package file only as far as its header and directory, its members later a piece at a time.
bool LoadForReading(const std::string& path, LoadedPackage* package) {
  if (IsExecutable(path.c_str())) return LoadWhole(path, package);
  package->file = PlatOpenRead(path.c_str());
  if (package->file == nullptr || !PlatFileSize(package->file, &package->fileSize)) {
    Fail("%s: cannot read the file: %s", path.c_str(), Reason(PlatLastError()).c_str());
    return false;
  }
  PackageStatus status = PackageOk;
  package->directory = LoadPackageDirectoryStatus(path.c_str(), 0, &status);
  uint32_t size = 0;
  if (package->directory != nullptr &&
      (!PlatFileSize(package->file, &size) || size != package->fileSize)) {
    Fail("%s: the file changed while it was read", path.c_str());
    return false;
  }
  if (package->directory == nullptr) {
    if (status == PackageCannotOpen || status == PackageReadFailed) {
      Fail("%s: cannot read the file: %s", path.c_str(), Reason(PlatLastError()).c_str());
    } else {
      Fail("%s: %s", path.c_str(), PackageStatusText(status));
    }
    return false;
  }
  package->offsets.resize(package->count());
  MemberOffsets(package->directory, package->offsets.data());
  return true;
}

}  // namespace

bool LoadPackageBytes(const std::string& path, LoadedPackage* package) {
  PackageStatus status = PackageOk;
  if (package->image.size() < kPackageHeaderSize) {
    status = PackageTooShort;
  } else {
    PackageHeader header;
    DecodePackageHeader(package->image.data(), &header);
    if (header.magic != kPackageMagic) status = PackageBadMagic;
  }
  if (status == PackageOk) {
    package->directory = LoadPackageDirectoryStatus(
        package->image.data(), static_cast<uint32_t>(package->image.size()), &status);
  }
  if (package->directory == nullptr) {
    Fail("%s: %s", path.c_str(), PackageStatusText(status));
    return false;
  }
  package->offsets.resize(package->count());
  MemberOffsets(package->directory, package->offsets.data());
  return true;
}

namespace {

std::string EntryName(const PackageEntry& entry) { return std::string(entry.name); }

// The name for a table column of `width` cells. A terminal shows a double-byte character of code
// page 932 in two cells and a single byte in one, so the stored name's length in bytes is its
// width whatever encoding the terminal uses; each byte shown escaped takes the four cells of its
// \xNN instead of one. A name shown wholly escaped is ASCII, a cell a byte.
std::string PaddedName(const PackageEntry& entry, size_t width) {
  const std::string name = EntryName(entry);
  const std::string shown = ShowName(name);
  std::string native;
  const size_t cells =
      NameFromPackage(name, &native) ? name.size() + (shown.size() - native.size()) : shown.size();
  return shown + std::string(cells < width ? width - cells : 0, ' ');
}

const char* MethodName(const PackageEntry& entry) {
  return (entry.flags & kEntryCompressed) ? "compressed" : "stored";
}

}  // namespace

namespace {

// Why a member cannot be had, in words.
void MemberReason(const PackageEntry& entry, MemberStatus status, DecodeStatus decodeStatus,
                  char* reason, size_t size) {
  switch (status) {
    case MemberOutsideImage:
      snprintf(reason, size, "the member's data runs past the end of the package");
      break;
    case MemberSizeMismatch:
      snprintf(reason, size, "stored member of %" PRIu32 " bytes has a stored size of %" PRIu32,
               entry.size, entry.storedSize);
      break;
    case MemberNoMemory:
      snprintf(reason, size, "out of memory for %" PRIu32 " bytes", entry.size);
      break;
    default:
      snprintf(reason, size, "%s", DecodeStatusText(decodeStatus));
      break;
  }
}

}  // namespace

bool ExpandMember(const std::string& path, const LoadedPackage& package, uint32_t index,
                  std::vector<uint8_t>* content, std::string* why) {
  const PackageEntry& entry = package.entry(index);
  void* block = nullptr;
  MemberStatus status;
  DecodeStatus decodeStatus;
  const uint8_t* data = MemberContent(package.image.data(),
                                      static_cast<uint32_t>(package.image.size()), entry,
                                      package.offsets[index], &block, &status,
                                      &decodeStatus);
  if (data == nullptr) {
    char reason[256];
    MemberReason(entry, status, decodeStatus, reason, sizeof reason);
    if (why != nullptr) {
      *why = reason;
    } else {
      Fail("%s: %s: %s", path.c_str(), ShowName(EntryName(entry)).c_str(), reason);
    }
    return false;
  }
  content->assign(data, data + entry.size);
  PlatFree(block);
  return true;
}

namespace {

constexpr uint32_t kReadPiece = 1u << 16;

// A fingerprint of bytes read in pieces: the same bytes in the same pieces give the same value.
// Eight bytes a step, so that it costs little beside the reading.
class Fingerprint {
 public:
  void Add(const uint8_t* data, uint32_t count) {
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      memcpy(&word, data + i, 8);
      Mix(word);
    }
    for (; i < count; i++) Mix(data[i]);
  }
  uint64_t value() const { return value_; }

 private:
  void Mix(uint64_t word) {
    value_ = (value_ ^ word) * 0x9E3779B97F4A7C15ull;
    value_ ^= value_ >> 29;
  }
  uint64_t value_ = 0xCBF29CE484222325ull;
};

// Where a member's stored bytes come from: the package in memory, or its file a piece at a time.
class MemberInput {
 public:
  MemberInput(const LoadedPackage& package, uint64_t offset, uint32_t size)
      : package_(package), at_(static_cast<uint32_t>(offset)), left_(size) {}
  uint32_t left() const { return left_; }
  // The next `count` (at most left()) bytes, into `buffer`; false with the reason in `error`.
  bool Read(uint8_t* buffer, uint32_t count, uint32_t* error) {
    if (package_.file == nullptr) {
      memcpy(buffer, package_.image.data() + at_, count);
    } else {
      uint32_t done = 0;
      if (!PlatSeekFile(package_.file, at_) || !PlatReadFile(package_.file, buffer, count, &done)) {
        *error = PlatLastError();
        return false;
      }
      if (done != count) {
        *error = PlatErrorSizeChanged;
        return false;
      }
    }
    at_ += count;
    left_ -= count;
    read_.Add(buffer, count);
    return true;
  }
  // Of every byte read so far.
  uint64_t fingerprint() const { return read_.value(); }

 private:
  Fingerprint read_;
  const LoadedPackage& package_;
  uint32_t at_;
  uint32_t left_;
};

// Member `index`'s content a piece at a time into `out`, or only checked when `out` is null:
// memory stays the same whatever the member's size. False after saying why, in `why` when it is
// given, else on stderr; `writeFailed` tells a failure of `out` from a fault of the package.
// `fingerprint` is set to that of the stored bytes read: a second pass over a package file that
// someone changed in between reads other bytes, and tells by it.
bool StreamMember(const std::string& path, const LoadedPackage& package, uint32_t index,
                  ReplaceFile* out, std::string* why, bool* writeFailed, uint64_t* fingerprint) {
  const PackageEntry& entry = package.entry(index);
  *writeFailed = false;
  const uint32_t size = package.file != nullptr ? package.fileSize
                                                : static_cast<uint32_t>(package.image.size());
  const MemberStatus status = CheckMember(size, entry, package.offsets[index]);
  *fingerprint = 0;
  char reason[256] = "";
  uint32_t error = 0;
  if (status != MemberOk) {
    MemberReason(entry, status, DecodeShort, reason, sizeof reason);
  } else {
    MemberInput input(package, package.offsets[index], entry.storedSize);
    std::vector<uint8_t> buffer(kReadPiece);
    if (!(entry.flags & kEntryCompressed)) {
      while (input.left() != 0) {
        const uint32_t count = std::min(input.left(), kReadPiece);
        if (!input.Read(buffer.data(), count, &error)) {
          snprintf(reason, sizeof reason, "cannot read the package: %s", Reason(error).c_str());
          break;
        }
        if (out != nullptr && !WriteReplaceFile(out, buffer.data(), count, &error)) {
          *writeFailed = true;
          break;
        }
      }
    } else {
      std::unique_ptr<StreamDecoder> decoder(new StreamDecoder);
      StreamDecoderStart(decoder.get(), entry.size);
      uint32_t have = 0;  // input bytes in the buffer, not yet taken by the decoder
      for (;;) {
        const uint32_t more = std::min(input.left(), kReadPiece - have);
        if (!input.Read(buffer.data() + have, more, &error)) {
          snprintf(reason, sizeof reason, "cannot read the package: %s", Reason(error).c_str());
          break;
        }
        have += more;
        uint32_t used = 0, count = 0;
        const uint8_t* piece = nullptr;
        const DecodeStatus decoded = StreamDecoderRun(decoder.get(), buffer.data(), have,
                                                      input.left() == 0, &used, &piece, &count);
        memmove(buffer.data(), buffer.data() + used, have - used);
        have -= used;
        if (out != nullptr && count != 0 && !WriteReplaceFile(out, piece, count, &error)) {
          *writeFailed = true;
          break;
        }
        if (decoded == DecodeOk) break;
        if (decoded != DecodeMore) {
          MemberReason(entry, MemberBadStream, decoded, reason, sizeof reason);
          break;
        }
      }
    }
    *fingerprint = input.fingerprint();
  }
  if (*writeFailed) {
    snprintf(reason, sizeof reason, "%s", Reason(error).c_str());
    if (why != nullptr) *why = reason;
    return false;
  }
  if (reason[0] == '\0') return true;
  if (why != nullptr) {
    *why = reason;
  } else {
    Fail("%s: %s: %s", path.c_str(), ShowName(EntryName(entry)).c_str(), reason);
  }
  return false;
}

const char kNamesShown[] =
    "Names are shown in the terminal's encoding. A control character or a backslash in a name\n"
    "is shown as \\xNN (its byte in hex), and so is every byte outside printable ASCII of a\n"
    "name that has no form in that encoding, so no name can break a line, a field or the\n"
    "terminal.\n";

const char kListHelp[] =
    "usage: xra list [--tsv] [--] PACKAGE\n"
    "\n"
    "Shows the members of PACKAGE in directory order: name, size, stored size, method\n"
    "(stored or compressed) and last-write time in UTC.\n"
    "\n"
    "  --tsv   one line per member, fields separated by one tab, no header:\n"
    "          name, size, stored size, 'stored' or 'compressed', and the time as\n"
    "          YYYY-MM-DDTHH:MM:SS.fffffffZ (all seven digits of the 100-ns ticks)\n"
    "\n"
    "Reads only the header and the directory. PACKAGE may also be an updater made by\n"
    "'xra updater' (its resource UPDATE/102 is read), as for 'xra test' and 'xra extract'.\n";

const char kExtractHelp[] =
    "usage: xra extract PACKAGE [-C DIR] [--] [MEMBER...]\n"
    "\n"
    "Writes the members of PACKAGE into DIR (default: the current folder), each with its\n"
    "stored last-write time. With MEMBER names, only those (matched without regard to case,\n"
    "as the updater matches them); otherwise all, where of two members with equal names only\n"
    "the first is written, as the updater would use it. Every file is written whole and then\n"
    "put in place, so a failure never leaves a half-written file; a replaced file keeps its\n"
    "permissions.\n"
    "\n"
    "Refuses, before writing anything: a name asked for that the package lacks; a member name\n"
    "that Windows could not write as a plain file name (empty, '.' or '..', not valid code page\n"
    "932, holding '/', '\\', ':', '<', '>', '\"', '|', '?', '*' or a control character, ending\n"
    "in a dot or a space, or a device name such as CON or COM1) or that has no form in the\n"
    "terminal's encoding; a member whose data is damaged; a member time of 2^63 ticks or more (after the year 30828), which no\n"
    "file can be given (a file system with a smaller range, such as ext4 after 2446, clamps a\n"
    "time beyond it); two members that would be one file; and writing over PACKAGE itself.\n";

const char kTestHelp[] =
    "usage: xra test [--] PACKAGE\n"
    "\n"
    "Expands every member of PACKAGE and checks that it yields exactly its size. Prints one\n"
    "line per member and a summary; exits with 1 when any member fails. PACKAGE may also be\n"
    "an updater (its resource UPDATE/102 is read).\n";

const char kDecodeHelp[] =
    "usage: xra decode [--size N] [--] STREAM OUT\n"
    "\n"
    "Expands one raw compressed stream (the format of a compressed member) from the file\n"
    "STREAM into the file OUT. With --size, the stream must yield exactly N bytes.\n";

}  // namespace

int CommandList(int argc, char** argv) {
  bool tsv = false, options = true;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      printf("%s\n%s", kListHelp, kNamesShown);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "--tsv") == 0) {
      tsv = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("list", "unknown option '%s'", a);
    } else if (path == nullptr) {
      path = a;
    } else {
      return UsageError("list", "more than one package given");
    }
  }
  if (path == nullptr) return UsageError("list", "no package given");

  PackageStatus status = PackageOk;
  PackageDirectory* directory = LoadPackageDirectoryStatus(path, 0, &status);
  // An updater is read whole for its resource; a package, only its header and directory.
  LoadedPackage updater;
  if (directory == nullptr && status == PackageBadMagic && IsExecutable(path)) {
    if (!LoadWhole(path, &updater)) return kExitData;
    directory = updater.directory;
    updater.directory = nullptr;
  }
  if (directory == nullptr) {
    if (status == PackageCannotOpen || status == PackageReadFailed) {
      Fail("%s: %s: %s", path, PackageStatusText(status), Reason(PlatLastError()).c_str());
    } else {
      Fail("%s: %s", path, PackageStatusText(status));
    }
    return kExitData;
  }
  const PackageEntry* entries = DirectoryEntries(directory);
  const uint32_t count = directory->header.entryCount;
  uint64_t totalSize = 0, totalStored = 0;
  if (!tsv) printf("%-16s %12s %12s  %-10s  %s\n", "Name", "Size", "Stored", "Method",
                   "Modified (UTC)");
  for (uint32_t i = 0; i < count; i++) {
    const PackageEntry& e = entries[i];
    const std::string time = FormatFileTime(e.time);
    if (tsv) {
      printf("%s\t%" PRIu32 "\t%" PRIu32 "\t%s\t%s\n", ShowName(EntryName(e)).c_str(), e.size,
             e.storedSize, MethodName(e), time.c_str());
    } else {
      printf("%s %12" PRIu32 " %12" PRIu32 "  %-10s  %.10s %.8s\n", PaddedName(e, 16).c_str(),
             e.size, e.storedSize, MethodName(e), time.c_str(), time.c_str() + 11);
    }
    totalSize += e.size;
    totalStored += e.storedSize;
  }
  if (!tsv) {
    printf("%" PRIu32 " member%s, %" PRIu64 " bytes, %" PRIu64 " stored, directory %s\n", count,
           count == 1 ? "" : "s", totalSize, totalStored,
           (directory->header.flags & kPackageDirectoryCompressed) ? "compressed" : "stored");
  }
  PlatFree(directory);
  return kExitOk;
}

namespace {

// The folded form of a package name: equal for two names the updater takes for one.
std::string NameKey(const std::string& cp932) {
  std::string key(cp932.size(), '\0');
  PlatFoldName(cp932.c_str(), &key[0]);
  return key;
}

}  // namespace

int CommandExtract(int argc, char** argv) {
  const char* path = nullptr;
  std::string folder = ".";
  std::vector<std::string> wanted;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      printf("%s\n%s", kExtractHelp, kNamesShown);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "-C") == 0) {
      if (i + 1 >= argc) return UsageError("extract", "-C needs a folder");
      folder = argv[++i];
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("extract", "unknown option '%s'", a);
    } else if (path == nullptr) {
      path = a;
    } else {
      wanted.push_back(a);
    }
  }
  if (path == nullptr) return UsageError("extract", "no package given");
  if (folder.empty()) return UsageError("extract", "-C needs a folder");
  const uint32_t folderAttributes = PlatGetFileAttributes(folder.c_str());
  if (folderAttributes == PlatAttrInvalid) {
    Fail("%s: no such folder: %s", folder.c_str(), Reason(PlatLastError()).c_str());
    return kExitData;
  }
  if (!(folderAttributes & PlatAttrDirectory)) {
    Fail("%s: not a folder", folder.c_str());
    return kExitData;
  }

  LoadedPackage package;
  if (!LoadForReading(path, &package)) return kExitData;

  // The first member of each name, found in one pass: the updater takes the first of equal
  // names, and a walk per member would take time in the square of their number.
  std::unordered_map<std::string, uint32_t> firstOfName;
  firstOfName.reserve(package.count());
  for (uint32_t i = 0; i < package.count(); i++) {
    firstOfName.emplace(NameKey(EntryName(package.entry(i))), i);
  }

  // Choose the members, then check every one before anything is written.
  std::vector<uint32_t> chosen;
  if (wanted.empty()) {
    for (uint32_t i = 0; i < package.count(); i++) {
      if (firstOfName.at(NameKey(EntryName(package.entry(i)))) == i) {
        chosen.push_back(i);
      } else {
        Fail("%s: %s: skipped, an earlier member has the same name", path,
             ShowName(EntryName(package.entry(i))).c_str());
      }
    }
  } else {
    std::vector<bool> taken(package.count(), false);
    for (const std::string& name : wanted) {
      std::string stored;
      auto found = firstOfName.end();
      if (NameToPackage(name, &stored)) found = firstOfName.find(NameKey(stored));
      if (found == firstOfName.end()) {
        Fail("%s: no member named '%s'", path, name.c_str());
        return kExitData;
      }
      if (!taken[found->second]) chosen.push_back(found->second);  // asked for twice: once
      taken[found->second] = true;
    }
  }
  std::vector<std::string> targets;
  std::unordered_map<std::string, uint32_t> byFile;
  for (uint32_t index : chosen) {
    const PackageEntry& entry = package.entry(index);
    const std::string name = EntryName(entry);
    std::string native;
    if (const char* problem = PlainNameProblem(name)) {
      Fail("%s: refusing member '%s': %s", path, ShowName(name).c_str(), problem);
      return kExitData;
    }
    if (!NameFromPackage(name, &native)) {
      Fail("%s: refusing member '%s': the name has no form in the terminal's encoding", path,
           ShowName(name).c_str());
      return kExitData;
    }
    if (entry.time >= kFileTimeLimit) {
      Fail("%s: refusing member '%s': its time (%" PRIu64
           " ticks) is after the year 30828, which no file can be given",
           path, ShowName(name).c_str(), entry.time);
      return kExitData;
    }
    // Two different codes can stand for one character, and a file system may take two names for
    // one: a second member must never overwrite the first.
    const auto clash = byFile.emplace(FileNameKey(native), index);
    if (!clash.second) {
      Fail("%s: refusing member '%s': it would be written to the same file as '%s'", path,
           ShowName(name).c_str(), ShowName(EntryName(package.entry(clash.first->second))).c_str());
      return kExitData;
    }
    targets.push_back(JoinPath(folder, native));
    if (PlatSameFile(targets.back().c_str(), path)) {
      Fail("%s: refusing member '%s': it would be written over the package itself", path,
           ShowName(name).c_str());
      return kExitData;
    }
    // What stands at a target that could not be replaced (a folder, a read-only file, a pipe)
    // is found now, so that no file is put in place before it is.
    if (!PlatCanReplace(targets.back().c_str())) {
      Fail("%s: cannot write the file: %s", targets.back().c_str(),
           Reason(PlatLastError()).c_str());
      return kExitData;
    }
  }

  // Every member is expanded once before anything is written, so that a damaged one later in
  // the package leaves no folder half extracted. Each is expanded a piece at a time, into
  // nothing, then into its file.
  bool writeFailed = false;
  std::vector<uint64_t> checked(chosen.size());
  for (size_t k = 0; k < chosen.size(); k++) {
    if (!StreamMember(path, package, chosen[k], nullptr, nullptr, &writeFailed, &checked[k])) {
      return kExitData;
    }
  }
  // Each file is written whole beside its target, and all are put in place only once every one
  // is written and its bytes are those that were checked: a package that changes or fails in
  // the meantime leaves the folder as it was.
  std::vector<ReplaceFile> files(chosen.size());
  size_t begun = 0;
  const auto abandon = [&] {
    for (size_t k = 0; k < begun; k++) AbandonReplaceFile(&files[k]);
  };
  for (size_t k = 0; k < chosen.size(); k++) {
    const PackageEntry& entry = package.entry(chosen[k]);
    ReplaceFile& file = files[k];
    uint32_t error = 0;
    if (!BeginReplaceFile(&file, targets[k].c_str(), &entry.time, &error)) {
      abandon();
      Fail("%s: cannot write the file: %s", targets[k].c_str(), Reason(error).c_str());
      return kExitData;
    }
    begun = k + 1;
    std::string why;
    uint64_t written = 0;
    if (!StreamMember(path, package, chosen[k], &file, &why, &writeFailed, &written)) {
      abandon();
      if (writeFailed) {
        Fail("%s: cannot write the file: %s", targets[k].c_str(), why.c_str());
      } else {
        Fail("%s: %s: %s", path, ShowName(EntryName(entry)).c_str(), why.c_str());
      }
      return kExitData;
    }
    if (written != checked[k]) {
      abandon();
      Fail("%s: %s: the package changed while it was read", path,
           ShowName(EntryName(entry)).c_str());
      return kExitData;
    }
    if (!CloseReplaceFile(&file, &error)) {
      abandon();
      Fail("%s: cannot write the file: %s", targets[k].c_str(), Reason(error).c_str());
      return kExitData;
    }
  }
  // A signal that comes now waits until every file is in place, so that the folder ends either
  // as it was or with every file. Each file that stands at a target is first moved aside, so
  // that a failure part way can put every one back.
  HoldInterrupts();
  std::vector<std::string> aside(chosen.size());
  std::vector<char> name(PlatPathLimit());
  for (size_t k = 0; k < chosen.size(); k++) {
    uint32_t error = 0;
    const char* target = targets[k].c_str();
    const char* what = "cannot move the file aside to replace it";
    bool placed = SetAsideFile(target, name.data(), &error) != 0;
    if (placed) {
      aside[k] = name.data();
      what = "cannot put the file in place";
      placed = CommitReplaceFile(&files[k], &error) != 0;
    }
    if (!placed) {
      for (size_t rest = k; rest < chosen.size(); rest++) AbandonReplaceFile(&files[rest]);
      // Back as they were: the files moved aside over the new ones, new files removed.
      bool restored = true;
      for (size_t j = 0; j <= k; j++) {
        if (!aside[j].empty()) {
          restored = PlatReplaceFile(aside[j].c_str(), targets[j].c_str()) && restored;
        } else if (j < k) {
          restored = PlatDeleteFile(targets[j].c_str()) && restored;
        }
      }
      ReleaseInterrupts();
      Fail("%s: %s: %s", target, what, Reason(error).c_str());
      if (!restored) {
        Fail("%s: not every file could be put back as it was; the old ones are kept beside "
             "them as ~xra*.tmp", folder.c_str());
      }
      return kExitData;
    }
  }
  // The old files go before the signals are let through: a handler knows none of them.
  bool removed = true;
  for (size_t k = 0; k < chosen.size(); k++) {
    if (!aside[k].empty() && !PlatDeleteFile(aside[k].c_str())) {
      Fail("%s: the file it replaced cannot be removed: %s", aside[k].c_str(),
           Reason(PlatLastError()).c_str());
      removed = false;
    }
  }
  ReleaseInterrupts();
  return removed ? kExitOk : kExitData;
}

int CommandTest(int argc, char** argv) {
  const char* path = nullptr;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      printf("%s\n%s", kTestHelp, kNamesShown);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("test", "unknown option '%s'", a);
    } else if (path == nullptr) {
      path = a;
    } else {
      return UsageError("test", "more than one package given");
    }
  }
  if (path == nullptr) return UsageError("test", "no package given");
  LoadedPackage package;
  if (!LoadForReading(path, &package)) return kExitData;
  uint32_t failed = 0;
  for (uint32_t i = 0; i < package.count(); i++) {
    bool writeFailed = false;
    uint64_t fingerprint = 0;
    if (StreamMember(path, package, i, nullptr, nullptr, &writeFailed, &fingerprint)) {
      printf("ok      %s %12" PRIu32 " bytes\n", PaddedName(package.entry(i), 16).c_str(),
             package.entry(i).size);
    } else {
      printf("FAILED  %s\n", ShowName(EntryName(package.entry(i))).c_str());
      failed++;
    }
  }
  printf("%s: %" PRIu32 " member%s tested, %" PRIu32 " failed\n", path, package.count(),
         package.count() == 1 ? "" : "s", failed);
  return failed == 0 ? kExitOk : kExitData;
}

int CommandDecode(int argc, char** argv) {
  std::vector<const char*> paths;
  bool haveSize = false, options = true;
  uint32_t size = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      fputs(kDecodeHelp, stdout);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "--size") == 0) {
      if (i + 1 >= argc) return UsageError("decode", "--size needs a number");
      char* end = nullptr;
      const char* text = argv[++i];
      const unsigned long long n = strtoull(text, &end, 10);
      if (*text < '0' || *text > '9' || *end != '\0' || n > 0xFFFFFFFFull) {
        return UsageError("decode", "--size takes a number of bytes below 4 GiB");
      }
      haveSize = true;
      size = static_cast<uint32_t>(n);
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("decode", "unknown option '%s'", a);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) return UsageError("decode", "needs STREAM and OUT");
  if (PlatSameFile(paths[0], paths[1])) {
    Fail("%s: refusing to write the output over the stream it reads", paths[1]);
    return kExitData;
  }
  std::vector<uint8_t> stream;
  uint32_t error = 0;
  if (!ReadFileBytes(paths[0], &stream, &error)) {
    Fail("%s: cannot read the file: %s", paths[0], Reason(error).c_str());
    return kExitData;
  }
  const uint32_t inSize = static_cast<uint32_t>(stream.size());
  // No stream yields more than this, so no buffer need be larger, whatever --size says.
  const uint64_t most = MaxDecodedSize(inSize) < 0xFFFFFFFFull ? MaxDecodedSize(inSize)
                                                                : 0xFFFFFFFFull;
  if (haveSize && size > most) {
    Fail("%s: a stream of %" PRIu32 " bytes yields at most %" PRIu64
         " bytes, not the %" PRIu32 " asked for",
         paths[0], inSize, most, size);
    return kExitData;
  }
  std::vector<uint8_t> out;
  DecodeStatus status;
  uint32_t produced = 0;
  // The output size is unknown (or only claimed): grow the buffer until the stream fits.
  uint64_t capacity = haveSize ? size : static_cast<uint64_t>(inSize) * 4 + 4096;
  for (;;) {
    if (capacity > most) capacity = most;
    out.resize(static_cast<size_t>(capacity));
    status = DecodeStream(out.data(), static_cast<uint32_t>(capacity), stream.data(), inSize,
                          &produced, nullptr);
    if (status != DecodeOverrun || capacity == most) break;
    capacity = capacity < 2048 ? 4096 : capacity * 2;
  }
  if (status != DecodeOk) {
    Fail("%s: %s", paths[0], DecodeStatusText(status));
    return kExitData;
  }
  if (haveSize && produced != size) {
    Fail("%s: the stream yields %" PRIu32 " bytes, not the %" PRIu32 " asked for", paths[0],
         produced, size);
    return kExitData;
  }
  if (!WriteWholeFileReason(paths[1], out.data(), produced, nullptr, &error)) {
    Fail("%s: cannot write the file: %s", paths[1], Reason(error).c_str());
    return kExitData;
  }
  return kExitOk;
}
