// The state file's load and save against the I/O they cannot avoid: every
// command loads the whole file and writes it back, so the JSON work should cost
// a small multiple of copying the same bytes.
//
// A state of 25 MB (--state_megabytes=N to change it) is generated once into a
// temporary directory, which is removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "contracts/json.hpp"
#include "support/heap_setup.hpp"
#include "store/state_file.hpp"
#include "state_generator.hpp"

namespace {

namespace fs = std::filesystem;

// The generated state every benchmark reads.
struct Fixture {
  fs::path directory;
  std::string state_path;
  std::size_t state_bytes = 0;
};

Fixture fixture;

std::string path_in_fixture(std::string_view name) { return (fixture.directory / name).string(); }

std::string error_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The same system calls load_state uses to get the bytes.
std::optional<std::string> read_bytes(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = error_text("open");
    return std::nullopt;
  }
  std::string content;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = error_text("read");
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// What save_state does with the rendered bytes: a 0600 temporary file in the
// target's directory, written, synced, renamed over the target, directory synced.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = error_text("open");
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t written = 0; ok && written < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  if (!ok) error = error_text("write");
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = error_text("close");
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = error_text("rename");
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  const int dir = ::open(fixture.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

long minor_faults() {
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Page faults decide much of the cost: every command starts with untouched
// memory, and freed memory handed back to the kernel is faulted in again by the
// next iteration. Shown per iteration as "faults".
class FaultCount {
 public:
  FaultCount() : start_(minor_faults()) {}
  void report(benchmark::State& state) const {
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(minor_faults() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  long start_;
};

void report_counters(benchmark::State& state, const FaultCount& faults) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fixture.state_bytes));
  faults.report(state);
}

// Baseline: the file's bytes read and written the way a save writes them, with
// no JSON work at all.
void BM_PlainCopy(benchmark::State& state) {
  const std::string target = path_in_fixture("plain_copy.json");
  std::string error;
  const FaultCount faults;
  for (auto _ : state) {
    auto bytes = read_bytes(fixture.state_path, error);
    if (!bytes || !replace_file(target, *bytes, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  report_counters(state, faults);
}

void BM_LoadState(benchmark::State& state) {
  const FaultCount faults;
  for (auto _ : state) {
    auto loaded = std::make_unique<std::expected<zz::store::CliState, zz::support::CliError>>(
        zz::store::load_state(fixture.state_path));
    if (!*loaded) {
      state.SkipWithError((*loaded).error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(**loaded);
    // Freeing the state is measured with the full command (BM_LoadAndSave).
    state.PauseTiming();
    loaded.reset();
    state.ResumeTiming();
  }
  report_counters(state, faults);
}

void BM_SaveState(benchmark::State& state) {
  auto loaded = zz::store::load_state(fixture.state_path);
  if (!loaded) {
    state.SkipWithError(loaded.error().text().c_str());
    return;
  }
  const std::string target = path_in_fixture("saved.json");
  const FaultCount faults;
  for (auto _ : state) {
    auto saved = zz::store::save_state(*loaded, target);
    if (!saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  report_counters(state, faults);
}

// One command's whole state work on its own file: load, save in place, free.
void BM_LoadAndSave(benchmark::State& state) {
  const std::string target = path_in_fixture("round_trip.json");
  std::string error;
  auto bytes = read_bytes(fixture.state_path, error);
  if (!bytes || !replace_file(target, *bytes, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const FaultCount faults;
  for (auto _ : state) {
    // As a run does it: the save renders into the memory the file was read into.
    std::string text;
    auto loaded = zz::store::load_state(target, text);
    if (!loaded) {
      state.SkipWithError(loaded.error().text().c_str());
      break;
    }
    auto saved = zz::store::save_state(*loaded, target, std::move(text));
    if (!saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
  }
  report_counters(state, faults);
}

// Where a load's time goes, first half: only the JSON text to a document.
void BM_ParseDocumentOnly(benchmark::State& state) {
  std::string error;
  const auto bytes = read_bytes(fixture.state_path, error);
  if (!bytes) {
    state.SkipWithError(error.c_str());
    return;
  }
  const FaultCount faults;
  for (auto _ : state) {
    auto document = zz::contracts::json::parse(*bytes);
    if (!document) {
      state.SkipWithError(document.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(document);
  }
  report_counters(state, faults);
}

// Where a save's time goes: only the state to its text, no file.
void BM_RenderStateOnly(benchmark::State& state) {
  auto loaded = zz::store::load_state(fixture.state_path);
  if (!loaded) {
    state.SkipWithError(loaded.error().text().c_str());
    return;
  }
  const FaultCount faults;
  for (auto _ : state) {
    auto text = zz::store::render_state(*loaded);
    benchmark::DoNotOptimize(text);
  }
  report_counters(state, faults);
}

// Wall time, since the syncs of a save wait without using the CPU. An iteration
// takes tens to hundreds of milliseconds, so the default minimum time gives a
// few iterations each (--benchmark_min_time for more).
#define ZZ_STATE_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
ZZ_STATE_BENCH(BM_PlainCopy);
ZZ_STATE_BENCH(BM_LoadState);
ZZ_STATE_BENCH(BM_SaveState);
ZZ_STATE_BENCH(BM_LoadAndSave);
ZZ_STATE_BENCH(BM_ParseDocumentOnly);
ZZ_STATE_BENCH(BM_RenderStateOnly);

// Takes --state_megabytes=N out of the arguments; false when N is not a
// positive number.
bool take_state_size(int& argc, char** argv, std::size_t& bytes) {
  constexpr std::string_view flag = "--state_megabytes=";
  int kept = 1;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(flag)) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view text = arg.substr(flag.size());
    double megabytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
    ok = ok && error == std::errc{} && end == text.data() + text.size() && megabytes > 0.0;
    bytes = static_cast<std::size_t>(megabytes * static_cast<double>(zz::bench::bytes_per_megabyte));
  }
  argc = kept;
  argv[argc] = nullptr;
  return ok;
}

bool make_fixture(std::size_t target_bytes) {
  std::string pattern = (fs::temp_directory_path() / "zz_state_io_bench.XXXXXX").string();
  std::vector<char> writable(pattern.begin(), pattern.end());
  writable.push_back('\0');
  if (::mkdtemp(writable.data()) == nullptr) {
    std::fprintf(stderr, "error: %s\n", error_text("mkdtemp").c_str());
    return false;
  }
  fixture.directory = writable.data();
  fixture.state_path = path_in_fixture("state.json");

  auto generated = zz::bench::generate_state(target_bytes);
  if (!generated) {
    std::fprintf(stderr, "error: %s\n", generated.error().text().c_str());
    return false;
  }
  if (auto saved = zz::store::save_state(generated->state, fixture.state_path); !saved) {
    std::fprintf(stderr, "error: %s\n", saved.error().text().c_str());
    return false;
  }
  fixture.state_bytes = generated->rendered_bytes;
  std::fprintf(stderr, "state file: %zu bytes, %zu experiments, %zu audit events\n", fixture.state_bytes,
               generated->experiments, generated->audit_events);

  // A load that lost or changed anything would make the save figures meaningless.
  std::string error;
  const auto bytes = read_bytes(fixture.state_path, error);
  auto loaded = zz::store::load_state(fixture.state_path);
  if (!bytes || !loaded || zz::store::render_state(*loaded) != *bytes) {
    std::fprintf(stderr, "error: the generated state does not load back to the same bytes\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t target_bytes = zz::bench::default_state_bytes;
  if (!take_state_size(argc, argv, target_bytes)) {
    std::fputs("error: --state_megabytes must be a positive number\n", stderr);
    return 2;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // The allocator set up as a run on a state of this size sets it up.
  zz::support::prepare_heap(target_bytes);

  const bool ready = make_fixture(target_bytes);
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!fixture.directory.empty()) {
    std::error_code ignored;
    fs::remove_all(fixture.directory, ignored);
  }
  return ready ? 0 : 1;
}
