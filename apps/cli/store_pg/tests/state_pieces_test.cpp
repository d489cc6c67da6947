#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store_pg/binary_values.hpp"
#include "store_pg/state_pieces.hpp"

namespace zz::store_pg {
namespace {

// A pretty-printed text of records that repeat the same lines around random
// values, the shape of a state.
std::string records(int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text = "{\n  \"records\": [\n";
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-%08x-%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    text += "    {\n      \"id\": \"" + std::string(id) + "\",\n      \"tenant_id\": \"6b0d5c8a-9f3e-4a17\",\n";
    text += "      \"name\": \"record " + std::to_string(i) + "\",\n      \"description\": \"d\",\n";
    text += "      \"risk_level\": \"standard\",\n      \"status\": \"draft\",\n";
    text += "      \"created_at\": \"2026-01-01T00:00:00Z\",\n      \"updated_at\": \"2026-01-01T00:00:00Z\"\n    },\n";
  }
  text += "    {}\n  ]\n}";
  return text;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  return text;
}

bool valid_utf8_boundary(std::string_view piece) {
  return piece.empty() || (static_cast<unsigned char>(piece.front()) & 0xC0) != 0x80;
}

TEST(StatePieces, PiecesMakeUpTheTextWithinTheirBounds) {
  struct Case {
    std::string name;
    std::string text;
  };
  std::string long_line(30000, 'a');
  std::string long_multibyte;
  while (long_multibyte.size() < 30000) long_multibyte += "\xE2\x82\xAC";  // three-byte characters, no line break
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one short line", "{}"},
      {"records", records(2000, 1)},
      {"a line longer than a piece", "{\n" + long_line + "\n}"},
      {"multibyte characters on one long line", long_multibyte},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> pieces = split_into_pieces(c.text);
    EXPECT_EQ(joined(pieces), c.text);
    EXPECT_EQ(pieces.empty(), c.text.empty());
    for (const std::string_view piece : pieces) {
      EXPECT_FALSE(piece.empty());
      EXPECT_LE(piece.size(), max_piece_bytes);
      EXPECT_TRUE(valid_utf8_boundary(piece));
    }
  }
}

TEST(StatePieces, AnEditChangesOnlyThePiecesAroundIt) {
  const std::string before = records(3000, 7);
  const std::vector<std::string_view> old_pieces = split_into_pieces(before);
  const std::set<std::string_view> old_set(old_pieces.begin(), old_pieces.end());
  ASSERT_GT(old_pieces.size(), 40U);
  const std::string inserted = "    {\n      \"id\": \"inserted\",\n      \"status\": \"draft\",\n    },\n";
  struct Case {
    std::string name;
    std::string after;
  };
  const std::size_t middle = before.find("    {\n", before.size() / 2);
  const std::vector<Case> cases = {
      {"a record inserted in the middle", std::string(before).insert(middle, inserted)},
      {"a record inserted near the start", std::string(before).insert(before.find("    {\n"), inserted)},
      {"a value changed in the middle", std::string(before).replace(before.find("draft", middle), 5, "ready")},
      {"a record appended", std::string(before).insert(before.rfind("    {}"), inserted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> pieces = split_into_pieces(c.after);
    const auto fresh = std::count_if(pieces.begin(), pieces.end(),
                                     [&](std::string_view piece) { return !old_set.contains(piece); });
    EXPECT_GE(fresh, 1);
    EXPECT_LE(fresh, 3);
  }
}

TEST(StatePieces, CuttingAgainstStoredPiecesGivesTheFreshCutsAndTheirIds) {
  const std::string before = records(1500, 3);
  const std::vector<std::string_view> old_pieces = split_into_pieces(before);
  std::vector<PieceId> old_ids;
  for (const std::string_view piece : old_pieces) old_ids.push_back(piece_id(piece));
  const StoredText stored{old_pieces, old_ids};

  const std::string record = "    {\n      \"id\": \"x\"\n    },\n";
  std::string long_line(20000, 'z');
  struct Case {
    std::string name;
    std::string after;
  };
  std::vector<Case> cases = {
      {"unchanged", before},
      {"nothing stored before", before},
      {"a record near the start", std::string(before).insert(before.find("    {\n"), record)},
      {"a record in the middle", std::string(before).insert(before.find("    {\n", before.size() / 2), record)},
      {"a record at the end", std::string(before).insert(before.rfind("    {}"), record)},
      {"the last bytes changed", before.substr(0, before.size() - 1) + "]"},
      {"the first line changed", "[" + before.substr(1)},
      {"cut short", before.substr(0, before.size() / 3)},
      {"doubled", before + "\n" + before},
      {"a long line in the middle", std::string(before).insert(before.size() / 2, long_line)},
      {"three edits", std::string(before)
                          .insert(before.size() * 3 / 4, record)
                          .replace(before.size() / 2, 40, "")
                          .insert(before.size() / 5, record)},
      {"empty", ""},
  };
  // Random edits: a byte changed, a span removed or a record inserted.
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i) {
    std::string after = before;
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const std::size_t at = random() % after.size();
      switch (random() % 3) {
        case 0: after[at] = static_cast<char>('a' + random() % 26); break;
        case 1: after.erase(at, random() % 9000); break;
        default: after.insert(at, record); break;
      }
    }
    cases.push_back({"random edits " + std::to_string(i), after});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredText against = c.name == "nothing stored before" ? StoredText{} : stored;
    const CutText cut = cut_into_pieces(c.after, against);
    EXPECT_EQ(cut.pieces, split_into_pieces(c.after));
    ASSERT_EQ(cut.ids.size(), cut.pieces.size());
    for (std::size_t i = 0; i < cut.pieces.size(); ++i) {
      EXPECT_EQ(cut.ids[i], piece_id(cut.pieces[i])) << i;
    }
  }
}

