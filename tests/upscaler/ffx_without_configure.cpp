// A library with four of the five FidelityFX entry points: ffxConfigure is
// missing, so the loader must refuse it without calling anything.

#include <cstdint>

extern "C" {
__declspec(dllexport) std::uint32_t ffxCreateContext(void*, void*, const void*) { return 1; }
__declspec(dllexport) std::uint32_t ffxDestroyContext(void*, const void*) { return 1; }
__declspec(dllexport) std::uint32_t ffxQuery(void*, void*) { return 1; }
__declspec(dllexport) std::uint32_t ffxDispatch(void*, const void*) { return 1; }
}
