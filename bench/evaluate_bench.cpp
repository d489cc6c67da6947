// LabsRegistry::evaluate, recording included, on a registry of 1,000 active
// flags with 10 targeting rules each. The contexts are built so that most
// evaluations walk every rule before one matches (or none does), which is the
// expensive path: the deny pass, then each criterion in turn.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "labs/experiment_ops.hpp"
#include "benchmark_rules.hpp"
#include "labs/flag_ops.hpp"
#include "labs/registry.hpp"

namespace {

using namespace zz::labs;
using zz::contracts::IdentityId;
using zz::contracts::Timestamp;

// Together with the 7919 stride used below: 7919 shares no factor with 1000, so (i * 7919) % 1000
// visits every flag before repeating (i = 1 gives 919, i = 2 gives 838), and consecutive calls
// jump across the registry.
constexpr std::size_t flag_count = 1000;
constexpr std::size_t rules_per_flag = 10;

struct Setup {
  LabsRegistry registry;
  std::vector<FlagId> flags;
  std::vector<CohortContext> contexts;
  Timestamp now = Timestamp::from_unix(1'735'689'600);
};

// Setup cannot continue after a failed step, so any engine error prints its text and aborts the
// process.
template <class T>
T unwrap(std::expected<T, EngineError> result) {
  if (!result) {
    std::fprintf(stderr, "setup failed: %s\n", result.error().text().c_str());
    std::abort();
  }
  return std::move(*result);
}

Setup& setup() {
  // A function-local static builds the registry once, on first use, and the three benchmarks then
  // share it.
  static Setup s = [] {
    Setup out;
    std::mt19937_64 rng(7);
    const IdentityId actor = IdentityId::generate();
    const TenantId tenant = TenantId::generate();
    const WorkspaceId workspace = WorkspaceId::generate();
    // Everything is created one day before `now`, so the records are older than the evaluations
    // timed later.
    const Timestamp created = out.now.saturating_add_seconds(-86'400);
    std::vector<ExperimentId> experiments;
    for (int i = 0; i < 50; ++i) {
      auto experiment = unwrap(create_experiment(out.registry, tenant, workspace, "exp-" + std::to_string(i), "",
                                                 actor, RiskLevel::Standard, created, std::nullopt));
      unwrap(start_experiment(out.registry, experiment.first.experiment_id, actor, created));
      experiments.push_back(experiment.first.experiment_id);
    }
    for (std::size_t i = 0; i < flag_count; ++i) {
      // Flags are spread round-robin over the 50 started experiments: flag i belongs to experiment
      // i % 50.
      auto flag = unwrap(create_flag(out.registry, experiments[i % experiments.size()], tenant, workspace,
                                     "flag-" + std::to_string(i), "benchmark flag", RiskLevel::Standard,
                                     std::nullopt, FlagKind::Boolean, {}, FlagValue::boolean(false), actor, created));
      // The rng seeded with 7 makes the rollout percentages repeat from run to run, but the
      // subjects, tenants and workspaces in the rules are freshly generated each run.
      for (EligibilityRule& rule : zz_bench::rules_for(i, rng)) {
        unwrap(add_flag_rule(out.registry, flag.first.flag_id, std::move(rule), actor, created));
      }
      unwrap(enable_flag(out.registry, flag.first.flag_id, actor, created));
      out.flags.push_back(flag.first.flag_id);
    }
    // Production, User, eu-west and new tenants and subjects meet none of the criteria in
    // `rules_for`. Most evaluations therefore walk all ten rules, and only the rollout can match.
    // Even-indexed contexts carry a product id and odd ones do not.
    for (int i = 0; i < 4096; ++i) {
      out.contexts.push_back(CohortContext{
          .tenant_id = tenant,
          .workspace_id = workspace,
          .product_id = i % 2 == 0 ? std::optional<std::string>("web") : std::nullopt,
          .environment = EnvironmentTier::Production,
          .region = *RegionId::validate("eu-west"),
          .role = PolicyActorType::User,
          .version = "4.2.0",
          .subject = Pseudonym::generate(),
      });
    }
    // A full log, so every evaluation also drops the oldest entry.
    while (out.registry.evaluations.size() < max_recorded_evaluations) {
      // The log's current length chooses the next flag and context, so the fill loop needs no
      // separate counter.
      const std::size_t n = out.registry.evaluations.size();
      unwrap(out.registry.evaluate(out.flags[n % flag_count], out.contexts[n % out.contexts.size()], out.now));
    }
    return out;
  }();
  return s;
}

void BM_Evaluate(benchmark::State& state) {
  Setup& s = setup();
  std::size_t i = 0;
  for (auto _ : state) {
    auto value = s.registry.evaluate(s.flags[(i * 7919) % flag_count], s.contexts[i % s.contexts.size()], s.now);
    benchmark::DoNotOptimize(value);
    ++i;
  }
  // Reported after the loop to show that the log stayed at its cap while timing.
  state.counters["log"] = static_cast<double>(s.registry.evaluations.size());
}
BENCHMARK(BM_Evaluate);

// The decision alone, without recording, for comparison.
void BM_MatchAllRules(benchmark::State& state) {
  Setup& s = setup();
  std::size_t i = 0;
  for (auto _ : state) {
    const FeatureFlag& flag = *s.registry.flag(s.flags[(i * 7919) % flag_count]);
    const CohortContext& context = s.contexts[i % s.contexts.size()];
    bool any = false;
    // The `any ||` short-circuit stops calling `matches` after the first hit, so this times the
    // walk up to the first matching rule, not always all ten.
    for (const EligibilityRule& rule : flag.rules) any = any || matches(rule.criteria, flag, context);
    benchmark::DoNotOptimize(any);
    ++i;
  }
}
BENCHMARK(BM_MatchAllRules);

void BM_ContextHash(benchmark::State& state) {
  Setup& s = setup();
  std::size_t i = 0;
  for (auto _ : state) {
    // Only the hash of a prebuilt context is timed. Cycling through 4096 contexts keeps one cached
    // input from being hashed over and over.
    auto hash = context_hash(s.contexts[i % s.contexts.size()]);
    benchmark::DoNotOptimize(hash);
    ++i;
  }
}
BENCHMARK(BM_ContextHash);

}  // namespace

BENCHMARK_MAIN();
