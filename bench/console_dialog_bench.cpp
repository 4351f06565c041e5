// One idle frame of the console window: open, slid in, with a full screen
// of scrollback and nothing typed, drawn by the ImGui drawer (no back end
// behind it), beside the step pump's idle step. Run under Wine:
//   tools/wine-run.sh build/windows/bench/console_dialog_bench.exe

#include <benchmark/benchmark.h>

#include <string>

#include "console/console_dialog.h"
#include "console/console_service.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"

namespace {

const kuv::ui::AppUIDrawContext kTarget(nullptr, 1280, 720);

void BM_ConsoleDialogIdleDraw(benchmark::State& state) {
  qel::console::Service service;
  service.Initialize({});
  for (int i = 0; i < 200; ++i) service.Print(qel::console::Severity::Plain, "line " + std::to_string(i));
  kuv::ui::ImGuiDrawer drawer(nullptr, 64);
  qel::console::ConsoleDialog dialog(&drawer, nullptr, [] { return 720.0f; }, service);
  dialog.SetOpen(true);
  for (int i = 0; i < 400 && dialog.slide() < 1.0f; ++i) drawer.Draw(kTarget);
  drawer.Draw(kTarget);
  for (auto _ : state) drawer.Draw(kTarget);
}
BENCHMARK(BM_ConsoleDialogIdleDraw);

}  // namespace
