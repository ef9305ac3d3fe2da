// The program's usage: every switch, for /?, a usage error and a start without arguments.
#pragma once

#include <string>

std::wstring KovaAppUsage();

// True when one of the program's arguments is /? (or -?).
bool AsksForUsage();
