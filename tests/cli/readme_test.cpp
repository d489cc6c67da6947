// The marked walk-throughs of the README and of every document under doc/,
// pasted into one shell on a terminal in an empty directory, print what the
// document shows once identifiers, hex strings and instants are numbered
// placeholders; and every relative link of those documents leads to a file and
// a heading that exist.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// The fence that marks a shell session the test runs.
const std::string kMarkedFence = "```sh readme-test";

// The documents, relative to the source tree: the README and every Markdown
// file under doc/.
std::vector<std::string> documents() {
  std::vector<std::string> names = {"README.md"};
  for (const std::string& name : list_dir(std::string(ZZ_SOURCE_DIR) + "/doc")) {
    if (name.ends_with(".md")) names.push_back("doc/" + name);
  }
  return names;
}

std::filesystem::path source_path(const std::string& relative) {
  return std::filesystem::path(ZZ_SOURCE_DIR) / relative;
}

// One marked block: the document it stands in, where it starts, its lines.
struct Walkthrough {
  std::string document;
  int line = 0;
  std::vector<std::string> lines;
};

std::vector<Walkthrough> marked_blocks(const std::string& document, const std::string& text) {
  std::vector<Walkthrough> blocks;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  Walkthrough* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr) {
      if (line == kMarkedFence) {
        blocks.push_back(Walkthrough{document, number + 1, {}});
        open = &blocks.back();
      }
    } else if (line == "```") {
      open = nullptr;
    } else {
      open->lines.push_back(line);
    }
  }
  return blocks;
}

// The word that ends a here-document opened on `line` with <<'WORD', or
// nothing.
std::string here_document_end(const std::string& line) {
  const auto open = line.find("<<'");
  if (open == std::string::npos) return {};
  const auto close = line.find('\'', open + 3);
  return close == std::string::npos ? std::string() : line.substr(open + 3, close - open - 3);
}

// The shell script that replays a block: each command ("$ " and the lines
// that continue it after a trailing backslash, or up to the end of a
// here-document it opens) is first printed as the README shows it, then run
// in the same shell; the lines between commands are what the commands print.
std::string replay_script(const Walkthrough& block) {
  std::string script;
  for (std::size_t i = 0; i < block.lines.size(); ++i) {
    if (!block.lines[i].starts_with("$ ")) continue;
    std::vector<std::string> command = {block.lines[i].substr(2)};
    std::string shown = block.lines[i] + "\n";
    const std::string until = here_document_end(command.front());
    const auto continues = [&] {
      return until.empty() ? command.back().ends_with("\\") : command.size() == 1 || command.back() != until;
    };
    while (continues() && i + 1 < block.lines.size()) {
      command.push_back(block.lines[++i]);
      shown += block.lines[i] + "\n";
    }
    script += "cat <<'ZZ_README_SHOWN'\n" + shown + "ZZ_README_SHOWN\n";
    for (const std::string& part : command) script += part + "\n";
  }
  return script;
}

// `text` with every UUID, long hex string (32 digits and more, or the 8
// digits of a shortened identifier before "…") and RFC 3339 instant replaced
// by a placeholder numbered in order of first appearance: the same value gets
// the same placeholder.
std::string with_placeholders(const std::string& text) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
      "|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})"
      "|[0-9a-f]{32,}"
      "|[0-9a-f]{8}(?=\u2026)");
  std::map<std::string, std::string> names;
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    const std::string value = it->str();
    out.append(last, text.cbegin() + it->position());
    auto [entry, added] = names.emplace(value, "");
    if (added) entry->second = "<" + std::to_string(names.size()) + ">";
    out += entry->second;
    last = text.cbegin() + it->position() + it->length();
  }
  out.append(last, text.cend());
  return out;
}

TEST(ReadmePlaceholders, NumberEachValueOnceInOrderOfFirstAppearance) {
  EXPECT_EQ(with_placeholders("created 3f6c2a4e-0b1d-4c8e-9a7f-5d2e1b0c9a8f at 2025-03-01T10:00:00Z\n"
                              "Id(3f6c2a4e\u2026) again 3f6c2a4e-0b1d-4c8e-9a7f-5d2e1b0c9a8f, 10485760 bytes, key "
                              "38f08a01bbec0a9745ca56b01596ce4394af8c9f4819419c1be0437c5747ee52"),
            "created <1> at <2>\nId(<3>\u2026) again <1>, 10485760 bytes, key <4>");
}

TEST(Readme, MarkedWalkthroughsPrintWhatTheReadmeShows) {
  std::vector<Walkthrough> blocks;
  for (const std::string& document : documents()) {
    for (Walkthrough& block : marked_blocks(document, read_file(source_path(document)))) {
      blocks.push_back(std::move(block));
    }
  }
  ASSERT_FALSE(blocks.empty());
  const std::string bin_dir = std::filesystem::path(ZZ_BINARY).parent_path().string();
  for (const Walkthrough& block : blocks) {
    SCOPED_TRACE(block.document + " line " + std::to_string(block.line));
    TempDir dir;
    write_file(dir.file("walkthrough.sh"), replay_script(block));
    std::string shown;
    for (const std::string& line : block.lines) shown += line + "\n";
    const TerminalRun run = run_on_terminal({"/bin/bash", "walkthrough.sh"}, dir.path(),
                                            {{"PATH", bin_dir + ":/usr/bin:/bin"}, {"HOME", dir.path()}});
    EXPECT_EQ(with_placeholders(run.output), with_placeholders(shown)) << run.output;
  }
}

