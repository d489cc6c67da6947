// zz_generate_state <path> [megabytes] [flags|audit]: writes a large, realistic
// state file (default 25 MB, fractions allowed; default mix "flags") for manual
// runs of the real binary. The "flags" mix holds experiments, flags with rules,
// consents and a full evaluation log; the "audit" mix is mostly audit log and
// has no evaluations.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "store/state_file.hpp"
#include "state_generator.hpp"

namespace {

int usage() {
  std::fputs("usage: zz_generate_state <path> [megabytes] [flags|audit]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return usage();
  const std::string path = argv[1];
  double megabytes = static_cast<double>(zz::bench::default_state_bytes) /
                     static_cast<double>(zz::bench::bytes_per_megabyte);
  if (argc >= 3) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), megabytes);
    if (error != std::errc{} || end != text.data() + text.size() || !(megabytes > 0.0) || megabytes > 4096.0) {
      std::fputs("error: megabytes must be a number greater than 0 and at most 4096\n", stderr);
      return 2;
    }
  }
  auto mix = zz::bench::StateMix::Flags;
  if (argc == 4) {
    const std::string_view text = argv[3];
    if (text == "audit") {
      mix = zz::bench::StateMix::Audit;
    } else if (text != "flags") {
      return usage();
    }
  }
  const auto target = static_cast<std::size_t>(megabytes * static_cast<double>(zz::bench::bytes_per_megabyte));
  const std::size_t evaluations =
      mix == zz::bench::StateMix::Audit ? 0 : zz::labs::max_recorded_evaluations;

  auto generated = zz::bench::generate_state(target, 1, evaluations, mix);
  if (!generated) {
    std::fprintf(stderr, "error: %s\n", generated.error().text().c_str());
    return 1;
  }
  auto saved = zz::store::save_state(generated->state, path);
  if (!saved) {
    std::fprintf(stderr, "error: %s\n", saved.error().text().c_str());
    return 1;
  }
  std::printf("wrote %zu bytes to %s: %zu experiments, %zu flags, %zu consents, %zu evaluations, %zu audit events\n",
              generated->rendered_bytes, path.c_str(), generated->experiments, generated->flags, generated->consents,
              generated->evaluations, generated->audit_events);
  return 0;
}
