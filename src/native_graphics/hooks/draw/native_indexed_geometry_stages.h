#pragma once

// The indexed draw override's geometry stages: buffer ownership and data
// fields in the setup, the snapshots, mesh and range check, and the mesh
// statistics lines, as the override's stage table calls them.

#include "native_graphics/hooks/draw/native_indexed_draw.h"

namespace qel::native {

void IndexedOwnershipStage(Bridge& bridge, NativeIndexedCall& call);
void IndexedGeometryStage(Bridge& bridge, NativeIndexedCall& call);
// Nothing for a draw that did not pass the range check.
void IndexedMeshStatisticsStage(Bridge& bridge, NativeIndexedCall& call);

// Puts the three in IndexedDrawStages().
void InstallIndexedGeometryStages();

}  // namespace qel::native
