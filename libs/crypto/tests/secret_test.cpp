#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "crypto/secret.hpp"

namespace {

// Every byte of a string's buffer, past its end up to its capacity included.
bool buffer_is_zero(const char* buffer, std::size_t capacity) {
  for (std::size_t i = 0; i < capacity; ++i) {
    if (buffer[i] != '\0') return false;
  }
  return true;
}

TEST(SecretTextTest, LeavesNoCharacterInTheStringItTookOver) {
  // A short text lives inside the string object and is copied by a move; a
  // long one is on the heap and handed over.
  for (const std::string& text : {std::string("hunter2"), std::string(100, 's')}) {
    SCOPED_TRACE(text.size());
    std::string source = text;
    const char* buffer = source.data();
    const std::size_t capacity = source.capacity();
    const zz::crypto::SecretText secret(std::move(source));
    EXPECT_EQ(secret.view(), text);
    EXPECT_TRUE(source.empty());
    if (source.data() == buffer) {
      EXPECT_TRUE(buffer_is_zero(buffer, capacity));
    }
  }
}

TEST(SecretTextTest, AMoveLeavesTheSourceEmpty) {
  for (const std::string& text : {std::string("hunter2"), std::string(100, 's')}) {
    SCOPED_TRACE(text.size());
    zz::crypto::SecretText first{std::string(text)};
    zz::crypto::SecretText second(std::move(first));
    EXPECT_EQ(second.view(), text);
    EXPECT_TRUE(first.view().empty());
    zz::crypto::SecretText third{std::string("other")};
    third = std::move(second);
    EXPECT_EQ(third.view(), text);
    EXPECT_TRUE(second.view().empty());
  }
}

TEST(WipeTextTest, ZeroesTheWholeBufferAndKeepsIt) {
  // Text that once was longer left characters past its current end.
  std::string text(40, 'k');
  text.resize(3);
  const char* buffer = text.data();
  const std::size_t capacity = text.capacity();
  zz::crypto::wipe(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), buffer);
  EXPECT_TRUE(buffer_is_zero(buffer, capacity));
}

TEST(WipedOnExitTest, WipesTheStringOnEveryWayOut) {
  std::string text;
  const auto fill_then_leave = [&text](bool early) {
    const zz::crypto::WipedOnExit wiped{text};
    text.assign(40, 's');
    if (early) return;
    text.resize(5);
  };
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "early return" : "end of scope");
    fill_then_leave(early);
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(buffer_is_zero(text.data(), text.capacity()));
  }
}

}  // namespace
