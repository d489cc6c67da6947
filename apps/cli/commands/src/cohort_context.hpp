#pragma once
// The evaluation context of one subject, as `flag evaluate` and the evaluation
// service build it from their texts.

#include <expected>
#include <optional>
#include <string_view>

#include "support/cli_error.hpp"
#include "contracts/slug.hpp"
#include "labs/evaluation.hpp"

namespace zz::commands {

// A slug whose refusal is the core error's text alone (--product, --version).
[[nodiscard]] std::expected<zz::contracts::Slug, support::CliError> parse_bare_slug(std::string_view text);

// The context of these members; product and version are kept as their slug text.
[[nodiscard]] zz::labs::CohortContext cohort_context(
    const zz::contracts::TenantId& tenant, const zz::contracts::WorkspaceId& workspace,
    zz::labs::EnvironmentTier environment, zz::policy::PolicyActorType role,
    const zz::contracts::Pseudonym& subject, std::optional<zz::contracts::RegionId> region,
    const std::optional<zz::contracts::Slug>& product, const std::optional<zz::contracts::Slug>& version);

}  // namespace zz::commands
