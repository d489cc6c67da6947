/*
 * Turns command-line options, JSON batch lines and a service's context members into flag requests:
 * a flag id plus a cohort context. declare_request_options registers the options and
 * parse_request_options reads them into RequestDefaults. Those defaults either become one request
 * through single_request, or fill in what each batch line leaves out in parse_request_line. Batch
 * lines and service contexts both go through read_context, which takes one way of fetching a
 * member's text and one set of fallbacks. Batch and service errors are plain strings, while option
 * errors are CliError.
 */
#include "commands/flag_request.hpp"

#include <utility>

#include "options/arg_parsers.hpp"
#include "cohort_context.hpp"
#include "options/common_options.hpp"
#include "options/flag_consent_parsers.hpp"

namespace zz::commands {

using options::OptionSet;
using options::choices_of;
using options::id_parser;
using options::parse_actor_type;
using options::parse_environment;
using options::parse_region;
using options::record_option;
using options::role_option;
using support::CliError;
namespace {

namespace json = zz::contracts::json;
using zz::contracts::Pseudonym;
using zz::contracts::TenantId;
using zz::contracts::WorkspaceId;
using zz::labs::CohortContext;
using zz::labs::FlagId;

// A member's text as its source gives it: absent, a text, or the source's
// refusal of a value that is not a text.
using MemberText = std::expected<std::optional<std::string_view>, std::string>;

// Reads one member: its text through `parser`, `fallback` when absent.
template <class T, class Parser>
std::expected<std::optional<T>, std::string> member(MemberText text, const std::optional<T>& fallback, Parser parser) {
  // A refusal from the source, such as a member that is not a text, is passed up before any
  // fallback is looked at, so a wrongly typed member never quietly takes the default.
  const auto given = ZZ_TRY(std::move(text));
  // The fallback is returned as it is and may itself be empty; required_member turns that empty
  // result into a missing-field error.
  if (!given) return fallback;
  auto value = parser(*given);
  // Only the parser's message text is kept, because this path reports plain strings rather than
  // CliError.
  if (!value) return std::unexpected(value.error().text());
  return std::optional<T>(std::move(*value));
}

// The same for a member the request cannot do without; `name` is its name in
// a batch line.
template <class T, class Parser>
std::expected<T, std::string> required_member(MemberText text, std::string_view name, const std::optional<T>& fallback,
                                              Parser parser) {
  auto value = ZZ_TRY(member(std::move(text), fallback, std::move(parser)));
  // Reached only when the member is absent and there is no fallback, e.g. a batch line without
  // tenant_id run without --tenant.
  if (!value) return std::unexpected(json::missing_field(name).message);
  return std::move(*value);
}

// The evaluation context from its members' texts, read in the order tenant_id,
// workspace_id, environment, role, subject, region, product_id, version:
// `text_of(name)` gives the text of the member named so in a batch line, and
// an absent member takes its value from `fallbacks`. The batch line reader and
// the service's context reader differ only in their source and fallbacks.
template <class TextOf>
std::expected<CohortContext, std::string> read_context(TextOf text_of, const RequestDefaults& fallbacks) {
  // Each ZZ_TRY stops at the first bad or missing member, so with several faults only the earliest
  // in this fixed order is reported.
  const auto tenant =
      ZZ_TRY(required_member(text_of("tenant_id"), "tenant_id", fallbacks.tenant, id_parser<TenantId>("tenant")));
  const auto workspace = ZZ_TRY(required_member(text_of("workspace_id"), "workspace_id", fallbacks.workspace,
                                                id_parser<WorkspaceId>("workspace")));
  // environment and role always get a non-empty fallback here, so member returns a value for them
  // and they are dereferenced below without a check.
  const auto environment =
      ZZ_TRY(member(text_of("environment"), std::optional(fallbacks.environment), parse_environment));
  const auto role = ZZ_TRY(member(text_of("role"), std::optional(fallbacks.role), parse_actor_type));
  const auto subject =
      ZZ_TRY(required_member(text_of("subject"), "subject", fallbacks.subject, id_parser<Pseudonym>("subject")));
  // region, product and version may stay empty and are passed on as optionals.
  auto region = ZZ_TRY(member(text_of("region"), fallbacks.region, parse_region));
  const auto product = ZZ_TRY(member(text_of("product_id"), fallbacks.product, parse_bare_slug));
  const auto version = ZZ_TRY(member(text_of("version"), fallbacks.version, parse_bare_slug));
  return cohort_context(tenant, workspace, *environment, *role, subject, std::move(region), product, version);
}

// A member of a batch line: absent or null is absent, any other value must be
// a string.
MemberText line_member(const json::ObjectReader& object, std::string_view name) {
  // find gives null for an absent key, and a JSON null counts as absent too, so either one takes
  // the fallback.
  const json::Value* v = object.find(name);
  if (v == nullptr || v->IsNull()) return std::nullopt;
  // The message comes from a typed read of the same value, so a number or object reports the JSON
  // reader's own wording.
  if (!v->IsString()) return std::unexpected(json::read<std::string>(*v).error().message);
  // The view points into the parsed document's storage, so it is only good while that document
  // lives; read_line uses it before returning.
  return std::string_view(v->GetString(), v->GetStringLength());
}

// The flag is read before the context, so a line that lacks both reports the flag first; the flag
// falls back to --flag.
std::expected<FlagRequest, std::string> read_line(const json::Value& v, const RequestDefaults& defaults) {
  const auto object = json::ObjectReader::open(v, "struct CohortContext",
                                               {"flag", "tenant_id", "workspace_id", "environment", "role", "subject",
                                                "region", "product_id", "version"});
  if (!object) return std::unexpected(object.error().message);
  const auto flag =
      ZZ_TRY(required_member(line_member(*object, "flag"), "flag", defaults.flag, id_parser<FlagId>("flag")));
  // The lambda holds object by reference, which works because read_context calls it only during
  // this statement.
  auto context = ZZ_TRY(read_context([&](std::string_view name) { return line_member(*object, name); }, defaults));
  return FlagRequest{flag, std::move(context)};
}

}  // namespace

// Evaluate is the only use that lets --contexts lift the requirement on flag, tenant and
// workspace, and only then do the help texts mention it; in that mode the given values act as
// fallbacks for each line.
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
  // The defaults production and user match the fallbacks read_service_context sets, so both paths
  // agree when the member is left out.
  auto environment = options.defaulted({.name = "--environment",
                                        .help = "production | staging | development | preview",
                                        .value_name = "TIER",
                                        .choices = choices_of<zz::labs::environment_tiers>()},
                                       "production", parse_environment);
  auto role = options.defaulted(role_option(
                                    "The subject's actor type: administrator | system | user | device | service | "
                                    "product | federation-peer | unknown"), "user", parse_actor_type);
  // For Evaluate the subject may be omitted, and single_request then generates one; any other use
  // requires it.
  auto subject = use == RequestUse::Evaluate
                     ? options.optional(record_option("--subject", "Pseudonymous subject UUID. Generated fresh if omitted"),
                                        id_parser<Pseudonym>("subject"))
                     : options.required_unless(record_option("--subject", "Pseudonymous subject UUID"), "",
                                               id_parser<Pseudonym>("subject"));
  // region, product and version have no default and stay empty when not given.
  auto region = options.optional({"--region", "The subject's region, a slug (e.g. eu-west)", "SLUG"}, parse_region);
  auto product = options.optional({"--product", "The product asking, a slug", "SLUG"}, parse_bare_slug);
  auto version = options.optional({"--version", "The asking product's version, a slug", "SLUG"}, parse_bare_slug);
  return RequestOptions{flag, tenant, workspace, environment, role, subject, region, product, version};
}

