// zz_serve_bench_state <path>: writes the state `bench/serve` drives the
// evaluation service with: 1,000 active flags with 10 targeting rules each, all
// in one tenant and workspace, every change recorded in the audit chain. Prints
// the tenant, the workspace and the first flag's key, one per line.

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store/audit_record.hpp"
#include "labs/experiment_ops.hpp"
#include "benchmark_rules.hpp"
#include "labs/flag_ops.hpp"
#include "store/state_file.hpp"

namespace {

using namespace zz::labs;
using zz::contracts::IdentityId;

constexpr std::size_t flag_count = 1000;

// Exits with status 1, so take and record never return on failure and main needs no error checks
// of its own.
[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "error: %s\n", text.c_str());
  std::exit(1);
}

template <class T>
T take(std::expected<std::pair<T, zz::audit::AuditEvent>, EngineError> result, zz::store::CliState& state) {
  if (!result) fail(result.error().text());
  if (auto recorded = zz::store::record_audit_event(state, std::move(result->second)); !recorded) {
    fail(recorded.error().text());
  }
  return std::move(result->first);
}

// Same as take for operations that return only an audit event.
void record(std::expected<zz::audit::AuditEvent, EngineError> event, zz::store::CliState& state) {
  if (!event) fail(event.error().text());
  if (auto recorded = zz::store::record_audit_event(state, std::move(*event)); !recorded) {
    fail(recorded.error().text());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zz_serve_bench_state <path>\n", stderr);
    return 2;
  }
  zz::store::CliState state = zz::store::CliState::fresh();
  // Fixed seed, so rules_for draws the same rules on every run; the ids come from generate() calls
  // that do not take this rng.
  std::mt19937_64 rng(7);
  const IdentityId actor = IdentityId::generate();
  const TenantId tenant = TenantId::generate();
  const WorkspaceId workspace = WorkspaceId::generate();
  // One timestamp serves every change, so all recorded events carry the same time.
  const Timestamp created = Timestamp::from_unix(1'735'689'600);
  std::vector<ExperimentId> experiments;
  // 50 experiments, each created and then started; flag i attaches to experiment i % 50, so each
  // experiment ends up with 20 flags.
  for (int i = 0; i < 50; ++i) {
    auto experiment = take(create_experiment(state.registry, tenant, workspace, "exp-" + std::to_string(i), "", actor,
                                             RiskLevel::Standard, created, std::nullopt),
                           state);
    record(start_experiment(state.registry, experiment.experiment_id, actor, created), state);
    experiments.push_back(experiment.experiment_id);
  }
  std::string first_key;
  for (std::size_t i = 0; i < flag_count; ++i) {
    auto flag = take(create_flag(state.registry, experiments[i % experiments.size()], tenant, workspace,
                                 "flag-" + std::to_string(i), "benchmark flag", RiskLevel::Standard, std::nullopt,
                                 FlagKind::Boolean, {}, FlagValue::boolean(false), actor, created),
                     state);
    // Each rule is recorded as its own audit event, between the flag's creation and its enabling.
    for (EligibilityRule& rule : zz_bench::rules_for(i, rng)) {
      record(add_flag_rule(state.registry, flag.flag_id, std::move(rule), actor, created), state);
    }
    // Enabling comes last, so the flag becomes active only once all its rules are in place.
    record(enable_flag(state.registry, flag.flag_id, actor, created), state);
    // Only flag 0 sets the key; later iterations find it non-empty.
    if (first_key.empty()) first_key = flag.flag_key;
  }
  if (auto saved = zz::store::save_state(state, argv[1]); !saved) fail(saved.error().text());
  // Three lines, in the order the benchmark driver reads them: tenant, workspace, first flag key.
  std::printf("%s\n%s\n%s\n", tenant.to_string().c_str(), workspace.to_string().c_str(), first_key.c_str());
  return 0;
}
