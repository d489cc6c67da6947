#pragma once
// The members of a request's evaluation context that the service reads, and
// the caller-supplied parser that turns them into a CohortContext with the
// command line's own rules, defaults and error texts.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "labs/evaluation.hpp"

namespace zz::serve {

// The context members as sent; absent members are empty.
struct ContextMembers {
  std::string targeting_key;  // the subject
  std::string tenant_id;
  std::string workspace_id;
  std::optional<std::string> environment;
  std::optional<std::string> role;
  std::optional<std::string> region;
  std::optional<std::string> product_id;
  std::optional<std::string> version;
};

// Builds the context, or fails with the text of the first refused member.
using ContextParser = std::function<std::expected<zz::labs::CohortContext, std::string>(const ContextMembers&)>;

}  // namespace zz::serve
