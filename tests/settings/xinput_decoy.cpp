// A library that only carries XInput's file name in a test: it has none of
// XInput's entry points.
extern "C" __declspec(dllexport) int QelDecoyMarker() { return 37; }
