// Publishing and verifying a signed snapshot of a large state (25 MB unless
// --state_megabytes=N says otherwise), beside reading the same snapshot
// without checking it: the parse a replica cannot avoid. Run by hand; not a
// CTest test.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contracts/json.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "snapshot/signed_snapshot.hpp"
#include "state_generator.hpp"

namespace {

namespace json = zz::contracts::json;

// State and published text are filled in by main before any benchmark runs. now is taken once, so
// verification checks the snapshot against the same moment it was published for.
struct Fixture {
  zz::store::CliState state;
  zz::crypto::SigningKey key = zz::crypto::SigningKey::generate();
  std::string text;
  zz::contracts::Timestamp now = zz::contracts::Timestamp::now();
};

// Set by main just before RunSpecifiedBenchmarks; the benchmarks dereference it, so they must not
// run earlier.
Fixture* fixture = nullptr;

void BM_Publish(benchmark::State& state) {
  for (auto _ : state) {
    // Publishes from the same unchanged state on each iteration.
    auto published = zz::snapshot::publish_snapshot(fixture->state, fixture->key, fixture->now, 300);
    if (!published) state.SkipWithError(published.error().c_str());
    benchmark::DoNotOptimize(published);
  }
  // Throughput is counted in snapshot text bytes for all three benchmarks, so their rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->text.size()));
}

// What verify must do anyway: parse the text and read the envelope and its payload.
void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    // Parse, envelope read and payload read mirror verify's work without checking any signature.
    auto document = json::parse(fixture->text);
    auto envelope = json::read<zz::crypto::RawSignedEnvelope>(*document);
    auto payload = json::read<zz::snapshot::SnapshotPayload>(envelope->payload.value());
    if (!payload) state.SkipWithError("the snapshot does not read");
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->text.size()));
}

void BM_Verify(benchmark::State& state) {
  // The key list is built outside the timed loop, so only verification is measured.
  const std::vector<zz::crypto::VerifyingKey> keys{fixture->key.verifying_key()};
  for (auto _ : state) {
    auto verified = zz::snapshot::verify_snapshot(fixture->text, keys, fixture->now);
    if (!verified) state.SkipWithError(verified.error().text().c_str());
    benchmark::DoNotOptimize(verified);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture->text.size()));
}

// Each benchmark runs for at least 3 seconds and reports in milliseconds.
BENCHMARK(BM_Publish)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t target_bytes = zz::bench::default_state_bytes;
  int kept = 1;
  // Removes --state_megabytes from argv, compacting the rest in place from index 1, so
  // ReportUnrecognizedArguments does not reject it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--state_megabytes=")) {
      const std::string_view text = arg.substr(std::strlen("--state_megabytes="));
      double megabytes = 0;
      std::from_chars(text.data(), text.data() + text.size(), megabytes);
      if (megabytes <= 0) {
        std::fputs("error: --state_megabytes must be a positive number\n", stderr);
        return 2;
      }
      // A value of 2.5 gives 2.5 × bytes_per_megabyte bytes.
      target_bytes = static_cast<std::size_t>(megabytes * static_cast<double>(zz::bench::bytes_per_megabyte));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  auto generated = zz::bench::generate_state(target_bytes);
  if (!generated) {
    std::fprintf(stderr, "error: %s\n", generated.error().text().c_str());
    return 1;
  }
  // Only state is moved in; key and now take their default initializers.
  Fixture built{.state = std::move(generated->state), .text = {}};
  // Published once up front so parse and verify have text to read, and so a failure stops the run
  // before benchmarking.
  auto published = zz::snapshot::publish_snapshot(built.state, built.key, built.now, 300);
  if (!published) {
    std::fprintf(stderr, "error: %s\n", published.error().c_str());
    return 1;
  }
  built.text = std::move(published->text);
  std::fprintf(stderr, "state file: %zu bytes; snapshot: %zu bytes, %zu experiments, %zu flags, %zu consents\n",
               generated->rendered_bytes, built.text.size(), built.state.registry.experiments.size(),
               built.state.registry.flags.size(), built.state.registry.consents.size());
  // built lives until main returns, which is after every benchmark has run.
  fixture = &built;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
