/*
 * Renders the command tree and parts of the Markdown manual as a man(7) page. manual_page writes
 * the header, name and synopsis from the top command. It converts the manual's opening and its
 * "Usage" section with roff_markdown, and lists the global options and every leaf command through
 * option_entry and command_entries, leaving out any command named help. Escaping is layered:
 * roff_text handles running text (code spans bold, links reduced to their text), roff_literal
 * handles code lines, and both line writers put \& in front of a leading '.' or '\''.
 */
#include "describe/manual_page.hpp"

#include <vector>

namespace zz::describe {
namespace {

// `text` as running text of the page: backslashes and hyphens escaped,
// Markdown code spans in bold, links as their text.
std::string roff_text(std::string_view text) {
  std::string out;
  bool in_code = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '`') {
      // Each backtick toggles between bold and roman; a span still open at the end is closed after
      // the loop.
      out += in_code ? "\\fR" : "\\fB";
      in_code = !in_code;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
      // A bar escaped in a Markdown table cell.
      out += '|';
      // The escaped "\|" becomes a plain bar, and the bar is consumed.
      ++i;
    } else if (c == '\\') {
      // \e is roff's printable backslash, so a backslash is never read as an escape.
      out += "\\e";
    } else if (c == '-') {
      // Hyphens become \-, the minus sign, so option names such as --out print as they are typed.
      out += "\\-";
    } else if (c == '[' && !in_code) {
      // [text](target) shows as text.
      const std::size_t close = text.find("](", i);
      const std::size_t end = close == std::string_view::npos ? close : text.find(')', close);
      // "[manual](doc/manual.md)" shows as "manual". Without a "](" and a ")", or when the link
      // text crosses a line, the '[' stays as it is.
      if (end == std::string_view::npos || text.substr(i, close - i).find('\n') != std::string_view::npos) {
        out += c;
        continue;
      }
      out += roff_text(text.substr(i + 1, close - i - 1));
      // The link text is escaped recursively, and i jumps to the ')' so the loop's ++i continues
      // after it.
      i = end;
    } else {
      out += c;
    }
  }
  if (in_code) out += "\\fR";
  return out;
}

// A line of the page that the formatter must not take for a request.
std::string roff_line(std::string_view text) {
  std::string line = roff_text(text);
  // \& is a zero-width character, so a line starting with '.' or '\'' is printed rather than run
  // as a request.
  if (line.starts_with('.') || line.starts_with('\'')) line.insert(0, "\\&");
  return line;
}

// A line of a code block, kept as it is but for the escapes.
std::string roff_literal(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\\') {
      line += "\\e";
    } else if (c == '-') {
      line += "\\-";
    } else {
      line += c;
    }
  }
  if (line.starts_with('.') || line.starts_with('\'')) line.insert(0, "\\&");
  return line;
}

// The cells of a Markdown table row ("| a | b |").
std::vector<std::string_view> cells_of(std::string_view row) {
  std::vector<std::string_view> cells;
  // "| `a|b` | c |" gives "`a|b`" and "c": bars inside a code span or after a backslash do not
  // split cells, and spaces around each cell are trimmed.
  row.remove_prefix(1);
  while (!row.empty()) {
    std::size_t bar = 0;
    bool in_code = false;
    while (bar < row.size() && (row[bar] != '|' || in_code || (bar > 0 && row[bar - 1] == '\\'))) {
      if (row[bar] == '`') in_code = !in_code;
      ++bar;
    }
    std::string_view cell = row.substr(0, bar);
    while (cell.starts_with(' ')) cell.remove_prefix(1);
    while (cell.ends_with(' ')) cell.remove_suffix(1);
    cells.push_back(cell);
    if (bar >= row.size()) break;
    row.remove_prefix(bar + 1);
    // The closing bar of a row adds no empty cell.
    if (row.empty() || row == " ") break;
  }
  return cells;
}

// Markdown (headings, paragraphs, code blocks, tables) as page text; a
// heading of level `section_level` opens a subsection.
std::string roff_markdown(const std::vector<std::string_view>& lines) {
  std::string out;
  bool in_code = false;
  bool in_table = false;
  for (std::string_view line : lines) {
    if (line.starts_with("```")) {
      // A fence opens an indented no-fill block and the next fence closes it; any text after the
      // backticks is ignored.
      out += in_code ? ".fi\n.RE\n" : ".PP\n.RS 4\n.nf\n";
      in_code = !in_code;
      continue;
    }
    if (in_code) {
      out += roff_literal(line) + "\n";
      continue;
    }
    if (line.starts_with('|')) {
      const auto cells = cells_of(line);
      // The header row's rule.
      if (!cells.empty() && cells.front().starts_with("---")) continue;
      // The first row of each table is the header and is dropped; each later row becomes a tagged
      // paragraph, its first cell as the tag and the remaining cells joined by a dash.
      if (!in_table) {
        in_table = true;
        // The header row names the columns; the rows follow as tagged paragraphs.
        continue;
      }
      out += ".TP\n" + roff_line(cells.empty() ? std::string_view{} : cells.front()) + "\n";
      std::string rest;
      for (std::size_t i = 1; i < cells.size(); ++i) rest += (i > 1 ? " \xe2\x80\x94 " : "") + std::string(cells[i]);
      out += roff_line(rest) + "\n";
      continue;
    }
    // Any line outside a table ends the table, so the next table's header is dropped again.
    in_table = false;
    if (line.starts_with('#')) {
      // Headings of every level become .SS subsections.
      std::string_view title = line.substr(line.find_first_not_of('#'));
      while (title.starts_with(' ')) title.remove_prefix(1);
      out += ".SS \"" + roff_text(title) + "\"\n";
      continue;
    }
    if (line.empty()) {
      out += ".PP\n";
      continue;
    }
    // "- item" becomes an indented bullet paragraph.
    if (line.starts_with("- ")) {
      out += ".IP \\(bu 2\n" + roff_line(line.substr(2)) + "\n";
      continue;
    }
    out += roff_line(line) + "\n";
  }
  // A code block still open at the end of the input is closed so the page stays in fill mode.
  if (in_code) out += ".fi\n.RE\n";
  return out;
}

