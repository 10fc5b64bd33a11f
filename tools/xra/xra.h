// Shared pieces of the xra command-line tool.
//
// Exit status: 0 success; 1 bad or refused data (the message, on stderr, names the file and what
// is wrong); 2 wrong usage.
#ifndef TOOLS_XRA_XRA_H
#define TOOLS_XRA_XRA_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package/package.h"
#include "platform/platform.h"

enum : int { kExitOk = 0, kExitData = 1, kExitUsage = 2 };

// Each command takes its own arguments (argv[0] is the command name).
int CommandList(int argc, char** argv);
int CommandExtract(int argc, char** argv);
int CommandTest(int argc, char** argv);
int CommandDecode(int argc, char** argv);
int CommandCreate(int argc, char** argv);
int CommandEncode(int argc, char** argv);
int CommandUpdater(int argc, char** argv);
int CommandPlan(int argc, char** argv);
int CommandCheck(int argc, char** argv);

// Messages on stderr, prefixed "xra: ".
void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a usage error and the hint to --help; returns kExitUsage.
int UsageError(const char* command, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

bool IsHelp(const char* arg);

// A whole file, or false with the reason in `error` (as PlatLastError gives it).
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* out, uint32_t* error);
// The system's text for an error code.
std::string Reason(uint32_t error);

// "YYYY-MM-DDTHH:MM:SS.fffffffZ" for a Windows file time.
std::string FormatFileTime(uint64_t ticks);
// File times from 2^63 ticks on (after the year 30828) are beyond what Windows takes.
constexpr uint64_t kFileTimeLimit = 0x8000000000000000ull;

// Names. A package stores names in code page 932; the terminal and the file system here use the
// locale's encoding (UTF-8 on Linux, the ANSI code page on Windows).
bool NameToPackage(const std::string& native, std::string* cp932);
// The name in the locale's encoding, exactly; false when it has no such form. Only this form
// ever becomes a path.
bool NameFromPackage(const std::string& cp932, std::string* native);
// Whether the system's code page 932 conversion takes every character of `cp932`.
bool ConvertsFromCp932(const std::string& cp932);
// A name as shown in messages and listings: in the locale's encoding, with each control byte and
// backslash written \xNN; a name without a form there has every byte outside printable ASCII
// written that way. Never a path.
std::string ShowName(const std::string& cp932);
// Why a code page 932 name is not one that Windows can write as a plain file name (and so one
// the updater could put in place), or null when it is one.
const char* PlainNameProblem(const std::string& cp932);
// A lead byte of code page 932, the players' code page, whatever the system's.
bool IsCp932Lead(uint8_t c);
// A form of a name in the locale's encoding under which two names the file system takes for one
// file are equal: the name itself on Linux, its folded form on Windows.
std::string FileNameKey(const std::string& native);
// Joins a folder and a file name with a slash, which both systems accept, unless the folder
// already ends in a separator by the system's rules.
std::string JoinPath(const std::string& folder, const std::string& name);
// The last component of a path: what follows its folder part by the system's rules, "" when it
// ends in a separator.
std::string LastPathComponent(const std::string& path);
// A text of the package or its script (code page 932) as shown in messages and listings: like
// ShowName, but a backslash, the separator of the script's paths, is shown as it is.
std::string ShowText(const std::string& cp932);
// The text in UTF-8, each byte that is no character of code page 932 as U+FFFD; for JSON, whose
// consumers compare exact bytes through the hexadecimal form beside it.
std::string Cp932ToUtf8(const std::string& cp932);
// One character's conversion, exact or false (system_*.cpp).
bool Cp932CharToUtf8(const std::string& character, std::string* utf8);

