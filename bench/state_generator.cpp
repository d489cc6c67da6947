/*
 * Builds a large synthetic CLI state by simulating operators. A Simulation owns one seeded
 * mt19937_64, a population of tenants, workspaces, principals and subjects, a forward-moving clock
 * and a CliState. It changes the registry only through the labs operations and records each
 * returned audit event into that state. run() draws a random stream of experiment, flag, rule and
 * consent operations, and evaluate() asks the registry to evaluate flags for random cohort
 * contexts. generate_state grows the state in batches, rendering it between rounds to measure its
 * size, until the target is reached, then returns the state with entity counts.
 */
#include "state_generator.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "store/audit_record.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/flag_ops.hpp"
#include "store/state_file.hpp"

namespace zz::bench {

using store::CliState;
using store::record_audit_event;
using store::render_state;
namespace {

using zz::contracts::IdentityId;
using zz::contracts::TenantId;
using zz::contracts::Timestamp;
using zz::contracts::WorkspaceId;
using zz::contracts::Pseudonym;
using zz::contracts::RegionId;
using zz::labs::CohortContext;
using zz::labs::ConsentScope;
using zz::labs::EligibilityCriteria;
using zz::labs::EligibilityRule;
using zz::labs::EnvironmentTier;
using zz::labs::ExperimentConsent;
using zz::labs::ExperimentId;
using zz::labs::ExperimentStatus;
using zz::labs::FeatureFlag;
using zz::labs::FlagId;
using zz::labs::FlagKind;
using zz::labs::FlagStatus;
using zz::labs::FlagValue;
using zz::labs::GuardedCapability;
using zz::labs::PolicyActorType;
using zz::labs::RiskLevel;

// Word pools for make_texts and grant_consent; pick() draws from them uniformly, so each array
// must stay non-empty.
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
// Templates whose {area}, {subject}, {metric} and {number} tokens make_texts fills through
// replace_all; a sentence without tokens passes through unchanged.
constexpr std::array<std::string_view, 8> follow_ups = {
    "Rollback plan: disable the flag and retire the experiment.",
    "Owner rotates weekly; ping the on-call channel before pausing.",
    "Follow-up to the \"{area}\" review \xe2\x80\x94 see the design notes.",
    "Metrics dashboard: reports/{area}/{subject}.",
    "Needs sign-off from the s\xc3\xa9" "curit\xc3\xa9 team before widening.",
    "Kill immediately if {metric} drops by more than 2 %.",
    "Tracks ticket LAB-{number}.",
    "Variant copy reviewed by legal (\xe2\x80\x9c" "approved with edits\xe2\x80\x9d)."};

// Each entry is passed to RegionId::validate in region(), and the result is dereferenced there, so
// every name here must validate.
constexpr std::array<std::string_view, 5> regions = {"eu-west", "eu-central", "us-east", "us-west", "ap-south"};
// Only {area} is substituted in these, by grant_consent.
constexpr std::array<std::string_view, 6> consent_reasons = {
    "Penetration test window agreed with the security team.",
    "Staged rollout of the new session handling, approved in the weekly review.",
    "Customer-requested early access; contract addendum signed.",
    "Incident follow-up: verify the hardened \"{area}\" path under real load.",
    "Red-team exercise \xe2\x80\x94 scope limited to internal tenants.",
    "Compliance sign-off obtained for the audit period."};

// The population the simulated operators come from: a few tenants with a few
// workspaces each, a pool of principals who own and change experiments, and
// the pseudonymous subjects flags are evaluated for.
struct Population {
  // Pairs a workspace with the tenant that owns it, so one draw yields a consistent tenant and
  // workspace for experiments and contexts.
  struct Workspace {
    TenantId tenant;
    WorkspaceId workspace;
  };
  std::vector<Workspace> workspaces;
  std::vector<IdentityId> principals;
  std::vector<Pseudonym> subjects;