// `text` with the lines of its code blocks emptied (line numbers kept), so
// that what they hold is taken for neither a heading nor a link.
std::string prose_of(const std::string& text) {
  std::string prose;
  std::istringstream in(text);
  std::string line;
  bool in_code = false;
  while (std::getline(in, line)) {
    const bool fence = line.starts_with("```");
    if (fence) in_code = !in_code;
    if (!fence && !in_code) prose += line;
    prose += '\n';
  }
  return prose;
}

// The anchor a heading's title gets: lower case, every character but letters,
// digits, spaces, `-` and `_` dropped, spaces written `-`.
std::string anchor_of(std::string_view title) {
  std::string anchor;
  for (const char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(byte) != 0 || c == '-' || c == '_' || byte >= 0x80) {
      anchor += static_cast<char>(std::tolower(byte));
    }
  }
  return anchor;
}

// The anchors of the headings of a document; a title met again gets `-1`,
// `-2`, ... as the renderer numbers it.
std::set<std::string> anchors_of(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  std::istringstream in(prose_of(text));
  std::string line;
  while (std::getline(in, line)) {
    const auto level = line.find_first_not_of('#');
    if (level == 0 || level == std::string::npos || line[level] != ' ') continue;
    const std::string anchor = anchor_of(std::string_view(line).substr(level + 1));
    const int repeat = seen[anchor]++;
    anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
  }
  return anchors;
}

// One link of a document: the line its target stands on, the target, and
// whether a line break cuts its text.
struct Link {
  int line = 0;
  std::string target;
  bool text_wraps = false;
};

// Every `[text](target)` of a document outside code blocks and code spans.
std::vector<Link> links_of(const std::string& text) {
  const std::string prose = prose_of(text);
  std::vector<Link> links;
  int line = 1;
  for (std::size_t i = 0; i < prose.size(); ++i) {
    if (prose[i] == '\n') ++line;
    if (prose[i] == '`') {
      // A code span closes with a run of as many backticks as opened it.
      const std::size_t run = prose.find_first_not_of('`', i) - i;
      const std::string ticks(run, '`');
      std::size_t close = prose.find(ticks, i + run);
      while (close != std::string::npos && close + run < prose.size() && prose[close + run] == '`') {
        close = prose.find(ticks, prose.find_first_not_of('`', close));
      }
      if (close == std::string::npos) continue;
      for (std::size_t j = i; j < close; ++j) line += prose[j] == '\n' ? 1 : 0;
      i = close + run - 1;
      continue;
    }
    if (prose.compare(i, 2, "](") != 0) continue;
    const std::size_t end = prose.find(')', i + 2);
    if (end == std::string::npos) continue;
    const std::size_t open = prose.rfind('[', i);
    const bool wraps = open == std::string::npos || prose.find('\n', open) < i;
    links.push_back(Link{line, prose.substr(i + 2, end - i - 2), wraps});
  }
  return links;
}

TEST(Readme, LinksLeadToFilesAndHeadings) {
  int checked = 0;
  for (const std::string& document : documents()) {
    const std::filesystem::path path = source_path(document);
    for (const Link& link : links_of(read_file(path))) {
      if (link.target.find("://") != std::string::npos || link.target.starts_with("mailto:")) continue;
      SCOPED_TRACE(document + " line " + std::to_string(link.line) + ": " + link.target);
      ++checked;
      // The manual page shows a link as its text only when the text stands on
      // one line.
      EXPECT_FALSE(link.text_wraps) << "a line break cuts the link's text";
      const std::size_t hash = link.target.find('#');
      const std::string file = link.target.substr(0, hash);
      const std::filesystem::path target =
          file.empty() ? path : (path.parent_path() / file).lexically_normal();
      if (!std::filesystem::exists(target)) {
        ADD_FAILURE() << "no file " << target;
        continue;
      }
      if (hash == std::string::npos) continue;
      if (target.extension() != ".md") {
        ADD_FAILURE() << "an anchor into " << target << ", which is no Markdown document";
        continue;
      }
      EXPECT_TRUE(anchors_of(read_file(target)).contains(link.target.substr(hash + 1)))
          << "no heading of " << target << " has that anchor";
    }
  }
  EXPECT_GT(checked, 0);
}

TEST(ReadmeLinks, AnchorsAreTheRenderersAndSkipCode) {
  const std::string text =
      "# Title\n\n## Evaluation service (`serve`)\n\n```sh\n# not a heading\n[no](link.md)\n```\n\n"
      "## Title\n\nSee [one](a.md#x) and `[not](b.md)`,\n``[nor](c.md)`` and [two](#title-1), [three\nwords](d.md).\n";
  EXPECT_EQ(anchors_of(text), (std::set<std::string>{"title", "evaluation-service-serve", "title-1"}));
  const std::vector<Link> links = links_of(text);
  ASSERT_EQ(links.size(), 3U);
  EXPECT_EQ(links[0].target, "a.md#x");
  EXPECT_EQ(links[0].line, 12);
  EXPECT_FALSE(links[0].text_wraps);
  EXPECT_EQ(links[1].target, "#title-1");
  EXPECT_EQ(links[1].line, 13);
  EXPECT_FALSE(links[1].text_wraps);
  EXPECT_EQ(links[2].target, "d.md");
  EXPECT_EQ(links[2].line, 14);
  EXPECT_TRUE(links[2].text_wraps);
}

}  // namespace
}  // namespace zz_e2e
