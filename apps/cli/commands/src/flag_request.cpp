#include "flag_request.hpp"

#include <utility>

#include "arg_parsers.hpp"
#include "cohort_context.hpp"
#include "common_options.hpp"
#include "flag_consent_parsers.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;
using tandrel_contracts::Pseudonym;
using tandrel_contracts::TenantId;
using tandrel_contracts::WorkspaceId;
using vellari_engine::FlagId;

// Reads one member of a line: its text through `parser`, the option's
// value (`fallback`) when absent or null.
template <class T, class Parser>
std::expected<std::optional<T>, std::string> member(const json::ObjectReader& object, std::string_view name,
                                                    const std::optional<T>& fallback, Parser parser) {
  const json::Value* v = object.find(name);
  if (v == nullptr || v->IsNull()) return fallback;
  if (!v->IsString()) return std::unexpected(json::read<std::string>(*v).error().message);
  auto value = parser(std::string_view(v->GetString(), v->GetStringLength()));
  if (!value) return std::unexpected(value.error().text());
  return std::optional<T>(std::move(*value));
}

// The same for a member the request cannot do without.
template <class T, class Parser>
std::expected<T, std::string> required_member(const json::ObjectReader& object, std::string_view name,
                                              const std::optional<T>& fallback, Parser parser) {
  auto value = ZZ_TRY(member(object, name, fallback, std::move(parser)));
  if (!value) return std::unexpected(json::missing_field(name).message);
  return std::move(*value);
}

std::expected<FlagRequest, std::string> read_line(const json::Value& v, const RequestDefaults& defaults) {
  const auto object = json::ObjectReader::open(v, "struct CohortContext",
                                               {"flag", "tenant_id", "workspace_id", "environment", "role", "subject",
                                                "region", "product_id", "version"});
  if (!object) return std::unexpected(object.error().message);
  const auto flag = ZZ_TRY(required_member(*object, "flag", defaults.flag, id_parser<FlagId>("flag")));
  const auto tenant = ZZ_TRY(required_member(*object, "tenant_id", defaults.tenant, id_parser<TenantId>("tenant")));
  const auto workspace =
      ZZ_TRY(required_member(*object, "workspace_id", defaults.workspace, id_parser<WorkspaceId>("workspace")));
  const auto environment = ZZ_TRY(member(*object, "environment", std::optional(defaults.environment), parse_environment));
  const auto role = ZZ_TRY(member(*object, "role", std::optional(defaults.role), parse_actor_type));
  const auto subject = ZZ_TRY(required_member(*object, "subject", defaults.subject, id_parser<Pseudonym>("subject")));
  auto region = ZZ_TRY(member(*object, "region", defaults.region, parse_region));
  const auto product = ZZ_TRY(member(*object, "product_id", defaults.product, parse_bare_slug));
  const auto version = ZZ_TRY(member(*object, "version", defaults.version, parse_bare_slug));
  return FlagRequest{flag, cohort_context(tenant, workspace, *environment, *role, subject, std::move(region), product,
                                          version)};
}

}  // namespace

RequestOptions declare_request_options(OptionSet& options, RequestUse use) {
  const bool batch = use == RequestUse::Evaluate;
  const std::string_view unless = batch ? "--contexts" : "";
  // With --contexts they give what a line leaves out.
  auto flag = options.required_unless(
      record_option("--flag", batch ? "The flag, by its UUID. Required unless `--contexts` is given"
                                    : "The flag, by its UUID"),
      unless, id_parser<FlagId>("flag"));
  auto tenant = options.required_unless(
      record_option("--tenant", batch ? "The subject's tenant UUID. Required unless `--contexts` is given"
                                      : "The subject's tenant UUID"),
      unless, id_parser<TenantId>("tenant"));
  auto workspace = options.required_unless(
      record_option("--workspace", batch ? "The subject's workspace UUID. Required unless `--contexts` is given"
                                         : "The subject's workspace UUID"),
      unless, id_parser<WorkspaceId>("workspace"));
  auto environment = options.defaulted({.name = "--environment",
                                        .help = "production | staging | development | preview",
                                        .value_name = "TIER",
                                        .choices = choices_of<vellari_engine::environment_tiers>()},
                                       "production", parse_environment);
  auto role = options.defaulted(role_option(
                                    "The subject's actor type: administrator | system | user | device | service | "
                                    "product | federation-peer | unknown"), "user", parse_actor_type);
  auto subject = use == RequestUse::Evaluate
                     ? options.optional(record_option("--subject", "Pseudonymous subject UUID. Generated fresh if omitted"),
                                        id_parser<Pseudonym>("subject"))
                     : options.required_unless(record_option("--subject", "Pseudonymous subject UUID"), "",
                                               id_parser<Pseudonym>("subject"));
  auto region = options.optional({"--region", "The subject's region, a slug (e.g. eu-west)", "SLUG"}, parse_region);
  auto product = options.optional({"--product", "The product asking, a slug", "SLUG"}, parse_bare_slug);
  auto version = options.optional({"--version", "The asking product's version, a slug", "SLUG"}, parse_bare_slug);
  return RequestOptions{flag, tenant, workspace, environment, role, subject, region, product, version};
}

std::expected<RequestDefaults, CliError> parse_request_options(const RequestOptions& options) {
  auto flag = ZZ_TRY(options.flag.parse());
  auto tenant = ZZ_TRY(options.tenant.parse());
  auto workspace = ZZ_TRY(options.workspace.parse());
  const auto environment = ZZ_TRY(options.environment.parse());
  const auto role = ZZ_TRY(options.role.parse());
  auto subject = ZZ_TRY(options.subject.parse());
  auto region = ZZ_TRY(options.region.parse());
  const auto product = ZZ_TRY(options.product.parse());
  const auto version = ZZ_TRY(options.version.parse());
  return RequestDefaults{
      .flag = flag,
      .tenant = tenant,
      .workspace = workspace,
      .environment = environment,
      .role = role,
      .subject = subject,
      .region = std::move(region),
      .product = product,
      .version = version,
  };
}

FlagRequest single_request(const RequestDefaults& given) {
  const Pseudonym subject = given.subject ? *given.subject : Pseudonym::generate();
  return FlagRequest{*given.flag, cohort_context(*given.tenant, *given.workspace, given.environment, given.role,
                                                 subject, given.region, given.product, given.version)};
}

std::expected<FlagRequest, std::string> parse_request_line(std::string_view line, const RequestDefaults& defaults) {
  std::string scratch;
  return parse_request_line(line, defaults, scratch);
}

std::expected<FlagRequest, std::string> parse_request_line(std::string_view line, const RequestDefaults& defaults,
                                                           std::string& scratch) {
  scratch.assign(line);
  const auto document = json::parse_in_place(scratch);
  if (!document) {
    // The in-place parser positions a fault over the text it has rewritten;
    // the report is taken from the line as given.
    return std::unexpected(json::parse(line).error().message);
  }
  return read_line(*document, defaults);
}

}  // namespace zozidaruva
