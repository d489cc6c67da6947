// The whole state file: what the reader accepts is rendered, read again and
// rendered to the same bytes, so no run writes a state the next run refuses.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "store/state_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = zz::store::read_state_text(zz_fuzz::text_of(data, size));
  if (!first) return 0;
  const std::string first_text = zz::store::render_state(*first);
  auto second = zz::store::read_state_text(first_text);
  if (!second) zz_fuzz::fail("state: the rendered state is refused: " + second.error().text(), first_text);
  zz_fuzz::require_same("state: rendering the re-read state", first_text, zz::store::render_state(*second));
  return 0;
}
