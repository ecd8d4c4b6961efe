// Cost of encrypting a segment in place, against the same two-pass copy without the
// cipher: read, write to a temporary file, flush, copy back with 4096-byte positional
// writes, flush. Both run in the same process on the same file; the reporter prints the
// ratio of their median times for each file size (use --benchmark_repetitions=N).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vaultwrap.h"

namespace {

constexpr size_t chunk = 4096;

// A segment file of @size bytes in the temporary folder, removed afterwards.
struct Segment {
  std::string path;
  int fd = -1;
  explicit Segment(int64_t size) {
    gchar *name = nullptr;
    fd = g_file_open_tmp("vaultwrap-bench-XXXXXX", &name, nullptr);
    path = name;
    g_free(name);
    std::vector<guint8> block(1 << 20, 0x5A);
    for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size()))
      if (write(fd, block.data(), static_cast<size_t>(std::min<int64_t>(size - done, block.size()))) < 0)
        std::abort();
    fsync(fd);
  }
  ~Segment() {
    close(fd);
    g_unlink(path.c_str());
  }
};

void must(bool ok) {
  if (!ok)
    std::abort();
}

void encrypt_in_place(benchmark::State &state) {
  Segment segment(state.range(0));
  std::vector<guint8> key(VAULTWRAP_KEY_LENGTH, 0x42);
  for (auto _ : state) {
    guint8 *iv = nullptr, *tag = nullptr;
    must(vaultwrap_encrypt_file(segment.fd, 0, key.data(), &iv, &tag));
    g_free(iv);
    g_free(tag);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void copy_twice(benchmark::State &state) {
  Segment segment(state.range(0));
  std::vector<guint8> buffer(chunk);
  for (auto _ : state) {
    gchar temp_path[] = "/tmp/encrypt_XXXXXX";
    int temp = g_mkstemp_full(temp_path, O_RDWR | O_CLOEXEC, 0600);
    must(temp >= 0 && lseek(segment.fd, 0, SEEK_SET) == 0);
    for (ssize_t n; (n = read(segment.fd, buffer.data(), chunk)) != 0;)
      must(n > 0 && write(temp, buffer.data(), static_cast<size_t>(n)) == n);
    struct stat st;
    must(fsync(temp) == 0 && fstat(temp, &st) == 0);
    for (off_t position = 0; position < st.st_size;) {
      const ssize_t n = pread(temp, buffer.data(), chunk, position);
      must(n > 0 && pwrite(segment.fd, buffer.data(), static_cast<size_t>(n), position) == n);
      position += n;
    }
    must(fsync(segment.fd) == 0);
    close(temp);
    g_unlink(temp_path);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void wrap_key(benchmark::State &state) {
  EVP_PKEY *recipient = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  std::vector<guint8> cek(VAULTWRAP_KEY_LENGTH, 0x42);
  const guint8 info[] = "segment";
  for (auto _ : state) {
    guint8 *enc = nullptr, *sealed = nullptr;
    guint64 enc_len = 0, sealed_len = 0;
    must(vaultwrap_encrypt_cek_with_hpke(recipient, info, sizeof info - 1, cek.data(), cek.size(), &enc,
                                         &enc_len, &sealed, &sealed_len));
    g_free(enc);
    g_free(sealed);
  }
  EVP_PKEY_free(recipient);
}

// The console report, followed by encrypt/copy time ratios per file size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration)
        continue;
      // "encrypt_in_place/1048576/real_time": the function, then the size.
      gchar **parts = g_strsplit(run.benchmark_name().c_str(), "/", 3);
      if (parts[0] != nullptr && parts[1] != nullptr)
        times_[parts[1]][parts[0]].push_back(run.GetAdjustedRealTime());
      g_strfreev(parts);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto &[size, by_name] : times_) {
      auto encrypt = by_name.find("encrypt_in_place"), copy = by_name.find("copy_twice");
      if (encrypt != by_name.end() && copy != by_name.end())
        std::printf("encrypt_in_place / copy_twice at %s bytes (medians of %zu and %zu runs): %.3f\n",
                    size.c_str(), encrypt->second.size(), copy->second.size(),
                    median(encrypt->second) / median(copy->second));
    }
  }

private:
  static double median(std::vector<double> &values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }
  std::map<std::string, std::map<std::string, std::vector<double>>> times_;
};

}  // namespace

// Sizes: 1 MiB (the quick check run with the tests) and 256 MiB (the measurement).
BENCHMARK(copy_twice)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encrypt_in_place)->Arg(1 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(wrap_key)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
