// xra: builds, lists, tests and extracts update packages.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/xra/xra.h"

namespace {

// Printed to standard output when help is asked for, and to standard error with the usage status
// when no command is given or the command is unknown.
const char kHelp[] =
    "usage: xra COMMAND [ARGS...]\n"
    "\n"
    "Builds, lists, tests and extracts update packages, and makes and checks updaters.\n"
    "\n"
    "commands:\n"
    "  create PACKAGE [OPTIONS] FILE...   build a package, one member per file\n"
    "  encode IN OUT [--level L]          compress one file into a raw stream\n"
    "  list [--tsv] PACKAGE               show the members\n"
    "  test PACKAGE                       expand every member and check its size\n"
    "  extract PACKAGE [-C DIR] [MEMBER...]  write members into a folder\n"
    "  decode STREAM OUT [--size N]       expand one raw stream\n"
    "  updater DIR -o OUT.exe [OPTIONS]   pack an update folder into a finished updater\n"
    "  plan SOURCE --mode N [OPTIONS]     show what the update does in installation mode N\n"
    "  check SOURCE [OPTIONS]             list what would go wrong on a player's machine\n"
    "\n"
    "'xra COMMAND --help' describes a command.\n"
    "Exit status: 0 success, 1 bad or refused data, 2 wrong usage.\n";

}  // namespace

int main(int argc, char** argv) {
  InitSystem();
  if (argc < 2) {
    fputs(kHelp, stderr);
    return kExitUsage;
  }
  if (IsHelp(argv[1])) {
    fputs(kHelp, stdout);
    return kExitOk;
  }
  // Looked up by exact name; each entry's function receives the arguments from the command name
  // on, so the command name is its argv[0].
  struct {
    const char* name;
    int (*run)(int, char**);
  } const commands[] = {
      {"list", CommandList},     {"extract", CommandExtract}, {"test", CommandTest},
      {"decode", CommandDecode}, {"create", CommandCreate},   {"encode", CommandEncode},
      {"updater", CommandUpdater}, {"plan", CommandPlan},       {"check", CommandCheck},
  };
  for (const auto& c : commands) {
    if (strcmp(argv[1], c.name) != 0) continue;
    const int status = c.run(argc - 1, argv + 1);
    // A listing lost to a full disk or a closed pipe is no success.
    errno = 0;
    // errno is cleared first so that a value left by the command is not reported as the cause;
    // when neither call sets it, a generic message stands.
    if (fflush(stdout) != 0 || ferror(stdout)) {
      Fail("standard output: %s", errno != 0 ? strerror(errno) : "write error");
      // A command's own failure status is kept; only a success turns into kExitData.
      return status == kExitOk ? kExitData : status;
    }
    return status;
  }
  fprintf(stderr, "xra: unknown command '%s'\n%s", argv[1], kHelp);
  return kExitUsage;
}
