// --output json on the listing and inspecting commands, and the list filters,
// end to end: records compared member by member with the state's own.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "consent_test_support.hpp"
#include "contracts/json.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;

// SetUp builds one fixed population: two active experiments and one left in draft, three flags,
// and two consents, one of them revoked. The filter cases below depend on exactly these records.
class RecordOutput : public ConsentFixture {
 protected:
  void SetUp() override {
    // The order matters: flags need their experiment's id, and consents need mfa_ and secure_.
    secure_ = experiment();
    standard_ = experiment("standard", "");
    draft_ = experiment("standard", "", false);
    mfa_ = flag(secure_, "mfa");
    checkout_ = flag(standard_, "checkout", {"--default", "bool:false"});
    // Only checkout_ is enabled, while other_, under the draft experiment, keeps the same key;
    // that is why the key-plus-status filter separates them.
    ASSERT_EQ(zz({"flag", "enable", "--flag", checkout_, "--actor", kAdmin}).status, 0);
    other_ = flag(draft_, "checkout", {"--default", "bool:false"});
    active_ = id_after(grant("flag:" + mfa_, "2030-01-01T05:00:00Z"), "granted consent");
    revoked_ = id_after(grant("experiment:" + secure_, "2030-01-01T05:00:00Z"), "granted consent");
    // The revocation leaves active_ as the only consent that --active keeps.
    ASSERT_EQ(zz({"consent", "revoke", "--consent", revoked_, "--by", kAdmin, "--role", "system"}).status, 0);
  }

  // The stored record of `collection` under `id`.
  json::Value stored(const std::string& collection, const std::string& id, json::Document& holder) {
    // Each call re-reads and parses the whole state file. The record is built with the caller's
    // holder, which must therefore stay alive for as long as the returned value is used.
    auto document = json::parse(state());
    EXPECT_TRUE(document.has_value());
    holder = std::move(*document);
    return json::Value(holder["registry"][collection.c_str()][id.c_str()], holder.GetAllocator());
  }

  // Parses one JSON line and checks each array element against the stored
  // record named by its `id_member`; returns the ids in output order.
  std::vector<std::string> check_records(const RunResult& r, const std::string& collection,
                                         const std::string& id_member) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\n"));
    // The only newline is the last character, so the whole list is exactly one JSON line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto output = json::parse(r.out);
    EXPECT_TRUE(output.has_value()) << r.out;
    std::vector<std::string> ids;
    // When the output did not parse or is not an array, the ids stay empty, so the caller's set
    // comparison fails instead of the test crashing.
    if (!output || !output->IsArray()) return ids;
    for (auto& element : output->GetArray()) {
      const std::string id = element[id_member.c_str()].GetString();
      ids.push_back(id);
      // active_now is part of the output but not of the stored record. It is checked to be a bool
      // and then removed, so that everything else must equal the stored record exactly.
      if (collection == "consents") {
        EXPECT_TRUE(element["active_now"].IsBool());
        element.RemoveMember("active_now");
      }
      json::Document holder;
      EXPECT_TRUE(element == stored(collection, id, holder)) << id;
    }
    return ids;
  }

  // The ids at the start of each text line.
  static std::vector<std::string> listed(const RunResult& r) {
    std::vector<std::string> ids;
    // The loop steps from the start of one line to the start of the next. Lines that begin with a
    // space are indented detail; any other line starts with a 36-character id.
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
      if (r.out[at] != ' ') ids.push_back(r.out.substr(at, 36));
    }
    return ids;
  }

  // Listing order is not checked; only which ids appear.
  static std::set<std::string> as_set(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

  std::string secure_, standard_, draft_, mfa_, checkout_, other_, active_, revoked_;
};

