// Cost of the applets' table renderer against one printf per row with fixed widths, on the
// same 10 000 input rows written to /dev/null. The renderer measures every column before it
// prints; the baseline only prints.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "table.hpp"

namespace {

constexpr int kRows = 10000;

std::vector<InputRow> make_rows() {
  std::vector<InputRow> rows;
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i)
    rows.push_back({static_cast<std::uint32_t>(i), i % 2 == 0, table_resolution_text(1920, 1080),
                    i % 3 == 0 ? 29.97 : 30.0, static_cast<std::uint32_t>(i % 4) * 90, i % 5 == 0});
  return rows;
}

FILE *null_output() {
  FILE *out = std::fopen("/dev/null", "w");
  if (out == nullptr)
    std::abort();
  return out;
}

void render_table_rows(benchmark::State &state) {
  const std::vector<InputRow> rows = make_rows();
  FILE *out = null_output();
  for (auto _ : state)
    render_table(out, rows, table_style_default);
  std::fclose(out);
}

void printf_rows(benchmark::State &state) {
  const std::vector<InputRow> rows = make_rows();
  FILE *out = null_output();
  for (auto _ : state) {
    std::fprintf(out, "%5s  %-7s  %-10s  %6s  %8s  %-4s\n", "Input", "Running", "Resolution",
                 "MaxFps", "Rotation", "Crop");
    for (const InputRow &row : rows)
      std::fprintf(out, "%5u  %-7s  %-10s  %6g  %8u  %-4s\n", row.id, row.running ? "yes" : "no",
                   row.resolution.c_str(), row.max_fps, row.rotation, row.crop ? "yes" : "no");
  }
  std::fclose(out);
}

}  // namespace

BENCHMARK(render_table_rows)->Unit(benchmark::kMillisecond);
BENCHMARK(printf_rows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