  // Builds 3 tenants with 2 to 4 workspaces each (6 to 12 in all), 40 principals and 500 subjects.
  // Only the workspace counts come from rng; the ids come from generate() calls that do not take
  // it.
  static Population make(std::mt19937_64& rng) {
    Population p;
    std::uniform_int_distribution<int> workspace_count(2, 4);
    for (int t = 0; t < 3; ++t) {
      const TenantId tenant = TenantId::generate();
      const int n = workspace_count(rng);
      for (int w = 0; w < n; ++w) p.workspaces.push_back({tenant, WorkspaceId::generate()});
    }
    for (int i = 0; i < 40; ++i) p.principals.push_back(IdentityId::generate());
    for (int i = 0; i < 500; ++i) p.subjects.push_back(Pseudonym::generate());
    return p;
  }
};

// A clock that moves forward by irregular steps, with nanosecond fractions as
// a real clock reading has them; transitions never see time go backwards.
class SimulatedClock {
 public:
  explicit SimulatedClock(std::int64_t start_seconds) : seconds_(start_seconds) {}
  Timestamp tick(std::mt19937_64& rng) {
    // Each tick moves 1 to 900 whole seconds ahead, so successive lifecycle timestamps have
    // strictly increasing seconds.
    seconds_ += std::uniform_int_distribution<std::int64_t>(1, 900)(rng);
    const auto nanos = std::uniform_int_distribution<std::uint32_t>(0, 999'999'999)(rng);
    return Timestamp::from_unix(seconds_, nanos);
  }
  // Evaluations come in bursts: at most two seconds apart.
  Timestamp tick_small(std::mt19937_64& rng) {
    // Used only for evaluations; a step of 0 lets two consecutive readings fall in the same
    // second.
    seconds_ += std::uniform_int_distribution<std::int64_t>(0, 2)(rng);
    const auto nanos = std::uniform_int_distribution<std::uint32_t>(0, 999'999'999)(rng);
    return Timestamp::from_unix(seconds_, nanos);
  }