TEST_F(RecordOutput, ListsAndInspectionsInTheStoredForm) {
  EXPECT_EQ(as_set(check_records(zz({"experiment", "list", "--output", "json"}), "experiments", "experiment_id")),
            as_set({secure_, standard_, draft_}));
  EXPECT_EQ(as_set(check_records(zz({"flag", "list", "-o", "json"}), "flags", "flag_id")),
            as_set({mfa_, checkout_, other_}));
  EXPECT_EQ(as_set(check_records(zz({"consent", "list", "-o", "json"}), "consents", "consent_id")),
            as_set({active_, revoked_}));
  const RunResult consents = zz({"consent", "list", "-o", "json"});
  // The raw text must show active_now true for the active consent and false for the revoked one,
  // written compactly and directly before consent_id.
  EXPECT_NE(consents.out.find("\"active_now\":true,\"consent_id\":\"" + active_), std::string::npos);
  EXPECT_NE(consents.out.find("\"active_now\":false,\"consent_id\":\"" + revoked_), std::string::npos);

  // One holder is reused; each call to stored() reassigns it.
  json::Document holder;
  const RunResult experiment = zz({"experiment", "inspect", "--experiment", draft_, "-o", "json"});
  // inspect prints the bare record rather than a one-element array.
  EXPECT_TRUE(*json::parse(experiment.out) == stored("experiments", draft_, holder)) << experiment.out;
  const RunResult flag = zz({"flag", "inspect", "--flag", mfa_, "--output", "json"});
  EXPECT_TRUE(*json::parse(flag.out) == stored("flags", mfa_, holder)) << flag.out;

  // --json keeps the fixed text; --output text is the default.
  EXPECT_EQ(zz({"--json", "flag", "list"}).out, zz({"flag", "list", "--output", "text"}).out);
  EXPECT_TRUE(zz({"--json", "experiment", "inspect", "--experiment", draft_}).out.starts_with("LabExperiment {\n"));
  // A filter that matches nothing still prints valid JSON: an empty array and a newline.
  EXPECT_EQ(zz({"experiment", "list", "-o", "json", "--status", "killed"}).out, "[]\n");
}

TEST_F(RecordOutput, FiltersKeepTheMatchingRecords) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> ids;
  };
  // Every case runs twice, once as text and once with -o json, and both must give the same id set.
  const std::vector<Case> cases = {
      {{"experiment", "list", "--status", "active"}, {secure_, standard_}},
      {{"experiment", "list", "--status", "draft"}, {draft_}},
      {{"experiment", "list", "--risk", "security-relevant"}, {secure_}},
      {{"experiment", "list", "--risk", "standard", "--status", "active"}, {standard_}},
      {{"flag", "list", "--experiment", standard_}, {checkout_}},
      {{"flag", "list", "--key", "checkout"}, {checkout_, other_}},
      {{"flag", "list", "--key", "checkout", "--status", "draft"}, {other_}},
      {{"flag", "list", "--status", "retired"}, {}},
      {{"consent", "list", "--experiment", secure_}, {active_, revoked_}},
      {{"consent", "list", "--experiment", standard_}, {}},
      {{"consent", "list", "--active"}, {active_}},
  };
  for (const Case& c : cases) {
    std::string shown_args;
    for (const auto& arg : c.args) shown_args += arg + " ";
    SCOPED_TRACE(shown_args);
    const RunResult text = zz(c.args);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(as_set(listed(text)), c.ids);
    std::vector<std::string> as_json = c.args;
    as_json.insert(as_json.end(), {"-o", "json"});
    // The collection and id member are derived from the command noun, for example "flag" gives
    // "flags" and "flag_id", which holds for all three nouns used here.
    const std::string collection = c.args[0] + "s";
    EXPECT_EQ(as_set(check_records(zz(as_json), collection, c.args[0] + "_id")), c.ids);
  }
}

// Each refused value exits with 1, prints nothing on stdout, names its option in the message and
// leaves the state unchanged. Matching is exact, so "Active" is refused even though "active" is
// accepted.
TEST_F(RecordOutput, RefusedValuesNameTheirOption) {
  const std::string before = state();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"experiment", "list", "--status", "Active"}, "--status must be draft|active|paused|killed|retired, got \"Active\""},
      {{"experiment", "list", "--risk", "high"}, "--risk must be standard|security-relevant, got \"high\""},
      {{"flag", "list", "--status", "paused"}, "--status must be draft|active|disabled|retired, got \"paused\""},
      {{"flag", "list", "--experiment", "x"}, "experiment: not a valid UUID: \"x\""},
      {{"flag", "list", "--key", "Big"}, "--key: invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {{"consent", "list", "--experiment", "x"}, "experiment: not a valid UUID: \"x\""},
      {{"doctor", "--output", "yaml"}, "--output must be text|json, got \"yaml\""},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(error);
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + error + "\n");
  }
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace zz_e2e
