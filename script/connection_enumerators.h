// The enumerators of the connection-point interfaces: IEnumConnections (the sinks advised) and
// IEnumConnectionPoints (the session's one connection point), each over a snapshot taken when
// it was made, holding a reference on every interface it lists.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <vector>

// A new enumerator with one reference for the caller; the items' interfaces are held by it.
HRESULT CreateConnectionsEnumerator(const std::vector<CONNECTDATA>& connections, IEnumConnections** created);
HRESULT CreateConnectionPointsEnumerator(const std::vector<IConnectionPoint*>& points,
                                         IEnumConnectionPoints** created);
