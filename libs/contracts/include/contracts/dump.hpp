#pragma once
// The structured dump printed by the inspect commands: records, variants, lists
// and leaves, indented four spaces per level.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zz::contracts {

class DumpNode {
 public:
  // A value that stays on one line as given (ids, slugs, timestamps, numbers, names).
  [[nodiscard]] static DumpNode leaf(std::string text);
  // A text value, written in the quoted form.
  [[nodiscard]] static DumpNode text(std::string_view value);
  [[nodiscard]] static DumpNode boolean(bool value);
  // "Name {" members "}"; a record without members is just its name.
  [[nodiscard]] static DumpNode record(std::string name, std::vector<std::pair<std::string, DumpNode>> members);
  // "Name(" values ")"; without values just the name.
  [[nodiscard]] static DumpNode variant(std::string name, std::vector<DumpNode> values);
  // Some(value) / None.
  [[nodiscard]] static DumpNode some(DumpNode value);
  [[nodiscard]] static DumpNode none();
  // "[" ... "]" and "{" ... "}"; empty ones as [] and {}.
  [[nodiscard]] static DumpNode list(std::vector<DumpNode> items);
  [[nodiscard]] static DumpNode set(std::vector<DumpNode> items);

  // The dump text, without a final line break.
  [[nodiscard]] std::string render() const;

 private:
  enum class Shape { Leaf, Record, Variant, List, Set };
  void render_into(std::string& out, int indent) const;

  Shape shape_ = Shape::Leaf;
  std::string name_;
  std::vector<std::pair<std::string, DumpNode>> members_;
  std::vector<DumpNode> items_;
};

}  // namespace zz::contracts
