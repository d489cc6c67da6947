/*
 * Turns the already-checked parts of one subject's evaluation into a labs CohortContext. It also
 * parses the bare product and version slugs that feed it; a refused slug carries only the core
 * validator's error, converted to a CLI error.
 */
#include "cohort_context.hpp"

#include <string>
#include <utility>

namespace zz::commands {

using support::CliError;
using support::as_cli;

std::expected<zz::contracts::Slug, CliError> parse_bare_slug(std::string_view text) {
  return as_cli(zz::contracts::Slug::validate(text));
}

zz::labs::CohortContext cohort_context(const zz::contracts::TenantId& tenant,
                                             const zz::contracts::WorkspaceId& workspace,
                                             zz::labs::EnvironmentTier environment,
                                             zz::policy::PolicyActorType role,
                                             const zz::contracts::Pseudonym& subject,
                                             std::optional<zz::contracts::RegionId> region,
                                             const std::optional<zz::contracts::Slug>& product,
                                             const std::optional<zz::contracts::Slug>& version) {
  // Product and version are copied out as plain slug text, so an absent slug becomes nullopt;
  // region is taken by value and moved in, and the rest is copied.
  return zz::labs::CohortContext{
      .tenant_id = tenant,
      .workspace_id = workspace,
      .product_id = product ? std::optional<std::string>(product->as_str()) : std::nullopt,
      .environment = environment,
      .region = std::move(region),
      .role = role,
      .version = version ? std::optional<std::string>(version->as_str()) : std::nullopt,
      .subject = subject,
  };
}

}  // namespace zz::commands