// Each option is parsed in declaration order and the first failure is returned. flag, tenant,
// workspace and subject may be empty here, while environment and role always hold a value because
// they have defaults.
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

// flag, tenant and workspace are dereferenced without a check, so they must have been given. A
// missing subject becomes a freshly generated pseudonym, so two runs without --subject evaluate
// different subjects.
FlagRequest single_request(const RequestDefaults& given) {
  const Pseudonym subject = given.subject ? *given.subject : Pseudonym::generate();
  return FlagRequest{*given.flag, cohort_context(*given.tenant, *given.workspace, given.environment, given.role,
                                                 subject, given.region, given.product, given.version)};
}

// The service always supplies tenant, workspace and targeting key as texts, so their fallbacks are
// never used. Only environment and role fall back; region, product and version stay empty when
// absent.
std::expected<CohortContext, std::string> read_service_context(const zz::serve::ContextMembers& members) {
  const auto text_of = [&members](std::string_view name) -> MemberText {
    const auto optional_text = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
      if (!text) return std::nullopt;
      return std::string_view(*text);
    };
    if (name == "tenant_id") return std::string_view(members.tenant_id);
    if (name == "workspace_id") return std::string_view(members.workspace_id);
    // The service's targeting key plays the part of the batch line's subject.
    if (name == "subject") return std::string_view(members.targeting_key);
    if (name == "environment") return optional_text(members.environment);
    if (name == "role") return optional_text(members.role);
    if (name == "region") return optional_text(members.region);
    if (name == "product_id") return optional_text(members.product_id);
    // The only name read_context still asks for at this point is version.
    return optional_text(members.version);
  };
  // The options' own defaults; nothing else falls back.
  RequestDefaults fallbacks{};
  fallbacks.environment = zz::labs::EnvironmentTier::Production;
  fallbacks.role = zz::policy::PolicyActorType::User;
  return read_context(text_of, fallbacks);
}

// Allocates a new scratch buffer on each call; callers reading many lines can use the other
// overload and reuse one buffer.
std::expected<FlagRequest, std::string> parse_request_line(std::string_view line, const RequestDefaults& defaults) {
  std::string scratch;
  return parse_request_line(line, defaults, scratch);
}

std::expected<FlagRequest, std::string> parse_request_line(std::string_view line, const RequestDefaults& defaults,
                                                           std::string& scratch) {
  // The line is copied because in-place parsing rewrites the buffer it parses, and the line as
  // given is still needed for the error report below.
  scratch.assign(line);
  const auto document = json::parse_in_place(scratch);
  if (!document) {
    // The in-place parser positions a fault over the text it has rewritten;
    // the report is taken from the line as given.
    return std::unexpected(json::parse(line).error().message);
  }
  return read_line(*document, defaults);
}

}  // namespace zz::commands
