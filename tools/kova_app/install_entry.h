// KovaApp.exe /Install and /Uninstall: registers the stand-in on a development machine as the
// installed Kova application, as the real application's installer does, by writing (and
// removing) its entry under the Uninstall key of HKEY_LOCAL_MACHINE in the registry view of the
// program's own bitness.
#pragma once

// When the command line starts with /Install or /Uninstall, does that (an optional
// "/Entry <name>" names the entry's key, "QuimbelKova" by default), sets the exit code and
// returns true; otherwise returns false and the program goes on.
bool RunInstallCommand(int* exitCode);
