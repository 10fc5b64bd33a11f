/*
 * Finds an update's package in a folder, a package file or an updater executable. OpenUpdateSource
 * tests for a folder first, then for the "MZ" mark. A folder goes through UpdateFolderFiles and
 * PackFiles, an executable through UpdaterPackage, and any other file's bytes are taken as they
 * are. Every one of these ends in LoadPackageBytes on package->image. Failures are reported
 * through Fail before false is returned.
 */
#include "tools/xra/update_source.h"

#include <string.h>

#include <algorithm>

#include "platform/platform.h"
#include "tools/xra/pe_resources.h"

namespace {

bool IsScriptName(const std::string& cp932) {
  char key[64], script[64];
  // A name of 64 bytes or more cannot be UPDATE.INI and would not fit `key`, so it is refused
  // before folding.
  if (cp932.size() >= sizeof key) return false;
  PlatFoldName(cp932.c_str(), key);
  // Both sides are folded alike, so the match ignores case as PlatFoldName does.
  PlatFoldName("UPDATE.INI", script);
  return strcmp(key, script) == 0;
}

}  // namespace

bool IsExecutableImage(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

bool UpdaterPackage(const std::string& path, const std::vector<uint8_t>& exe,
                    std::vector<uint8_t>* package) {
  std::string why;
  // The language xra updater writes, else whichever the executable has.
  if (!ReadPeResource(exe, "UPDATE", 102, kPackageResourceLanguage, package, &why) &&
      !ReadPeResource(exe, "UPDATE", 102, 0xFFFF, package, &why)) {
    // `why` holds the reason from the second lookup, which failed last.
    Fail("%s: no update package in this executable: %s", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

bool UpdateFolderFiles(const std::string& folder, std::vector<std::string>* files) {
  std::vector<FolderItem> items;
  uint32_t error = 0;
  if (!ListFolder(folder, &items, &error)) {
    Fail("%s: cannot read the folder: %s", folder.c_str(), Reason(error).c_str());
    return false;
  }
  struct Named {
    std::string sortKey;  // the name in code page 932, or as it is when it has no such form
    std::string native;
    bool script;
  };
  std::vector<Named> named;
  for (const FolderItem& item : items) {
    // One sub-folder fails the whole listing.
    if (item.folder) {
      Fail("%s: '%s' is a folder; a package holds plain file names only, so an update folder "
           "has no sub-folders (an update entry's path names where a member goes)",
           folder.c_str(), item.name.c_str());
      return false;
    }
    std::string cp932;
    const bool converts = NameToPackage(item.name, &cp932);
    // A name with no form in code page 932 keeps its own bytes as its sort key and is never taken
    // for the script.
    named.push_back(Named{converts ? cp932 : item.name, item.name, converts && IsScriptName(cp932)});
  }
  // The script sorts first, then the others in byte order of their keys. For example, "UPDATE.INI"
  // comes before "A.TXT".
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    if (a.script != b.script) return a.script;
    return a.sortKey < b.sortKey;
  });
  // After the sort, a script, if there is one, is at the front.
  if (named.empty() || !named.front().script) {
    Fail("%s: the folder has no UPDATE.INI, the update script the updater starts from",
         folder.c_str());
    return false;
  }
  files->clear();
  for (const Named& n : named) files->push_back(JoinPath(folder, n.native));
  return true;
}

bool OpenUpdateSource(const std::string& path, const PackOptions& pack, LoadedPackage* package,
                      SourceKind* kind) {
  // The folder test comes first, so a folder is never read as a file.
  if (IsFolder(path)) {
    *kind = SourceKind::Folder;
    std::vector<std::string> files;
    uint64_t inputBytes = 0;
    if (!UpdateFolderFiles(path, &files) ||
        !PackFiles(files, pack, nullptr, &package->image, &inputBytes)) {
      return false;
    }
    return LoadPackageBytes(path, package);
  }
  std::vector<uint8_t> bytes;
  uint32_t error = 0;
  if (!ReadFileBytes(path, &bytes, &error)) {
    Fail("%s: cannot read the file: %s", path.c_str(), Reason(error).c_str());
    return false;
  }
  if (IsExecutableImage(bytes)) {
    *kind = SourceKind::Updater;
    if (!UpdaterPackage(path, bytes, &package->image)) return false;
  } else {
    *kind = SourceKind::Package;
    package->image.swap(bytes);
  }
  return LoadPackageBytes(path, package);
}