TEST(StatePieces, JoiningNeedsEveryListedPiece) {
  const std::string text = records(300, 5);
  const std::vector<std::string_view> pieces = split_into_pieces(text);
  PieceTexts held;
  std::vector<PieceId> ids;
  for (const std::string_view piece : pieces) {
    ids.push_back(piece_id(piece));
    held.emplace(ids.back(), piece);
  }
  const auto whole = join_pieces(ids, held);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->text, text);
  EXPECT_EQ(whole->pieces, pieces);

  held.erase(ids[ids.size() / 2]);
  const auto missing = join_pieces(ids, held);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(),
            "state database: zozidaruva_state lists a piece that zozidaruva_state_piece does not hold");
}

TEST(BinaryValues, PieceListsRoundTripAndMalformedOnesAreRefused) {
  std::vector<PieceId> ids(3);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i].fill(static_cast<std::uint8_t>(i + 1));
  const std::string list = write_piece_list(ids);
  EXPECT_EQ(read_piece_list(list), ids);
  // An empty array has no dimensions.
  EXPECT_EQ(read_piece_list(std::string("\0\0\0\0\0\0\0\0\0\0\0\x11", 12)), std::vector<PieceId>());

  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string wrong_type = list;
  wrong_type[11] = 0x19;  // text[]
  std::string with_nulls = list;
  with_nulls[7] = 1;
  std::string two_dimensions = list;
  two_dimensions[3] = 2;
  std::string short_element = list;
  short_element[23] = 31;
  const std::vector<Case> cases = {
      {"empty", ""},
      {"truncated", list.substr(0, list.size() - 1)},
      {"trailing bytes", list + "x"},
      {"another element type", wrong_type},
      {"nulls flagged", with_nulls},
      {"two dimensions", two_dimensions},
      {"an element of 31 bytes", short_element},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_piece_list(c.bytes).has_value());
  }
}

TEST(BinaryValues, BigintsAreEightBytesBigEndian) {
  EXPECT_EQ(read_bigint(std::string("\0\0\0\0\0\0\x01\x02", 8)), 258);
  EXPECT_EQ(read_bigint(std::string(8, '\xFF')), -1);
  EXPECT_FALSE(read_bigint("1234").has_value());
}

}  // namespace
}  // namespace zz::store_pg
