#pragma once

// Installs every scene override family (list membership, static walk
// events and producer, scene sources, render-object lifecycle); true when
// each took its table slot. UI thread at start-up, once the function table
// exists.

namespace qel::native {

bool InstallSceneOverrides();

}  // namespace qel::native
