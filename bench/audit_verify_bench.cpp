// Verification of a long audit log against the work it cannot avoid: one
// Ed25519 signature check per event. Everything else the verifier does
// (canonical bytes, BLAKE3, links, and reading the stored text) should add
// little on top, so the one-thread verifier is compared with the bare
// signature checks of the same events, and the all-core verifier shows what
// the threads bring.
//
// A log of 100,000 events (--events=N to change it) is built once in memory
// through the real labs event constructor and the real audit chain.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit_chain.hpp"
#include "audit/audit_log_verify.hpp"
#include "contracts/json.hpp"
#include "crypto/blake3.hpp"
#include "crypto/keys.hpp"
#include "labs/audit_helpers.hpp"

namespace {

namespace json = zz::contracts::json;
using zz::audit::SignedAuditEvent;

struct Fixture {
  std::optional<zz::crypto::SigningKey> key;
  std::vector<SignedAuditEvent> log;
  zz::audit::AuditChain chain;
  // The canonical bytes of every event, for the bare signature checks.
  std::vector<std::string> canonical;
  // The log as the state file stores it: {"audit_log": [...]} in pretty form.
  std::string stored_text;
};

Fixture fixture;

// Events as the experiment commands record them: a handful of actors acting
// on a few hundred experiments through their lifecycle, a second apart.
bool make_fixture(std::size_t events) {
  fixture.key = zz::crypto::SigningKey::generate();
  std::mt19937_64 rng(1);
  std::vector<zz::labs::ExperimentId> experiments;
  for (int i = 0; i < 400; ++i) experiments.push_back(zz::labs::ExperimentId::generate());
  std::vector<zz::contracts::IdentityId> actors;
  for (int i = 0; i < 12; ++i) actors.push_back(zz::contracts::IdentityId::generate());
  constexpr std::string_view actions[] = {"labs.experiment.created", "labs.experiment.started",
                                          "labs.experiment.paused", "labs.experiment.killed",
                                          "labs.experiment.retired"};
  const std::int64_t start = zz::contracts::Timestamp::from_str("2025-01-01T00:00:00Z")->unix_seconds();

  fixture.log.reserve(events);
  for (std::size_t i = 0; i < events; ++i) {
    const auto now = zz::contracts::Timestamp::from_unix(start + static_cast<std::int64_t>(i));
    auto event = zz::labs::labs_audit_event(
        std::string(actions[i % std::size(actions)]), "experiment", experiments[rng() % experiments.size()].to_string(),
        actors[rng() % actors.size()], zz::audit::AuditCategory::Configuration, now);
    auto signed_event = fixture.chain.append(std::move(event), *fixture.key);
    if (!signed_event) {
      std::fprintf(stderr, "error: %s\n", signed_event.error().text().c_str());
      return false;
    }
    fixture.log.push_back(std::move(*signed_event));
  }
  for (const SignedAuditEvent& record : fixture.log) {
    fixture.canonical.push_back(*zz::audit::canonical_event_bytes(record.event));
  }
  json::Document doc(rapidjson::kObjectType);
  doc.AddMember("audit_log", json::write(fixture.log, doc.GetAllocator()), doc.GetAllocator());
  fixture.stored_text = json::write_pretty(doc);
  std::fprintf(stderr, "audit log: %zu events, %zu bytes stored\n", fixture.log.size(), fixture.stored_text.size());
  return true;
}

void count_events(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fixture.log.size()));
}

// What the verification cannot avoid: libsodium's Ed25519 check of each
// event's bytes, on one thread.
void BM_BareSignatureChecks(benchmark::State& state) {
  const auto& key = fixture.key->verifying_key();
  for (auto _ : state) {
    for (std::size_t i = 0; i < fixture.log.size(); ++i) {
      auto verified = key.verify_bytes(fixture.canonical[i], fixture.log[i].signature);
      if (!verified) state.SkipWithError("a signature did not verify");
    }
  }
  count_events(state);
}

// The verifier's own work besides the signatures: canonical bytes and BLAKE3.
void BM_CanonicalBytesAndHashes(benchmark::State& state) {
  std::string bytes;
  for (auto _ : state) {
    for (const SignedAuditEvent& record : fixture.log) {
      zz::audit::write_canonical_event(record.event, bytes);
      benchmark::DoNotOptimize(zz::crypto::blake3_hash(bytes));
    }
  }
  count_events(state);
}

void verify_with(benchmark::State& state, unsigned threads) {
  zz::audit::VerifyOptions options;
  options.threads = threads;
  for (auto _ : state) {
    auto verified = zz::audit::verify_audit_chain(fixture.log, fixture.key->verifying_key(),
                                                      fixture.chain.sequence, fixture.chain.head, options);
    if (!verified) state.SkipWithError(verified.error().text().c_str());
  }
  count_events(state);
}

// The whole check on one thread: comparable with the bare checks per core.
void BM_VerifyLogOneThread(benchmark::State& state) { verify_with(state, 1); }

// The whole check with the signatures spread over every core.
void BM_VerifyLogAllCores(benchmark::State& state) { verify_with(state, 0); }

// Reading the stored text into records and verifying them on every core: the
// part of `audit verify` after the state file's bytes are in memory.
void BM_ReadAndVerifyAllCores(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::parse(fixture.stored_text);
    if (!doc) {
      state.SkipWithError("the stored log does not parse");
      break;
    }
    auto log = json::read<std::vector<SignedAuditEvent>>((*doc)["audit_log"]);
    if (!log) {
      state.SkipWithError("the stored log does not read");
      break;
    }
    auto verified = zz::audit::verify_audit_chain(*log, fixture.key->verifying_key(), fixture.chain.sequence,
                                                      fixture.chain.head);
    if (!verified) state.SkipWithError(verified.error().text().c_str());
  }
  count_events(state);
}

// One pass over 100,000 events takes seconds, so one iteration each is enough.
// Rates are per wall-clock second, so the all-core runs count what a user
// waits; their CPU column is the whole process's, so that CPU time over wall
// time shows how many cores they really had (on a machine shared with other
// work, fewer than it has). For the one-thread runs the CPU time is the fair
// per-core comparison.
#define ZZ_AUDIT_BENCH(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
ZZ_AUDIT_BENCH(BM_BareSignatureChecks);
ZZ_AUDIT_BENCH(BM_CanonicalBytesAndHashes);
ZZ_AUDIT_BENCH(BM_VerifyLogOneThread);
ZZ_AUDIT_BENCH(BM_VerifyLogAllCores)->MeasureProcessCPUTime();
ZZ_AUDIT_BENCH(BM_ReadAndVerifyAllCores)->MeasureProcessCPUTime();

// Takes --events=N out of the arguments; false when N is not a positive whole number.
bool take_event_count(int& argc, char** argv, std::size_t& events) {
  constexpr std::string_view flag = "--events=";
  int kept = 1;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(flag)) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view text = arg.substr(flag.size());
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), events);
    ok = ok && error == std::errc{} && end == text.data() + text.size() && events > 0;
  }
  argc = kept;
  argv[argc] = nullptr;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t events = 100'000;
  if (!take_event_count(argc, argv, events)) {
    std::fputs("error: --events must be a positive whole number\n", stderr);
    return 2;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  const bool ready = make_fixture(events);
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return ready ? 0 : 1;
}
