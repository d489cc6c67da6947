// The README's marked walk-throughs, pasted into one shell on a terminal in
// an empty directory, print what the README shows once identifiers, hex
// strings and instants are numbered placeholders.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// The fence that marks a shell session the test runs.
const std::string kMarkedFence = "```sh readme-test";

// One marked block: where it starts and its lines.
struct Walkthrough {
  int line = 0;
  std::vector<std::string> lines;
};

std::vector<Walkthrough> marked_blocks(const std::string& readme) {
  std::vector<Walkthrough> blocks;
  std::istringstream in(readme);
  std::string line;
  int number = 0;
  Walkthrough* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr) {
      if (line == kMarkedFence) {
        blocks.push_back(Walkthrough{number + 1, {}});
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
  const std::vector<Walkthrough> blocks = marked_blocks(read_file(ZZ_README));
  ASSERT_FALSE(blocks.empty());
  const std::string bin_dir = std::filesystem::path(ZZ_BINARY).parent_path().string();
  for (const Walkthrough& block : blocks) {
    SCOPED_TRACE("README.md line " + std::to_string(block.line));
    TempDir dir;
    write_file(dir.file("walkthrough.sh"), replay_script(block));
    std::string shown;
    for (const std::string& line : block.lines) shown += line + "\n";
    const TerminalRun run = run_on_terminal({"/bin/bash", "walkthrough.sh"}, dir.path(),
                                            {{"PATH", bin_dir + ":/usr/bin:/bin"}, {"HOME", dir.path()}});
    EXPECT_EQ(with_placeholders(run.output), with_placeholders(shown)) << run.output;
  }
}

}  // namespace
}  // namespace zz_e2e