// A package in memory with its directory loaded: LoadPackageBytes loads `image` (set by the
// caller); false after saying what is wrong, `path` naming it. ExpandMember gives member
// `index`'s content, or false after saying why (in `why` when it is given, else on stderr).
struct LoadedPackage {
  std::vector<uint8_t> image;
  PackageDirectory* directory = nullptr;
  std::vector<uint64_t> offsets;  // each member's data offset, from one walk of the directory
  // A package file read in pieces instead (xra test and extract): `image` is then empty and the
  // members are read from `file`, of `fileSize` bytes.
  PlatFile file = nullptr;
  uint32_t fileSize = 0;
  LoadedPackage() = default;
  LoadedPackage(const LoadedPackage&) = delete;
  LoadedPackage& operator=(const LoadedPackage&) = delete;
  ~LoadedPackage() {
    PlatFree(directory);
    if (file != nullptr) PlatCloseFile(file);
  }
  uint32_t count() const { return directory->header.entryCount; }
  const PackageEntry& entry(uint32_t i) const { return DirectoryEntries(directory)[i]; }
};
bool LoadPackageBytes(const std::string& path, LoadedPackage* package);
bool ExpandMember(const std::string& path, const LoadedPackage& package, uint32_t index,
                  std::vector<uint8_t>* content, std::string* why = nullptr);

// Packing files into a package image, as 'xra create' does: `files` in the order given, each a
// member named by its last component. False after saying what is wrong (naming the file);
// `output` is the file the image is meant for, never packed into itself (null: none yet).
struct PackOptions {
  int level = 0;  // EncodeLevel; set by the caller
  bool store = false;
  bool storedDirectory = false;
  bool fixedTime = false;
  uint64_t memberTime = 0;
  uint32_t jobs = 1;  // threads compressing at once; the package's bytes do not depend on it
};
bool PackFiles(const std::vector<std::string>& files, const PackOptions& options,
               const char* output, std::vector<uint8_t>* image, uint64_t* inputBytes);
// The same package written to the file `output` as it is made, through a temporary file beside
// it that takes its place once whole; memory does not grow with the files' sizes.
bool PackFilesTo(const std::vector<std::string>& files, const PackOptions& options,
                 const char* output, uint32_t* packageSize, uint64_t* inputBytes);
bool ParseLevel(const char* text, int* level);
// -j's default: the number of cores.
uint32_t DefaultJobs();
// Takes "-j N", "--jobs N" or "-jN" at argv[*i] into `jobs`, moving *i past its value: returns
// 0 when taken, -1 when argv[*i] is no such option, or a usage error's status when its value is
// no whole number from 1 to the limit.
int TakeJobsOption(const char* command, int argc, char** argv, int* i, uint32_t* jobs);

// The entries of a folder, "." and ".." left out, in no particular order; `folder` is 1 for a
// sub-folder (a link is taken for what it points at). False with the reason in `error`.
struct FolderItem {
  std::string name;
  bool folder;
};
bool ListFolder(const std::string& path, std::vector<FolderItem>* items, uint32_t* error);
bool IsFolder(const std::string& path);
// The path of the running program, "" when the system does not say.
std::string ProgramPath();
// A new file of the system's temporary folder holding `bytes`, its path in `path`; removed by
// RemoveScratchFile, and by the signal handler when the program is interrupted. False with the
// reason in `error` and the folder it was to go in in `path`.
bool WriteScratchFile(const std::vector<uint8_t>& bytes, const char* suffix, std::string* path,
                      uint32_t* error);
void RemoveScratchFile(const std::string& path);
// The system's own code page, where it is not 932: empty on Linux (the tools read code page 932
// by its rules there) and on a Windows whose ANSI code page is 932, else its number. Windows reads
// the script's texts and the folder's names in that code page.
std::string OtherSystemCodePage();
// Hold back, and then let through, the signals that would end the program (Linux); a run between
// the two cannot be ended half way by them. Nothing on Windows, where no handler removes files.
void HoldInterrupts();
void ReleaseInterrupts();
// Whether standard error is a terminal, where a progress line helps.
bool StderrIsTerminal();
// Sets up the locale's encoding for the name conversions, and the removal of a temporary file
// when the program is interrupted; called once at start.
void InitSystem();

#endif
