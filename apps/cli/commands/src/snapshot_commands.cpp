/*
 * Declares `snapshot publish` and `snapshot verify`. publish reads the sealed signing key before
 * the state is locked. Inside the run it builds the signed snapshot from the loaded state, then
 * leaves writing the file and printing the result to a closure on ctx.after_save. verify needs no
 * state: it reads the file with a size cap, checks it against the given public keys at the run's
 * time, and reports counts and chain position from the payload.
 */
#include "commands/snapshot_commands.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options/arg_parsers.hpp"
#include "command_files.hpp"
#include "options/duration.hpp"
#include "support/file_read.hpp"
#include "support/path_resolve.hpp"
#include "snapshot/signed_snapshot.hpp"
#include "replica/snapshot_feed.hpp"

namespace zz::commands {

using options::OptionSet;
using options::PrepareContext;
using options::duration_parser;
using options::free_text;
using options::parse_public_key;
using replica::max_snapshot_bytes;
using snapshot::SnapshotPayload;
using snapshot::publish_snapshot;
using snapshot::verify_snapshot;
using store::StateUse;
using support::CliError;
using support::FileKinds;
using support::JsonResult;
using support::TextFileRead;
using support::as_cli;
using support::emit;
using support::read_text_file;
using support::resolve_links;
using support::shown;
namespace {

using zz::crypto::VerifyingKey;

// Renders an absent chain head as "none" in the text output.
std::string head_or_none(const std::optional<zz::contracts::ContentHash>& head) {
  return head ? head->to_string() : "none";
}

// Returns the handler that runs with the state loaded; the file itself is written only by the
// after_save closure this handler queues.
CommandHandler declare_publish(OptionSet& options) {
  auto out = options.required({"--out", "Where to write the signed snapshot (replaced as a whole, mode 0600)", "FILE"},
                              free_text());
  auto signing_key = options.required(
      {"--signing-key", "A sealed signing key from `policy keygen`; best one of its own, not the ruleset-signing key",
       "FILE"},
      free_text());
  // The duration defaults to 300s; a value of 5m parses to 300 seconds as well.
  auto valid_for = options.defaulted(
      {"--valid-for", "How long replicas may serve the snapshot: a number with s, m or h (90s, 5m, 1h)", "DURATION"},
      "300s", duration_parser("--valid-for"));
  // The key file is read before the state is locked, as `policy sign` does.
  auto key_text = std::make_shared<std::optional<std::expected<std::string, CliError>>>();
  // Runs before the state is locked; it stores the read's result, success or failure, for the
  // handler to use.
  options.before_state([=](const PrepareContext&) -> std::expected<void, CliError> {
    const std::string key_path = ZZ_TRY(signing_key.parse());
    *key_text = read_text(key_path);
    return {};
  });
  // Options are parsed again here; the key path is needed both for the collision check and to open
  // the key.
  return [=](RunContext& ctx) -> CommandResult {
    const std::string out_path = ZZ_TRY(out.parse());
    const std::string key_path = ZZ_TRY(signing_key.parse());
    const std::chrono::seconds validity = ZZ_TRY(valid_for.parse());
    // Publishing cannot proceed without a passphrase; its absence is an error before any file is
    // checked.
    const std::string_view passphrase = ZZ_TRY(require_passphrase(ctx));
    // Refuses an --out that names the same file as --signing-key, so the key file is never
    // overwritten by the snapshot.
    ZZ_TRY(refuse_collisions(ctx, "--out", out_path, {{"--signing-key", key_path}}));
    // The target is the path with its links resolved; a target that is not a regular file is
    // refused before anything is built.
    const std::string target = resolve_links(out_path);
    ZZ_TRY(refuse_non_regular(out_path, target));

    const auto key = ZZ_TRY(open_sealed_key_file(key_path, key_text->value(), passphrase, ctx.now));
    // The validity is passed in whole seconds, so the 300s default becomes 300.
    auto published = publish_snapshot(ctx.state, key, ctx.now, static_cast<std::uint64_t>(validity.count()));
    // Publishing errors arrive as plain text and are wrapped as a CliError message.
    if (!published) return std::unexpected(CliError::message(published.error()));
    // The closure captures copies of everything it needs, including the output mode, so it does
    // not depend on ctx when it runs.
    ctx.after_save.push_back([out_path, target, published = std::move(*published), mode = ctx.mode]() -> CommandResult {
      // Owner-only from the moment the file exists: it holds the subjects of
      // allow and deny lists and the details of consents.
      ZZ_TRY(write_file(out_path, target, published.text, 0600));
      JsonResult value;
      value.field("bytes", static_cast<std::uint64_t>(published.text.size()))
          .nullable("chain_head", published.chain_head)
          .field("expires_at", published.expires_at)
          .field("sequence", published.chain_sequence);
      return emit(mode,
                  "snapshot of chain sequence " + std::to_string(published.chain_sequence) + " written to " +
                      shown(out_path) + " (0600), valid until " + published.expires_at.to_rfc3339(),
                  value);
    });
    // Success with no output here: the result line is printed only by the after_save closure.
    return {};
  };
}

// Stateless: it reads only the file and keys it is given, never the stored state.
StatelessHandler declare_verify(OptionSet& options) {
  auto in = options.required({"--in", "The signed snapshot file", "FILE"}, free_text());
  auto keys = options.repeatable(
      {"--public-key",
       "A public key the snapshot may be signed with (64 hex digits, as `policy keygen` prints it); repeat to accept "
       "several",
       "HEX"},
      [](std::span<const std::string> texts) -> std::expected<std::vector<VerifyingKey>, CliError> {
        // An empty list is rejected inside the parser, which makes --public-key required even
        // though it is declared as repeatable.
        if (texts.empty()) return std::unexpected(CliError::message("--public-key is required"));
        std::vector<VerifyingKey> parsed;
        for (const std::string& text : texts) parsed.push_back(ZZ_TRY(parse_public_key(text)));
        return parsed;
      });
  return [=](StatelessRunContext& ctx) -> CommandResult {
    const std::string path = ZZ_TRY(in.parse());
    const std::vector<VerifyingKey> accepted = ZZ_TRY(keys.parse());
    // The expiry is judged against ctx.now when the run fixes one, and otherwise against the
    // clock.
    const auto now = ctx.now.value_or(zz::contracts::Timestamp::now());
    // Only a regular file is read, and a read is refused past max_snapshot_bytes, the same cap the
    // replica feed uses.
    const std::string text = ZZ_TRY(
        as_cli(read_text_file(path, TextFileRead{.kinds = FileKinds::regular_only, .max_bytes = max_snapshot_bytes})));
    // Verification errors keep their text behind "snapshot {path}: ".
    const auto verified = ZZ_TRY(as_cli(verify_snapshot(text, accepted, now), "snapshot " + shown(path) + ": "));
    const SnapshotPayload& payload = verified.payload;
    JsonResult value;
    // Lists are reported as counts only, never their contents.
    value.nullable("chain_head", payload.chain_head)
        .field("consents", static_cast<std::uint64_t>(payload.consents.size()))
        .field("experiments", static_cast<std::uint64_t>(payload.experiments.size()))
        .field("expires_at", payload.expires_at)
        .field("flags", static_cast<std::uint64_t>(payload.flags.size()))
        .field("published_at", payload.published_at)
        .field("sequence", payload.chain_sequence)
        .field("signer", verified.signer.to_hex());
    // The text form spans four lines: the signer, then the chain position, then the times, then
    // the counts.
    return emit(ctx.mode,
                "snapshot " + shown(path) + " verified: signed by " + verified.signer.to_hex() +
                    "\nchain sequence " + std::to_string(payload.chain_sequence) + ", head " +
                    head_or_none(payload.chain_head) + "\npublished at " + payload.published_at.to_rfc3339() +
                    ", valid until " + payload.expires_at.to_rfc3339() + "\n" +
                    std::to_string(payload.experiments.size()) + " experiment(s), " +
                    std::to_string(payload.flags.size()) + " flag(s), " + std::to_string(payload.consents.size()) +
                    " consent(s)",
                value);
  };
}

constexpr std::string_view publish_examples[] = {
    "VELLARI_POLICY_PASSPHRASE=\"$PASSPHRASE\" zozidaruva snapshot publish --out snapshot.json --signing-key "
    "snapshot.key --valid-for 5m"};
constexpr std::string_view verify_examples[] = {
    "zozidaruva snapshot verify --in snapshot.json --public-key \"$SNAPSHOT_PUBLIC_KEY\""};

// publish reads an existing state; verify uses none, so it runs even where no state exists.
constexpr CommandRow rows[] = {
    {"publish",
     "Write a signed snapshot of what evaluation needs (experiments, flags, consents, chain position) for evaluation "
     "replicas; never the seed or the evaluation log. Requires `--passphrase`/`VELLARI_POLICY_PASSPHRASE`",
     declare_publish, nullptr, StateUse::ReadExisting, publish_examples},
    {"verify", "Check a signed snapshot as a replica does and show what it holds; needs no state and creates none",
     nullptr, declare_verify, StateUse::None, verify_examples},
};

}  // namespace

// The command group that holds the two rows above under "snapshot".
const CommandGroup snapshot_commands{
    "snapshot", "Publish and check signed snapshots of the state for evaluation servers elsewhere (`serve --snapshot`)",
    rows};

}  // namespace zz::commands
