#include "state_generator.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "audit_record.hpp"
#include "labs/experiment_ops.hpp"
#include "state_file.hpp"

namespace zozidaruva::bench {
namespace {

using tandrel_contracts::IdentityId;
using tandrel_contracts::TenantId;
using tandrel_contracts::Timestamp;
using tandrel_contracts::WorkspaceId;
using vellari_engine::ExperimentId;
using vellari_engine::ExperimentStatus;
using vellari_engine::RiskLevel;

constexpr std::array<std::string_view, 16> areas = {
    "checkout", "onboarding", "search",   "billing",  "login",  "profile", "inbox",   "feed",
    "settings", "export",     "sharing",  "payments", "mobile", "admin",   "reports", "notifications"};
constexpr std::array<std::string_view, 16> subjects = {
    "button",  "banner",   "ranking", "layout",   "copy",    "flow",  "cache",    "prefetch",
    "session", "password", "captcha", "tooltips", "pricing", "badge", "sidebar",  "retry"};
constexpr std::array<std::string_view, 12> variants = {"v2",       "compact", "dark",   "inline", "eager",    "lazy",
                                                       "reordered", "short",  "bold",   "async",  "two-step", "legacy"};
constexpr std::array<std::string_view, 10> metrics = {
    "conversion",        "time to first result", "support tickets", "retention after seven days", "error rate",
    "page weight",       "sign-up completion",   "click-through",   "p95 latency",                "churn"};
constexpr std::array<std::string_view, 8> audiences = {
    "new users",      "returning users",        "enterprise tenants", "users on slow networks",
    "mobile clients", "the internal dogfood ring", "EU workspaces",    "trial accounts"};
constexpr std::array<std::string_view, 8> follow_ups = {
    "Rollback plan: disable the flag and retire the experiment.",
    "Owner rotates weekly; ping the on-call channel before pausing.",
    "Follow-up to the \"{area}\" review \xe2\x80\x94 see the design notes.",
    "Metrics dashboard: reports/{area}/{subject}.",
    "Needs sign-off from the s\xc3\xa9" "curit\xc3\xa9 team before widening.",
    "Kill immediately if {metric} drops by more than 2 %.",
    "Tracks ticket LAB-{number}.",
    "Variant copy reviewed by legal (\xe2\x80\x9c" "approved with edits\xe2\x80\x9d)."};

// The population the simulated operators come from: a few tenants with a few
// workspaces each, and a pool of principals who own and change experiments.
struct Population {
  struct Workspace {
    TenantId tenant;
    WorkspaceId workspace;
  };
  std::vector<Workspace> workspaces;
  std::vector<IdentityId> principals;

  static Population make(std::mt19937_64& rng) {
    Population p;
    std::uniform_int_distribution<int> workspace_count(2, 4);
    for (int t = 0; t < 3; ++t) {
      const TenantId tenant = TenantId::generate();
      const int n = workspace_count(rng);
      for (int w = 0; w < n; ++w) p.workspaces.push_back({tenant, WorkspaceId::generate()});
    }
    for (int i = 0; i < 40; ++i) p.principals.push_back(IdentityId::generate());
    return p;
  }
};

// A clock that moves forward by irregular steps, with nanosecond fractions as
// a real clock reading has them; transitions never see time go backwards.
class SimulatedClock {
 public:
  explicit SimulatedClock(std::int64_t start_seconds) : seconds_(start_seconds) {}
  Timestamp tick(std::mt19937_64& rng) {
    seconds_ += std::uniform_int_distribution<std::int64_t>(1, 900)(rng);
    const auto nanos = std::uniform_int_distribution<std::uint32_t>(0, 999'999'999)(rng);
    return Timestamp::from_unix(seconds_, nanos);
  }

 private:
  std::int64_t seconds_;
};

template <class Array>
std::string_view pick(const Array& items, std::mt19937_64& rng) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

bool chance(double p, std::mt19937_64& rng) { return std::bernoulli_distribution(p)(rng); }

void replace_all(std::string& text, std::string_view token, std::string_view with) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size()))
    text.replace(at, token.size(), with);
}

struct Texts {
  std::string name;
  std::string description;
};

// A slug name such as "checkout-button-compact-3" and one to four sentences of
// description, some with quotes and non-ASCII characters as people write them.
Texts make_texts(std::mt19937_64& rng, std::size_t serial) {
  const std::string area(pick(areas, rng));
  const std::string subject(pick(subjects, rng));
  const std::string metric(pick(metrics, rng));
  Texts t;
  t.name = area + "-" + subject + "-" + std::string(pick(variants, rng));
  if (chance(0.6, rng)) t.name += "-" + std::to_string(serial % 97 + 2);

  t.description = "Tests whether the " + std::string(pick(variants, rng)) + " " + subject + " in " + area +
                  " improves " + metric + " for " + std::string(pick(audiences, rng)) + ".";
  std::array<std::size_t, follow_ups.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  const int extra = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < extra; ++i) {
    std::string sentence(follow_ups[order[static_cast<std::size_t>(i)]]);
    replace_all(sentence, "{area}", area);
    replace_all(sentence, "{subject}", subject);
    replace_all(sentence, "{metric}", metric);
    replace_all(sentence, "{number}", std::to_string(1000 + serial % 9000));
    t.description += " " + sentence;
  }
  return t;
}

enum class Step { Start, Pause, Kill, Retire };

