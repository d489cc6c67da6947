// Lines of a batch of contexts: the members, their fallbacks to the options,
// and the refusal texts (those of the matching options).

#include "commands/flag_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace zz::commands {
namespace {

using zz::labs::EnvironmentTier;
using zz::policy::PolicyActorType;

// These texts must parse as the id types: id() below dereferences the parse result without
// checking it.
const std::string kFlag = "0a0b0c0d-0e0f-4011-8213-141516171819";
const std::string kTenant = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";
const std::string kWorkspace = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";
const std::string kSubject = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";

template <class IdType>
IdType id(const std::string& text) {
  // There is no check here, so only the well-formed constants above are passed in.
  return *IdType::from_str(text);
}

// Options that give nothing but the defaults of environment and role.
RequestDefaults no_options() {
  // Only environment and role are set, so a line without those members gets Production and User,
  // and every other member has no fallback.
  RequestDefaults defaults{};
  defaults.environment = EnvironmentTier::Production;
  defaults.role = PolicyActorType::User;
  return defaults;
}

// A line with every required member, then `more` members ("," + "\"k\":v").
std::string line_with(const std::string& more) {
  // `more` must begin with a comma or be empty; line_with("") gives an object with exactly the
  // four required members.
  return R"({"flag":")" + kFlag + R"(","tenant_id":")" + kTenant + R"(","workspace_id":")" + kWorkspace +
         R"(","subject":")" + kSubject + "\"" + more + "}";
}

TEST(RequestLine, ReadsEveryMember) {
  // The extra "unknown" member is expected to be ignored rather than refused.
  const auto request = parse_request_line(
      line_with(R"(,"environment":"staging","role":"administrator","region":"eu-west","product_id":"shop",)"
                R"("version":"v2","unknown":1)"),
      no_options());
  // The assert stops the test before request-> is used on a failed parse, and prints the refusal
  // text.
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->flag, id<zz::labs::FlagId>(kFlag));
  const zz::labs::CohortContext& context = request->context;
  EXPECT_EQ(context.tenant_id, id<zz::contracts::TenantId>(kTenant));
  EXPECT_EQ(context.workspace_id, id<zz::contracts::WorkspaceId>(kWorkspace));
  EXPECT_EQ(context.subject, id<zz::contracts::Pseudonym>(kSubject));
  EXPECT_EQ(context.environment, EnvironmentTier::Staging);
  EXPECT_EQ(context.role, PolicyActorType::Administrator);
  EXPECT_EQ(context.region->as_str(), "eu-west");
  EXPECT_EQ(context.product_id, "shop");
  EXPECT_EQ(context.version, "v2");
}

// Every required member is left to the options except subject; a null region or environment is
// treated like an absent one and takes the option's value, while product_id has no option, so it
// stays empty.
TEST(RequestLine, AbsentOrNullMembersFallBackToTheOptions) {
  RequestDefaults options = no_options();
  // These four option fields are the fallbacks the line below leans on; clearing any of them would
  // make the parse fail with a missing-field refusal.
  options.flag = id<zz::labs::FlagId>(kFlag);
  options.tenant = id<zz::contracts::TenantId>(kTenant);
  options.workspace = id<zz::contracts::WorkspaceId>(kWorkspace);
  options.environment = EnvironmentTier::Preview;
  options.region = *zz::contracts::RegionId::validate("us");
  options.version = *zz::contracts::Slug::validate("v1");
  const auto request =
      parse_request_line(R"({"subject":")" + kSubject + R"(","region":null,"environment":null})", options);
  ASSERT_TRUE(request.has_value()) << request.error();
  EXPECT_EQ(request->flag, *options.flag);
  EXPECT_EQ(request->context.tenant_id, *options.tenant);
  EXPECT_EQ(request->context.environment, EnvironmentTier::Preview);
  EXPECT_EQ(request->context.region->as_str(), "us");
  EXPECT_EQ(request->context.version, "v1");
  EXPECT_EQ(request->context.product_id, std::nullopt);
}

