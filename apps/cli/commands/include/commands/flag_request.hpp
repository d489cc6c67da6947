#pragma once
// The options that name a flag and describe the request it is evaluated for,
// shared by `flag evaluate` and `flag explain`, and the same members read
// from one line of a batch of contexts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"
#include "labs/evaluation.hpp"
#include "labs/ids.hpp"
#include "options/option.hpp"
#include "serve/context_members.hpp"

namespace zz::commands {

// How the request options are declared: for one evaluation (`--flag`,
// `--tenant`, `--workspace` required unless `--contexts` gives the requests;
// `--subject` optional) or for an explanation (those and `--subject` required).
enum class RequestUse : std::uint8_t { Evaluate, Explain };

// The handles of the request options.
struct RequestOptions {
  options::MaybeOption<zz::labs::FlagId> flag;
  options::MaybeOption<zz::contracts::TenantId> tenant;
  options::MaybeOption<zz::contracts::WorkspaceId> workspace;
  options::ValueOption<zz::labs::EnvironmentTier> environment;
  options::ValueOption<zz::policy::PolicyActorType> role;
  options::MaybeOption<zz::contracts::Pseudonym> subject;
  options::MaybeOption<zz::contracts::RegionId> region;
  options::MaybeOption<zz::contracts::Slug> product;
  options::MaybeOption<zz::contracts::Slug> version;
};

// Declares --flag, --tenant, --workspace, --environment (default production),
// --role (default user), --subject, --region, --product, --version in this order.
[[nodiscard]] RequestOptions declare_request_options(options::OptionSet& options, RequestUse use);

// What the options gave; unset members were not given.
struct RequestDefaults {
  std::optional<zz::labs::FlagId> flag;
  std::optional<zz::contracts::TenantId> tenant;
  std::optional<zz::contracts::WorkspaceId> workspace;
  zz::labs::EnvironmentTier environment;
  zz::policy::PolicyActorType role;
  std::optional<zz::contracts::Pseudonym> subject;
  std::optional<zz::contracts::RegionId> region;
  std::optional<zz::contracts::Slug> product;
  std::optional<zz::contracts::Slug> version;
};

// Parses the options in the order --flag, --tenant, --workspace,
// --environment, --role, --subject, --region, --product, --version; the first
// failure wins.
[[nodiscard]] std::expected<RequestDefaults, support::CliError> parse_request_options(const RequestOptions& options);

// One flag and the context it is evaluated for.
struct FlagRequest {
  zz::labs::FlagId flag;
  zz::labs::CohortContext context;
};

// The request of a single `flag evaluate` or `flag explain`: the options'
// values (the parser has made sure flag, tenant and workspace are given) and
// a fresh random subject when none was given.
[[nodiscard]] FlagRequest single_request(const RequestDefaults& given);

// The evaluation context of a service request: its members parsed as
// `flag evaluate`'s options are, in their order, refused with their texts;
// environment and role fall back to the options' defaults (production, user).
[[nodiscard]] std::expected<zz::labs::CohortContext, std::string> read_service_context(
    const zz::serve::ContextMembers& members);

// One JSON Lines line of a batch: an object with the members flag, tenant_id,
// workspace_id, environment, role, subject, region, product_id, version (read
// in this order), each falling back to its option when absent or null; the
// subject has no random fallback. A member missing with no option behind it is
// "missing field `x`"; a value is refused with the text its option would give;
// text that is not such an object with the JSON reader's report.
[[nodiscard]] std::expected<FlagRequest, std::string> parse_request_line(std::string_view line,
                                                                       const RequestDefaults& defaults);
// The same, parsing a copy of the line in `scratch`, memory a caller reading
// many lines hands in again for each.
[[nodiscard]] std::expected<FlagRequest, std::string> parse_request_line(std::string_view line,
                                                                       const RequestDefaults& defaults,
                                                                       std::string& scratch);

}  // namespace zz::commands