// The next lifecycle step for an experiment in `status`, weighted the way
// experiments usually go: most drafts start, running ones pause, end or retire.
Step next_step(ExperimentStatus status, std::mt19937_64& rng) {
  const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
  switch (status) {
    case ExperimentStatus::Draft: return roll < 0.85 ? Step::Start : Step::Retire;
    case ExperimentStatus::Active: return roll < 0.40 ? Step::Pause : roll < 0.65 ? Step::Kill : Step::Retire;
    case ExperimentStatus::Paused: return roll < 0.60 ? Step::Start : roll < 0.85 ? Step::Kill : Step::Retire;
    case ExperimentStatus::Killed:
    case ExperimentStatus::Retired: break;
  }
  return Step::Retire;
}

class Simulation {
 public:
  explicit Simulation(std::uint64_t seed)
      : rng_(seed), population_(Population::make(rng_)), clock_(1'685'606'400), state_(CliState::fresh()) {}

  // Runs `count` operations: creations interleaved with lifecycle steps on the
  // experiments that are not yet retired.
  std::expected<void, GenerationError> run(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (live_.empty() || chance(0.42, rng_)) {
        ZZ_TRY(create());
      } else {
        ZZ_TRY(advance());
      }
    }
    return {};
  }

  [[nodiscard]] const CliState& state() const { return state_; }
  CliState take_state() { return std::move(state_); }

 private:
  std::expected<void, GenerationError> record(tandrel_audit::AuditEvent event) {
    auto recorded = record_audit_event(state_, std::move(event));
    if (!recorded) return std::unexpected(GenerationError(recorded.error().text()));
    return {};
  }

  std::expected<void, GenerationError> create() {
    const Timestamp now = clock_.tick(rng_);
    const auto& where = population_.workspaces[std::uniform_int_distribution<std::size_t>(
        0, population_.workspaces.size() - 1)(rng_)];
    const IdentityId& owner = random_principal();
    const RiskLevel risk = chance(0.15, rng_) ? RiskLevel::SecurityRelevant : RiskLevel::Standard;
    std::optional<Timestamp> expires;
    if (risk == RiskLevel::SecurityRelevant || chance(0.25, rng_)) {
      const std::int64_t days = std::uniform_int_distribution<std::int64_t>(14, 180)(rng_);
      expires = now.saturating_add_seconds(days * 86'400);
    }
    Texts texts = make_texts(rng_, ++created_);
    auto created = vellari_engine::create_experiment(state_.registry, where.tenant, where.workspace,
                                                     std::move(texts.name), std::move(texts.description), owner,
                                                     risk, now, expires);
    if (!created) return std::unexpected(GenerationError(created.error().text()));
    live_.push_back({created->first.experiment_id, owner});
    return record(std::move(created->second));
  }

  std::expected<void, GenerationError> advance() {
    const std::size_t index = std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(rng_);
    const LiveExperiment chosen = live_[index];
    const auto* experiment = state_.registry.experiment(chosen.id);
    if (experiment == nullptr) return std::unexpected(GenerationError("a created experiment is missing"));
    const Step step = next_step(experiment->status, rng_);
    // Mostly the owner acts; now and then a colleague does.
    const IdentityId& actor = chance(0.7, rng_) ? chosen.owner : random_principal();
    const Timestamp now = clock_.tick(rng_);
    auto event = step == Step::Start   ? vellari_engine::start_experiment(state_.registry, chosen.id, actor, now)
                 : step == Step::Pause ? vellari_engine::pause_experiment(state_.registry, chosen.id, actor, now)
                 : step == Step::Kill  ? vellari_engine::kill_experiment(state_.registry, chosen.id, actor, now)
                                       : vellari_engine::retire_experiment(state_.registry, chosen.id, actor, now);
    if (!event) return std::unexpected(GenerationError(event.error().text()));
    if (step == Step::Retire) {
      live_[index] = live_.back();
      live_.pop_back();
    }
    return record(std::move(*event));
  }

  const IdentityId& random_principal() {
    return population_.principals[std::uniform_int_distribution<std::size_t>(0, population_.principals.size() - 1)(
        rng_)];
  }

  struct LiveExperiment {
    ExperimentId id;
    IdentityId owner;
  };

  std::mt19937_64 rng_;
  Population population_;
  SimulatedClock clock_;
  CliState state_;
  std::vector<LiveExperiment> live_;
  std::size_t created_ = 0;
};

}  // namespace

std::expected<GeneratedState, GenerationError> generate_state(std::size_t target_bytes, std::uint64_t seed) {
  Simulation simulation(seed);
  // Rendering the whole state is the only exact size measure and costs as much
  // as a save, so measure rarely: run a probe, then as many operations as the
  // observed bytes per operation say are missing, and repeat until the target
  // is reached (usually two or three rounds).
  std::size_t operations = 0;
  std::size_t batch = 256;
  std::size_t rendered = 0;
  for (;;) {
    ZZ_TRY(simulation.run(batch));
    operations += batch;
    rendered = render_state(simulation.state()).size();
    if (rendered >= target_bytes) break;
    const double per_operation = static_cast<double>(rendered) / static_cast<double>(operations);
    const double missing = static_cast<double>(target_bytes - rendered) / per_operation;
    batch = std::max<std::size_t>(16, static_cast<std::size_t>(missing) + 1);
  }
  GeneratedState out{simulation.take_state(), rendered, 0, 0};
  out.experiments = out.state.registry.experiments.size();
  out.audit_events = out.state.audit_log.size();
  return out;
}

}  // namespace zozidaruva::bench