 private:
  std::int64_t seconds_;
};

template <class Array>
std::string_view pick(const Array& items, std::mt19937_64& rng) {
  // Uniform index over the array; an empty array would make size() - 1 wrap around.
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

bool chance(double p, std::mt19937_64& rng) { return std::bernoulli_distribution(p)(rng); }

void replace_all(std::string& text, std::string_view token, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the token is not
  // expanded again. For example, "{area} and {area}" with "feed" becomes "feed and feed".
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
  // The draws happen in a fixed order from the shared rng, so reordering these lines changes every
  // later draw in a run.
  const std::string area(pick(areas, rng));
  const std::string subject(pick(subjects, rng));
  const std::string metric(pick(metrics, rng));
  Texts t;
  t.name = area + "-" + subject + "-" + std::string(pick(variants, rng));
  // The optional suffix is serial % 97 + 2, in 2..98: serial 100 gives "-5".
  if (chance(0.6, rng)) t.name += "-" + std::to_string(serial % 97 + 2);

  t.description = "Tests whether the " + std::string(pick(variants, rng)) + " " + subject + " in " + area +
                  " improves " + metric + " for " + std::string(pick(audiences, rng)) + ".";
  // Shuffling an index array and taking a prefix gives up to three distinct follow-up sentences
  // per description.
  std::array<std::size_t, follow_ups.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  const int extra = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < extra; ++i) {
    std::string sentence(follow_ups[order[static_cast<std::size_t>(i)]]);
    replace_all(sentence, "{area}", area);
    replace_all(sentence, "{subject}", subject);
    replace_all(sentence, "{metric}", metric);
    // Gives 1000..9999: serial 12 yields "1012".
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
  Simulation(std::uint64_t seed, StateMix mix)
      : mix_(mix),
        rng_(seed), population_(Population::make(rng_)), clock_(1'685'606'400), state_(CliState::fresh()) {}

  // Runs `count` operations: experiment creations and lifecycle steps, flag
  // creations, rules, flag transitions and kill switches, and consents. The
  // audit mix creates rarely and mostly changes what exists.
  std::expected<void, GenerationError> run(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // In the audit mix, once flags and live experiments exist, 75% of operations are flag
      // changes (80% of those) or lifecycle steps, which is 60% and 15% overall; the rest use the
      // ordinary bands below.
      if (mix_ == StateMix::Audit && !flags_.empty() && !live_.empty() && chance(0.75, rng_)) {
        ZZ_TRY(chance(0.8, rng_) ? change_flag() : advance());
        continue;
      }
      // Bands of roll: below 0.28 creates an experiment, 0.28–0.50 advances one, 0.50–0.66 creates
      // a flag, 0.66–0.84 adds a rule, 0.84–0.96 changes a flag and the top 4% grants a consent.
      // With no live experiment a creation is forced; with no flags every roll of 0.50 or more
      // creates a flag, since add_rule and change_flag index flags_.
      const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
      if (live_.empty() || roll < 0.28) {
        ZZ_TRY(create());
      } else if (roll < 0.50) {
        ZZ_TRY(advance());
      } else if (roll < 0.66 || flags_.empty()) {
        ZZ_TRY(create_flag());
      } else if (roll < 0.84) {
        ZZ_TRY(add_rule());
      } else if (roll < 0.96) {
        ZZ_TRY(change_flag());
      } else {
        // Its failures are dropped silently, so a consent step may add nothing.
        grant_consent();
      }
    }
    return {};
  }

  // Evaluates random flags for random subjects `count` times, as clients
  // asking in different environments, regions and roles would.
  std::expected<void, GenerationError> evaluate(std::size_t count) {
    // With no flags there is nothing to pick, so the requested count is ignored.
    if (flags_.empty()) return {};
    constexpr std::array<EnvironmentTier, 4> environments = {EnvironmentTier::Production, EnvironmentTier::Staging,
                                                             EnvironmentTier::Development, EnvironmentTier::Preview};
    constexpr std::array<PolicyActorType, 4> roles = {PolicyActorType::User, PolicyActorType::Service,
                                                      PolicyActorType::Administrator, PolicyActorType::Device};
    for (std::size_t i = 0; i < count; ++i) {
      const auto& where = random_workspace();
      // Each optional context field is present with a fixed chance: product 50%, region 70%,
      // version 60%. The version is "4.N.0" with N in 0..11.
      CohortContext context{
          .tenant_id = where.tenant,
          .workspace_id = where.workspace,
          .product_id = chance(0.5, rng_) ? std::optional<std::string>("vellari") : std::nullopt,
          .environment = environments[index(environments.size())],
          .region = chance(0.7, rng_) ? std::optional<RegionId>(region()) : std::nullopt,
          .role = roles[index(roles.size())],
          .version = chance(0.6, rng_) ? std::optional<std::string>("4." + std::to_string(index(12)) + ".0")
                                       : std::nullopt,
          .subject = population_.subjects[index(population_.subjects.size())],
      };
      const Timestamp now = clock_.tick_small(rng_);
      // A failing evaluation aborts generation, unlike refused flag changes, which are skipped.
      auto value = state_.registry.evaluate(flag_to_evaluate(), context, now);
      if (!value) return std::unexpected(GenerationError(value.error().text()));
    }
    return {};
  }

  [[nodiscard]] const CliState& state() const { return state_; }
  // Moves the state out; the Simulation must not be used afterwards.
  CliState take_state() { return std::move(state_); }

 private:
  // Every successful operation ends here, so the audit log gets one event per applied registry
  // change, in the order the changes were made.
  std::expected<void, GenerationError> record(zz::audit::AuditEvent event) {
    auto recorded = record_audit_event(state_, std::move(event));
    if (!recorded) return std::unexpected(GenerationError(recorded.error().text()));
    return {};
  }

  std::expected<void, GenerationError> create() {
    const Timestamp now = clock_.tick(rng_);
    const auto& where = population_.workspaces[std::uniform_int_distribution<std::size_t>(
        0, population_.workspaces.size() - 1)(rng_)];
    const IdentityId& owner = random_principal();
    // 15% of experiments are security-relevant and always get an expiry; others get one 25% of the
    // time. The expiry is 14 to 180 days ahead: 30 days adds 2,592,000 seconds.
    const RiskLevel risk = chance(0.15, rng_) ? RiskLevel::SecurityRelevant : RiskLevel::Standard;
    std::optional<Timestamp> expires;
    if (risk == RiskLevel::SecurityRelevant || chance(0.25, rng_)) {
      const std::int64_t days = std::uniform_int_distribution<std::int64_t>(14, 180)(rng_);
      expires = now.saturating_add_seconds(days * 86'400);
    }
    // created_ is shared by experiments and flags and pre-incremented, so serials count from 1
    // across both.
    Texts texts = make_texts(rng_, ++created_);
    auto created = zz::labs::create_experiment(state_.registry, where.tenant, where.workspace,
                                                     std::move(texts.name), std::move(texts.description), owner,
                                                     risk, now, expires);
    if (!created) return std::unexpected(GenerationError(created.error().text()));
    // The owner is kept so advance() can let the owner act most of the time.
    live_.push_back({created->first.experiment_id, owner});
    return record(std::move(created->second));
  }

  std::expected<void, GenerationError> advance() {
    // run() calls this only when live_ is non-empty, so the range 0..size-1 is valid.
    const std::size_t index = std::uniform_int_distribution<std::size_t>(0, live_.size() - 1)(rng_);
    const LiveExperiment chosen = live_[index];
    const auto* experiment = state_.registry.experiment(chosen.id);
    if (experiment == nullptr) return std::unexpected(GenerationError("a created experiment is missing"));
    const Step step = next_step(experiment->status, rng_);
    // Mostly the owner acts; now and then a colleague does.
    const IdentityId& actor = chance(0.7, rng_) ? chosen.owner : random_principal();
    const Timestamp now = clock_.tick(rng_);
    auto event = step == Step::Start   ? zz::labs::start_experiment(state_.registry, chosen.id, actor, now)
                 : step == Step::Pause ? zz::labs::pause_experiment(state_.registry, chosen.id, actor, now)
                 : step == Step::Kill  ? zz::labs::kill_experiment(state_.registry, chosen.id, actor, now)
                                       : zz::labs::retire_experiment(state_.registry, chosen.id, actor, now);
    // A refused transition aborts generation here, before live_ is touched.
    if (!event) return std::unexpected(GenerationError(event.error().text()));
    // Swap-with-last removal in O(1); the order of live_ is not kept, and chosen was copied first
    // so nothing dangles. Killed experiments are not removed.
    if (step == Step::Retire) {
      live_[index] = live_.back();
      live_.pop_back();
    }
    return record(std::move(*event));
  }

  // Clients mostly ask for flags that are switched on; now and then for one
  // that is not (any longer).
  FlagId flag_to_evaluate() {
    FlagId id = flags_[index(flags_.size())];
    // Up to 8 redraws; each attempt goes ahead only with 90% chance, and the loop stops at the
    // first active flag. A skipped check therefore returns the current draw whatever its status.
    for (int attempt = 0; attempt < 8 && chance(0.9, rng_); ++attempt) {
      const FeatureFlag* flag = state_.registry.flag(id);
      if (flag != nullptr && flag->status == FlagStatus::Active) break;
      id = flags_[index(flags_.size())];
    }
    return id;
  }

  // size must be at least 1, or the upper bound wraps.
  std::size_t index(std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(rng_); }

  const Population::Workspace& random_workspace() { return population_.workspaces[index(population_.workspaces.size())]; }

  RegionId region() { return *RegionId::validate(regions[index(regions.size())]); }

  std::vector<Pseudonym> some_subjects() {
    std::vector<Pseudonym> out;
    // 1 to 8 subjects, drawn with repetition, so a list may hold duplicates.
    const std::size_t n = 1 + index(8);
    for (std::size_t i = 0; i < n; ++i) out.push_back(population_.subjects[index(population_.subjects.size())]);
    return out;
  }

  EligibilityCriteria criteria() {
    // Eight criteria kinds, equally likely; index 7 falls to the default, a percentage rollout in
    // 0..100. Tenant lists hold 1–2 entries and workspace lists 1–3, possibly repeated.
    switch (index(8)) {
      case 0: {
        std::vector<TenantId> tenants;
        for (std::size_t i = 0, n = 1 + index(2); i < n; ++i) tenants.push_back(random_workspace().tenant);
        return EligibilityCriteria::tenant_in(std::move(tenants));
      }
      case 1: {
        std::vector<WorkspaceId> workspaces;
        for (std::size_t i = 0, n = 1 + index(3); i < n; ++i) workspaces.push_back(random_workspace().workspace);
        return EligibilityCriteria::workspace_in(std::move(workspaces));
      }
      case 2: return EligibilityCriteria::environment_is(chance(0.5, rng_) ? EnvironmentTier::Staging
                                                                           : EnvironmentTier::Preview);
      case 3: return EligibilityCriteria::region_is(region());
      case 4: return EligibilityCriteria::role_is(chance(0.5, rng_) ? PolicyActorType::Administrator
                                                                    : PolicyActorType::Service);
      case 5: return EligibilityCriteria::explicit_allow(some_subjects());
      case 6: return EligibilityCriteria::explicit_deny(some_subjects());
      default: return EligibilityCriteria::percentage_rollout(static_cast<std::uint8_t>(index(101)));
    }
  }

  // A value the flag may serve: guarded flags only ever serve true.
  FlagValue outcome_for(const FeatureFlag& flag) {
    // A guarded flag short-circuits before kind is checked.
    if (flag.guarded_capability) return FlagValue::boolean(true);
    switch (flag.kind) {
      case FlagKind::Boolean: return FlagValue::boolean(chance(0.8, rng_));
      case FlagKind::Percentage: return FlagValue::percentage(static_cast<std::uint8_t>(index(101)));
      case FlagKind::Variant: break;
    }
    // Only Variant reaches here; it relies on flag.variants being non-empty, and create_flag
    // always gives variant flags 2 to 4 names.
    return FlagValue::variant(flag.variants[index(flag.variants.size())]);
  }

  std::expected<void, GenerationError> create_flag() {
    // run() guarantees live_ is non-empty when this is called.
    const LiveExperiment chosen = live_[index(live_.size())];
    const auto* experiment = state_.registry.experiment(chosen.id);
    if (experiment == nullptr) return std::unexpected(GenerationError("a created experiment is missing"));
    // The skip still counts as a finished operation, and the killed experiment stays in live_.
    if (experiment->status == ExperimentStatus::Killed) return {};  // closed to new flags
    // Under a security-relevant experiment 60% of flags are security flags. Of those, 5% are
    // guarded with one of the first three capability values and default true; 40% of the rest are
    // percentage flags starting at 0. Other flags are 55% boolean (true 30% of the time), 25%
    // percentage and 20% variant.
    const bool security = experiment->risk_level == RiskLevel::SecurityRelevant && chance(0.6, rng_);
    std::optional<GuardedCapability> guard;
    FlagKind kind = FlagKind::Boolean;
    std::vector<std::string> names;
    FlagValue default_value = FlagValue::boolean(false);
    if (security && chance(0.05, rng_)) {
      guard = static_cast<GuardedCapability>(index(3));
      default_value = FlagValue::boolean(true);
    } else if (security) {
      if (chance(0.4, rng_)) {
        kind = FlagKind::Percentage;
        default_value = FlagValue::percentage(0);
      }
    } else {
      const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
      if (roll < 0.55) {
        default_value = FlagValue::boolean(chance(0.3, rng_));
      } else if (roll < 0.8) {
        kind = FlagKind::Percentage;
        default_value = FlagValue::percentage(static_cast<std::uint8_t>(index(101)));
      } else {
        kind = FlagKind::Variant;
        // Names are drawn with repetition, so a variant flag may list the same name twice; the
        // default is the first.
        for (std::size_t i = 0, n = 2 + index(3); i < n; ++i) names.emplace_back(pick(variants, rng_));
        default_value = FlagValue::variant(names.front());
      }
    }
    Texts texts = make_texts(rng_, ++created_);
    const Timestamp now = clock_.tick(rng_);
    auto created = zz::labs::create_flag(state_.registry, chosen.id, experiment->tenant_id,
                                               experiment->workspace_id, std::move(texts.name),
                                               std::move(texts.description),
                                               security ? RiskLevel::SecurityRelevant : RiskLevel::Standard, guard,
                                               kind, std::move(names), std::move(default_value), random_principal(),
                                               now);
    if (!created) return std::unexpected(GenerationError(created.error().text()));
    // Ids are never removed, so later rules and changes may target retired flags.
    flags_.push_back(created->first.flag_id);
    return record(std::move(created->second));
  }

  std::expected<void, GenerationError> add_rule() {
    const FlagId id = flags_[index(flags_.size())];
    const FeatureFlag* flag = state_.registry.flag(id);
    if (flag == nullptr) return std::unexpected(GenerationError("a created flag is missing"));
    // Flags are capped at 12 rules; further picks are skipped. Names follow the count: a flag with
    // two rules gets "rule-3".
    if (flag->rules.size() >= 12) return {};
    EligibilityRule rule{"rule-" + std::to_string(flag->rules.size() + 1), criteria(), outcome_for(*flag)};
    auto event = zz::labs::add_flag_rule(state_.registry, id, std::move(rule), random_principal(),
                                               clock_.tick(rng_));
    if (!event) return std::unexpected(GenerationError(event.error().text()));
    return record(std::move(*event));
  }

  // Enables, disables, retires or kill-switches a flag; steps the registry
  // refuses (an experiment not active, a missing consent) are skipped as an
  // operator would see them fail and move on.
  std::expected<void, GenerationError> change_flag() {
    const FlagId id = flags_[index(flags_.size())];
    const FeatureFlag* flag = state_.registry.flag(id);
    if (flag == nullptr) return std::unexpected(GenerationError("a created flag is missing"));
    const IdentityId& actor = random_principal();
    const Timestamp now = clock_.tick(rng_);
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    // Chosen by roll: an active flag below 0.3 is disabled; otherwise below 0.7 it is enabled,
    // below 0.8 retired, and above that the kill switch is toggled from its current state.
    std::expected<zz::audit::AuditEvent, zz::labs::EngineError> event =
        flag->status == FlagStatus::Active && roll < 0.3 ? zz::labs::disable_flag(state_.registry, id, actor, now)
        : roll < 0.7    ? zz::labs::enable_flag(state_.registry, id, actor, now)
        : roll < 0.8    ? zz::labs::retire_flag(state_.registry, id, actor, now)
        : flag->kill_switch_engaged ? zz::labs::clear_kill_switch(state_.registry, id, actor, now)
                                    : zz::labs::trigger_kill_switch(state_.registry, id, actor, now);
    // A refused change returns success without an audit event, so operations outnumber recorded
    // events.
    if (!event) return {};
    return record(std::move(*event));
  }

  // A consent for a live security-relevant experiment (or one of its flags),
  // lasting one to four weeks and never beyond the experiment's expiry.
  void grant_consent() {
    const LiveExperiment chosen = live_[index(live_.size())];
    const auto* experiment = state_.registry.experiment(chosen.id);
    // Only security-relevant experiments with an expiry get consents.
    if (experiment == nullptr || experiment->risk_level != RiskLevel::SecurityRelevant || !experiment->expires_at) {
      return;
    }
    const Timestamp now = clock_.tick(rng_);
    // 7 to 28 days ahead, capped at the experiment's expiry: a 20-day consent on an experiment
    // expiring in 10 days ends with the experiment.
    Timestamp expires = now.saturating_add_seconds(static_cast<std::int64_t>(7 + index(22)) * 86'400);
    if (experiment->expires_at->is_before(expires)) expires = *experiment->expires_at;
    ConsentScope scope = ConsentScope::experiment(chosen.id);
    // Scans flags in creation order, taking the first flag of this experiment that wins a 30%
    // draw; otherwise the consent covers the whole experiment.
    for (const FlagId& id : flags_) {
      const FeatureFlag* flag = state_.registry.flag(id);
      if (flag != nullptr && flag->experiment_id == chosen.id && chance(0.3, rng_)) {
        scope = ConsentScope::flag(id);
        break;
      }
    }
    std::string reason(pick(consent_reasons, rng_));
    replace_all(reason, "{area}", pick(areas, rng_));
    auto consent = ExperimentConsent::create(
        chosen.id, experiment->tenant_id, experiment->workspace_id, scope, random_principal(),
        chance(0.8, rng_) ? PolicyActorType::Administrator : PolicyActorType::System,
        zz::contracts::Uuid::new_v4(), zz::contracts::PolicyId::generate(), 1 + index(5),
        {"allow-security-admins"}, std::move(reason), now, expires);
    if (!consent) return;  // the experiment expires before `now`
    // 10% of consents are revoked an hour after being granted.
    if (chance(0.1, rng_)) consent->revoked_at = now.saturating_add_seconds(3600);
    // Written straight into the registry, keyed by consent_id, with no audit event recorded.
    state_.registry.consents.insert_or_assign(consent->consent_id, *consent);
  }

  const IdentityId& random_principal() {
    return population_.principals[std::uniform_int_distribution<std::size_t>(0, population_.principals.size() - 1)(
        rng_)];
  }

  struct LiveExperiment {
    ExperimentId id;
    IdentityId owner;
  };

  StateMix mix_;
  std::mt19937_64 rng_;
  Population population_;
  SimulatedClock clock_;
  CliState state_;
  // Experiments not yet retired, with their owners; killed ones stay.
  std::vector<LiveExperiment> live_;
  std::vector<FlagId> flags_;
  std::size_t created_ = 0;
};

}  // namespace

std::expected<GeneratedState, GenerationError> generate_state(std::size_t target_bytes, std::uint64_t seed,
                                                            std::size_t evaluations, StateMix mix) {
  Simulation simulation(seed, mix);
  // Rendering the whole state is the only exact size measure and costs as much
  // as a save, so measure rarely: run a probe (with the evaluations, whose log
  // stops growing once full), then as many operations as the observed bytes per
  // operation say are missing, and repeat until the target is reached (usually
  // two or three rounds).
  std::size_t operations = 1024;
  // The probe runs 1024 operations and is measured before and after the evaluations, so their
  // share of the rendered bytes is known.
  ZZ_TRY(simulation.run(operations));
  const std::size_t before_evaluations = render_state(simulation.state()).size();
  ZZ_TRY(simulation.evaluate(evaluations));
  std::size_t rendered = render_state(simulation.state()).size();
  // The evaluation bytes are taken out of the per-operation estimate below, since later rounds add
  // no evaluations.
  const std::size_t evaluation_bytes = rendered - before_evaluations;
  while (rendered < target_bytes) {
    // Example: 3,000,000 rendered bytes with 500,000 from evaluations after 1024 operations gives
    // about 2441.4 bytes per operation; a 25,000,000-byte target then misses 22,000,000 bytes,
    // about 9011.2 operations, so the batch is 9012.
    const double per_operation =
        static_cast<double>(rendered - evaluation_bytes) / static_cast<double>(operations);
    const double missing = static_cast<double>(target_bytes - rendered) / per_operation;
    // At least 16 operations per round keeps the loop moving when the estimate is tiny.
    const std::size_t batch = std::max<std::size_t>(16, static_cast<std::size_t>(missing) + 1);
    ZZ_TRY(simulation.run(batch));
    operations += batch;
    rendered = render_state(simulation.state()).size();
  }
  // rendered is the size from the final round's render, so it is at least the target.
  GeneratedState out{simulation.take_state(), rendered};
  const auto& registry = out.state.registry;
  out.experiments = registry.experiments.size();
  out.flags = registry.flags.size();
  out.consents = registry.consents.size();
  out.evaluations = registry.evaluations.size();
  out.audit_events = out.state.audit_log.size();
  return out;
}

}  // namespace zz::bench
