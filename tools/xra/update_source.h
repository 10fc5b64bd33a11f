// Where an update comes from, for the author's commands: a folder of files, a package, or an
// updater that carries its package as resource UPDATE/102.
//
// UpdateFolderFiles lists the files of an update folder in packing order: its UPDATE.INI first
// (matched as the updater matches names), then the others in byte order of their names in code
// page 932, which is the same on every system. A sub-folder is refused, since a package holds
// plain names only. OpenUpdateSource reads SOURCE into `package`: a folder is packed as
// `xra updater` packs it, at `level` (a dry run packs with every member stored, as only the
// script's bytes and the names matter); an executable is read for its resource; anything else is
// taken for a package. Each returns false after saying what is wrong, naming the path. Neither
// writes a file.
#ifndef TOOLS_XRA_UPDATE_SOURCE_H
#define TOOLS_XRA_UPDATE_SOURCE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/xra/xra.h"

enum class SourceKind { Folder, Package, Updater };

bool UpdateFolderFiles(const std::string& folder, std::vector<std::string>* files);
bool OpenUpdateSource(const std::string& path, const PackOptions& pack, LoadedPackage* package,
                      SourceKind* kind);

// Whether the bytes begin as an executable does ("MZ"). UpdaterPackage gives the package an
// updater carries (resource UPDATE/102, in language 1041 when it has that one), or false after
// saying why, naming `path`.
bool IsExecutableImage(const std::vector<uint8_t>& bytes);
bool UpdaterPackage(const std::string& path, const std::vector<uint8_t>& exe,
                    std::vector<uint8_t>* package);

// Resource UPDATE/102 of language 1041, where the updater looks for its package.
constexpr uint16_t kPackageResourceLanguage = 1041;

#endif