TEST(RequestLine, RefusalsCarryTheOptionsTexts) {
  struct Case {
    std::string line;
    std::string error;
  };
  // The missing-field cases each add the previous member, so they show that flag, tenant_id,
  // workspace_id and subject are checked in that order. The prefixes "tenant:" and
  // "--environment:" come from the options' texts, not from the JSON keys.
  const std::vector<Case> cases = {
      {"{}", "missing field `flag`"},
      {R"({"flag":")" + kFlag + "\"}", "missing field `tenant_id`"},
      {R"({"flag":")" + kFlag + R"(","tenant_id":")" + kTenant + "\"}", "missing field `workspace_id`"},
      {R"({"flag":")" + kFlag + R"(","tenant_id":")" + kTenant + R"(","workspace_id":")" + kWorkspace + "\"}",
       "missing field `subject`"},
      {R"({"flag":"nope"})", "flag: not a valid UUID: \"nope\""},
      {R"({"flag":")" + kFlag + R"(","tenant_id":"t"})", "tenant: not a valid UUID: \"t\""},
      {line_with(R"(,"environment":"prod")"), "--environment: unknown tier \"prod\""},
      {line_with(R"(,"role":"root")"), "--role: unknown actor type \"root\""},
      {line_with(R"(,"region":"EU")"), "region: not a valid UUID: \"EU\""},
      {R"({"flag":")" + kFlag + R"(","tenant_id":7})", "invalid type: integer `7`, expected a string"},
      {line_with(R"(,"tenant_id":")" + kTenant + "\""), "duplicate field `tenant_id`"},
      {"[1]", "invalid type: sequence, expected struct CohortContext"},
      {"{\"flag\":", "invalid value at line 1 column 9"},
  };
  // SCOPED_TRACE tags any failure with its line; an ASSERT failure still ends the whole test at
  // that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto request = parse_request_line(c.line, no_options());
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), c.error);
  }
}

// The service's request context goes through the same reader: the options'
// defaults for environment and role, no other fallback, the same texts.
TEST(ServiceContext, ReadsTheMembersWithTheOptionsRules) {
  zz::serve::ContextMembers members;
  members.targeting_key = kSubject;
  members.tenant_id = kTenant;
  members.workspace_id = kWorkspace;
  // Only the subject, tenant and workspace are given, so environment and role take the defaults
  // and region stays absent.
  const auto plain = read_service_context(members);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->subject, id<zz::contracts::Pseudonym>(kSubject));
  EXPECT_EQ(plain->environment, EnvironmentTier::Production);
  EXPECT_EQ(plain->role, PolicyActorType::User);
  EXPECT_EQ(plain->region, std::nullopt);

  struct Case {
    std::string name;
    zz::serve::ContextMembers members;
    std::string error;
  };
  // Each case copies the valid members and applies one change, so each refusal can be traced to
  // that change alone.
  const auto with = [&](auto change) {
    zz::serve::ContextMembers changed = members;
    change(changed);
    return changed;
  };
  const std::vector<Case> cases = {
      {"tenant", with([](auto& m) { m.tenant_id = "t"; }), "tenant: not a valid UUID: \"t\""},
      {"workspace", with([](auto& m) { m.workspace_id = ""; }), "workspace: not a valid UUID: \"\""},
      {"environment", with([](auto& m) { m.environment = "prod"; }), "--environment: unknown tier \"prod\""},
      {"role", with([](auto& m) { m.role = "root"; }), "--role: unknown actor type \"root\""},
      {"subject", with([](auto& m) { m.targeting_key = "s"; }), "subject: not a valid UUID: \"s\""},
      {"region", with([](auto& m) { m.region = "EU"; }), "region: not a valid UUID: \"EU\""},
      // The first refused member in order wins.
      {"order",
       with([](auto& m) {
         // Both workspace and role are bad, and the workspace text is expected, so workspace is
         // read before role.
         m.workspace_id = "w";
         m.role = "root";
       }),
       "workspace: not a valid UUID: \"w\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = read_service_context(c.members);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error(), c.error);
  }
}

}  // namespace
}  // namespace zz::commands
