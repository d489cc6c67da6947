/*
 * Checks the file readers against a temporary directory that holds an eight-byte file, an empty
 * file, a directory and a named pipe. Each refusal is compared as its whole text, the path
 * followed by the reason, which fixes both the kind of refusal and its wording.
 */
#include "support/file_read.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/temp_dir.hpp"

using zz::support::FileKinds;
using zz::support::TextFileRead;
using zz::support::read_input_file;
using zz::support::read_input_text;
using zz::support::read_text_file;
using zz::support::read_whole_file;

namespace {

namespace fs = std::filesystem;
using zz::support::FileKinds;
using zz::support::read_text_file;
using zz::support::TextFileRead;

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file("eight")) << "12345678";
    std::ofstream(file("empty"));
    fs::create_directory(file("directory"));
    // A named pipe with no writer: the regular-only case below can only finish if the open does
    // not wait for a writer.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  }

  [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  zz_test::TempDir dir_;
};

TEST_F(FileRead, ReadsWholeFilesAndWordsEachRefusal) {
  struct Case {
    const char* name;
    TextFileRead how;
    const char* text;   // the content, or nullptr
    const char* error;  // what follows "{path}: ", when refused
  };
  const TextFileRead regular{.kinds = FileKinds::regular_only};
  // A limit of 8 accepts the eight-byte file, so the limit includes its end; a limit of 7 refuses
  // it both while reading (any kind) and from the file's size before reading (regular only).
  const Case cases[] = {
      {"eight", {}, "12345678", nullptr},
      {"eight", {.kinds = FileKinds::any, .max_bytes = 8}, "12345678", nullptr},
      {"eight", {.kinds = FileKinds::any, .max_bytes = 7}, nullptr, "larger than 7 bytes"},
      {"eight", {.kinds = FileKinds::regular_only, .max_bytes = 7}, nullptr, "larger than 7 bytes"},
      {"empty", regular, "", nullptr},
      {"missing", {}, nullptr, "No such file or directory"},
      {"missing", regular, nullptr, "No such file or directory"},
      {"directory", {}, nullptr, "Is a directory"},
      {"directory", regular, nullptr, "Is a directory"},
      {"fifo", regular, nullptr, "Not a regular file"},  // refused without waiting for a writer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.how.max_bytes));
    const auto read = read_text_file(file(c.name), c.how);
    if (c.text != nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(*read, c.text);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), file(c.name) + ": " + c.error);
    }
  }
  // read_input_file refuses a pipe as well, so it reads regular files only.
  EXPECT_EQ(zz::support::read_input_file(file("fifo")).error().text(), file("fifo") + ": Not a regular file");
  // read_whole_file returns the bare system error, with no path attached.
  EXPECT_EQ(zz::support::read_whole_file(file("missing")).error(), std::errc::no_such_file_or_directory);
}

TEST_F(FileRead, TextInputMustBeUtf8) {
  // A lone byte 0xE9 is invalid UTF-8; the same word encoded as C3 A9 is valid and comes back
  // unchanged.
  std::ofstream(file("latin1")) << "caf\xe9";
  std::ofstream(file("utf8")) << "caf\xc3\xa9";
  EXPECT_EQ(zz::support::read_input_text(file("latin1")).error().text(),
            file("latin1") + ": the file is not valid UTF-8 text");
  EXPECT_EQ(zz::support::read_input_text(file("utf8")).value(), "caf\xc3\xa9");
  // The regular-file refusal comes before any UTF-8 check.
  EXPECT_EQ(zz::support::read_input_text(file("fifo")).error().text(), file("fifo") + ": Not a regular file");
}

TEST_F(FileRead, SecretFilesDropOneLineBreakAndReadAsTheyAreTold) {
  std::ofstream(file("token")) << "s3cret\n\n";
  std::ofstream(file("large")) << std::string(zz::support::max_input_file_bytes + 1, 'x');
  // Only one trailing line break is dropped, so "s3cret\n\n" reads as "s3cret\n".
  EXPECT_EQ(zz::support::read_secret_file(file("token")).value(), "s3cret\n");
  EXPECT_EQ(zz::support::read_secret_file(file("token"), zz::support::any_secret_file).value(), "s3cret\n");
  // The default secret read refuses one byte over max_input_file_bytes, while any_secret_file
  // reads it whole.
  EXPECT_EQ(zz::support::read_secret_file(file("large")).error().text(),
            file("large") + ": larger than " + std::to_string(zz::support::max_input_file_bytes) + " bytes");
  EXPECT_EQ(zz::support::read_secret_file(file("large"), zz::support::any_secret_file)->size(),
            zz::support::max_input_file_bytes + 1);
  EXPECT_EQ(zz::support::read_secret_file(file("missing"), zz::support::any_secret_file).error().text(),
            file("missing") + ": No such file or directory");
}

}  // namespace
