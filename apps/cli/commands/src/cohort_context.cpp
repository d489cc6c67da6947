#include "cohort_context.hpp"

#include <string>
#include <utility>

namespace zozidaruva {

std::expected<tandrel_contracts::Slug, CliError> parse_bare_slug(std::string_view text) {
  return as_cli(tandrel_contracts::Slug::validate(text));
}

vellari_engine::CohortContext cohort_context(const tandrel_contracts::TenantId& tenant,
                                             const tandrel_contracts::WorkspaceId& workspace,
                                             vellari_engine::EnvironmentTier environment,
                                             tandrel_policy::PolicyActorType role,
                                             const tandrel_contracts::Pseudonym& subject,
                                             std::optional<tandrel_contracts::RegionId> region,
                                             const std::optional<tandrel_contracts::Slug>& product,
                                             const std::optional<tandrel_contracts::Slug>& version) {
  return vellari_engine::CohortContext{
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

}  // namespace zozidaruva