// The lines of the manual from the heading `title` (level two) up to the
// next heading of level two.
std::vector<std::string_view> manual_section(std::string_view manual, std::string_view title) {
  std::vector<std::string_view> section;
  bool inside = false;
  bool in_code = false;
  for (std::string_view line : split_on(manual, '\n')) {
    // Fences are tracked so a "## " line inside a code block is not taken for a heading.
    if (line.starts_with("```")) in_code = !in_code;
    const bool level_two = !in_code && line.starts_with("## ");
    if (inside && level_two) break;
    if (inside) section.push_back(line);
    // The heading itself is not included, because inside is set only after the push. When no
    // heading matches, the result is empty.
    if (level_two && line.substr(3) == title) inside = true;
  }
  return section;
}

// The manual's opening paragraphs, before its first section.
std::vector<std::string_view> manual_opening(std::string_view manual) {
  std::vector<std::string_view> opening;
  for (std::string_view line : split_on(manual, '\n')) {
    // The opening stops at the first "## " line and drops the "# " title line.
    if (line.starts_with("## ")) break;
    if (line.starts_with("# ")) continue;
    opening.push_back(line);
  }
  return opening;
}

std::string option_entry(const OptionDescription& option) {
  std::string tag;
  // The tag reads like "-o, --out FILE ...": names in bold, the value name in italics; a
  // positional argument gets only its value name, with no leading space.
  for (const std::string& name : option.names) tag += (tag.empty() ? "" : ", ") + ("\\fB" + roff_text(name) + "\\fR");
  if (!option.value_name.empty()) {
    tag += option.names.empty() ? "\\fI" + roff_text(option.value_name) + "\\fR"
                                : " \\fI" + roff_text(option.value_name) + "\\fR";
  }
  if (option.repeatable) tag += " ...";
  std::string text = roff_text(option.help);
  std::vector<std::string> notes;
  if (option.required) notes.emplace_back("required");
  if (!option.default_text.empty()) notes.push_back("default " + roff_text(option.default_text));
  if (!option.env.empty()) notes.push_back("from \\fB" + roff_text(option.env) + "\\fR when absent");
  if (!notes.empty()) {
    std::string joined;
    for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    // Notes are joined as, for example, "(required; default 5; from ENV when absent)".
    text += (text.empty() ? "" : " ") + ("(" + joined + ")");
  }
  // When there is no help and no notes, the tag stands alone.
  return ".TP\n" + tag + "\n" + (text.empty() ? std::string() : text + "\n");
}

void command_entries(const CommandDescription& command, const std::string& path, std::string& out) {
  // The path starts at the program name, so headings read like "zozidaruva experiment create".
  const std::string here = path.empty() ? command.name : path + " " + command.name;
  // Only commands without subcommands get an entry; a parent only passes its path down.
  if (command.subcommands.empty()) {
    out += ".SS \"" + roff_text(here) + "\"\n" + roff_line(command.help) + "\n";
    for (const OptionDescription& option : command.options) out += option_entry(option);
    if (!command.examples.empty()) {
      // Examples are set as an indented no-fill block, headed "Example:" or "Examples:" by their
      // count.
      out += ".PP\n" + std::string(command.examples.size() == 1 ? "Example:" : "Examples:") + "\n.PP\n.RS 4\n.nf\n";
      for (const std::string& example : command.examples) out += roff_literal(example) + "\n";
      out += ".fi\n.RE\n";
    }
    return;
  }
  for (const CommandDescription& sub : command.subcommands) command_entries(sub, here, out);
}

}  // namespace

std::string manual_page(const CommandDescription& top, std::string_view version, std::string_view manual) {
  std::string out;
  // The date field of .TH is left empty.
  out += ".TH ZOZIDARUVA 1 \"\" \"" + roff_text(top.name) + " " + roff_text(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + roff_text(top.name) + " \\- " + roff_text(top.help) + "\n";
  out += ".SH SYNOPSIS\n.B " + roff_text(top.name) + "\n[\\fIglobal options\\fR] \\fICOMMAND\\fR [\\fISUBCOMMAND\\fR] "
         "[\\fIoptions\\fR]\n";
  out += ".SH DESCRIPTION\n" + roff_markdown(manual_opening(manual));
  out += ".SH GLOBAL OPTIONS\nThey stand before the command or after any command word.\n";
  for (const OptionDescription& option : top.options) out += option_entry(option);
  out += ".SH COMMANDS\n";
  for (const CommandDescription& command : top.subcommands) {
    // The help command is left out of both the summary list and the detailed entries.
    if (command.name == "help") continue;
    out += ".PP\n\\fB" + roff_text(command.name) + "\\fR \\- " + roff_text(command.help) + "\n";
  }
  for (const CommandDescription& command : top.subcommands) {
    if (command.name != "help") command_entries(command, top.name, out);
  }
  const std::vector<std::string_view> usage = manual_section(manual, "Usage");
  // The USAGE section is written only when the manual has a "## Usage" heading with lines under
  // it.
  if (!usage.empty()) out += ".SH USAGE\n" + roff_markdown(usage);
  out += ".SH SEE ALSO\nIn /usr/share/doc/zozidaruva: README.md, the front door with the main walk-through; "
         "doc/manual.md, the reference this page is made from; doc/developing.md, the developers' guide.\n";
  return out;
}

}  // namespace zz::describe
