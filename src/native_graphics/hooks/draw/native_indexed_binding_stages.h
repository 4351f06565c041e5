#pragma once

// The indexed draw override's binding and recording stages: the binding
// set choice after the viewport was read, and the bindings and recording
// of an in-scene draw (the queued group's draws included).

namespace qel::native {

struct Bridge;
struct NativeIndexedCall;

// The active pair's binding sets for the call's viewport, kept for the
// recording stage of the same call on this thread.
void IndexedChooseBindingsStage(Bridge& bridge, NativeIndexedCall& call);
// BindAndRecordIndexedDrawLocked over the call; true when submitted. Fills
// the call's render-state key and seam flag.
bool IndexedRecordStage(Bridge& bridge, NativeIndexedCall& call);

// Sets choose_bindings, record and the probes' direct-path stages in
// IndexedDrawStages().
void InstallIndexedBindingStages();

}  // namespace qel::native
