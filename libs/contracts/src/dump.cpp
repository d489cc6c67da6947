/*
 * Builds a tree of dump nodes through the static factories, and render() turns that tree into
 * indented text, four spaces per level. A leaf prints its text, a record prints "Name {" and then
 * one "member: value," line per member, and variants, lists and sets wrap their items in (), []
 * and {}. Every child goes on its own line, followed by a comma.
 */
#include "contracts/dump.hpp"

#include "contracts/quote.hpp"

namespace zz::contracts {
namespace {

void indent_to(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

}  // namespace

DumpNode DumpNode::leaf(std::string text) {
  DumpNode node;
  node.name_ = std::move(text);
  return node;
}
// Goes through quoted_form, so text values print quoted while other leaves print bare.
DumpNode DumpNode::text(std::string_view value) { return leaf(quoted_form(value)); }
DumpNode DumpNode::boolean(bool value) { return leaf(value ? "true" : "false"); }
DumpNode DumpNode::record(std::string name, std::vector<std::pair<std::string, DumpNode>> members) {
  DumpNode node;
  node.shape_ = Shape::Record;
  node.name_ = std::move(name);
  node.members_ = std::move(members);
  return node;
}
DumpNode DumpNode::variant(std::string name, std::vector<DumpNode> values) {
  DumpNode node;
  node.shape_ = Shape::Variant;
  node.name_ = std::move(name);
  node.items_ = std::move(values);
  return node;
}
// Renders as "Some(", the value on its own indented line with a comma, then ")".
DumpNode DumpNode::some(DumpNode value) { return variant("Some", {std::move(value)}); }
DumpNode DumpNode::none() { return leaf("None"); }
DumpNode DumpNode::list(std::vector<DumpNode> items) {
  DumpNode node;
  node.shape_ = Shape::List;
  node.items_ = std::move(items);
  return node;
}
DumpNode DumpNode::set(std::vector<DumpNode> items) {
  DumpNode node;
  node.shape_ = Shape::Set;
  node.items_ = std::move(items);
  return node;
}

std::string DumpNode::render() const {
  std::string out;
  render_into(out, 0);
  return out;
}

// `indent` is this node's nesting level. The caller has already written the prefix of this node's
// first line, so only child lines and the closing bracket are indented here. For example, a list
// of leaves a and b at level 0 gives "[\n    a,\n    b,\n]".
void DumpNode::render_into(std::string& out, int indent) const {
  switch (shape_) {
    case Shape::Leaf: out += name_; return;
    case Shape::Record:
      out += name_;
      // A record without members prints its name alone, with no braces.
      if (members_.empty()) return;
      out += " {\n";
      for (const auto& [member, value] : members_) {
        indent_to(out, indent + 1);
        out += member;
        out += ": ";
        value.render_into(out, indent + 1);
        out += ",\n";
      }
      indent_to(out, indent);
      out += '}';
      return;
    case Shape::Variant:
    case Shape::List:
    case Shape::Set: {
      const char* open = shape_ == Shape::Variant ? "(" : shape_ == Shape::List ? "[" : "{";
      const char* close = shape_ == Shape::Variant ? ")" : shape_ == Shape::List ? "]" : "}";
      out += name_;
      if (items_.empty()) {
        // An empty list gives "[]" and an empty set "{}". An empty variant prints only its name.
        if (shape_ != Shape::Variant) (out += open) += close;
        return;
      }
      out += open;
      out += '\n';
      for (const DumpNode& item : items_) {
        indent_to(out, indent + 1);
        item.render_into(out, indent + 1);
        out += ",\n";
      }
      indent_to(out, indent);
      out += close;
      return;
    }
  }
}

}  // namespace zz::contracts
