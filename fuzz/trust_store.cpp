// The trust store file: a store that loads is rendered, saved, loaded again
// and rendered to the same text with the same entries; adding its entries to
// a fresh store gives a store that also loads back. The store is only read
// from a file, so the input is written to a scratch file first.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support/fuzz_support.hpp"
#include "trust/trust_store.hpp"

using zz::trust::TrustStore;

namespace {

using zz::trust::TrustStore;

// A private directory for the scratch files, removed with them at exit.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zz-fuzz-trust-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) zz_fuzz::fail("trust store: cannot make a scratch directory");
    return pattern;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

TrustStore load_or_fail(const std::string& path, std::string_view what, std::string_view text) {
  auto store = TrustStore::load(path);
  if (!store) zz_fuzz::fail(std::string(what) + ": " + store.error().text(), text);
  return std::move(*store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input_path = scratch_dir() + "/input.json";
  {
    std::ofstream out(input_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto first = TrustStore::load(input_path);
  if (!first) return 0;
  const std::string saved_path = scratch_dir() + "/saved.json";
  const std::string text = first->render();
  auto saved = first->save(saved_path);
  if (!saved) zz_fuzz::fail("trust store: cannot save: " + saved.error().text());
  const TrustStore second = load_or_fail(saved_path, "trust store: the saved store does not load", text);
  zz_fuzz::require(second.entries() == first->entries(), "trust store: entries change when saved and loaded");
  zz_fuzz::require_same("trust store: rendering the loaded store", text, second.render());
  auto keys = first->verifying_keys();
  TrustStore rebuilt;
  std::size_t added = 0;
  for (const std::string& entry : first->entries())
    if (rebuilt.add(entry)) ++added;
  if (keys) zz_fuzz::require(added == first->entries().size(), "trust store: a key that parses cannot be added");
  auto rebuilt_saved = rebuilt.save(saved_path);
  if (!rebuilt_saved) zz_fuzz::fail("trust store: cannot save: " + rebuilt_saved.error().text());
  const TrustStore reloaded = load_or_fail(saved_path, "trust store: the rebuilt store does not load", rebuilt.render());
  zz_fuzz::require(reloaded.entries() == rebuilt.entries(), "trust store: rebuilt entries change when loaded");
  zz_fuzz::require(reloaded.verifying_keys().has_value(), "trust store: an added key does not parse when loaded");
  return 0;
}
