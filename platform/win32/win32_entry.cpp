// The process's entry on Windows: the system's WinMain, which hands the updater's own entry
// (UpdaterMain, updater/startup.h) the instance in the platform interface's opaque type, so that
// the same start-up runs in the host tests.
#include <windows.h>

#include "updater/startup.h"

// The parameters have the names of the system's declaration (winbase.h).
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd) {
  return UpdaterMain(reinterpret_cast<PlatModule>(hInstance),
                     reinterpret_cast<PlatModule>(hPrevInstance), lpCmdLine, nShowCmd);
}
