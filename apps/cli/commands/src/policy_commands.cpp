/*
 * Defines the `policy` command group: making a passphrase-sealed Ed25519 signing key, adding
 * public keys to a trust store, listing that store, and signing a ruleset. Handlers check options
 * and inputs first and queue every file write on ctx.after_save, so nothing is written unless the
 * run reaches the state's save. `policy sign` reads its inputs in a before_state hook into a
 * shared SignInputs, and the handler consumes them, so the hook must have run first.
 */
#include "commands/policy_commands.hpp"

#include "command_files.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "options/arg_parsers.hpp"
#include "options/common_options.hpp"
#include "contracts/json.hpp"
#include "contracts/utf8.hpp"
#include "crypto/keys.hpp"
#include "crypto/secret.hpp"
#include "support/file_read.hpp"
#include "support/file_replace.hpp"
#include "support/path_resolve.hpp"
#include "policy/ruleset.hpp"
#include "policy/signed_ruleset.hpp"
#include "trust/sealed_key.hpp"
#include "trust/trust_store.hpp"

namespace zz::commands {

using options::OptionSet;
using options::PrepareContext;
using options::file_option;
using options::free_text;
using support::CliError;
using support::JsonResult;
using support::as_cli;
using support::emit;
using support::mode_to_keep;
using support::resolve_links;
using support::shown;
using trust::TrustStore;
using trust::TrustStoreLock;
using trust::make_sealed_signing_key;
using trust::sealed_signing_key_text;
namespace {

namespace json = zz::contracts::json;
using zz::crypto::SigningKey;
using zz::policy::PolicyRuleset;
using zz::policy::SignedPolicyRuleset;

// JSON syntax errors and structure errors share the "ruleset parse: " prefix.
[[nodiscard]] std::expected<PolicyRuleset, CliError> read_ruleset(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::unexpected(CliError::message("ruleset parse: " + document.error().message));
  auto ruleset = json::read<PolicyRuleset>(*document);
  if (!ruleset) return std::unexpected(CliError::message("ruleset parse: " + ruleset.error().message));
  return std::move(*ruleset);
}

// A signed ruleset and the public key of its signer (64 hex digits).
struct SignedBy {
  SignedPolicyRuleset ruleset;
  // Shown in the sign command's output so the signer can be matched against a trust store entry.
  std::string signer_hex;
};

// Opens the sealed key read from `key_path` (`key_text`, or why it could not
// be read) and signs `ruleset` with it. The opened key lives only inside this
// call and is wiped when it returns.
[[nodiscard]] std::expected<SignedBy, CliError> sign_with_sealed_key(PolicyRuleset ruleset, const std::string& key_path,
                                                                     const std::expected<std::string, CliError>& key_text,
                                                                     std::string_view passphrase,
                                                                     const RunContext& ctx) {
  // If the key file could not be read, that failure surfaces here, only after the passphrase has
  // been obtained.
  const auto key = ZZ_TRY(open_sealed_key_file(key_path, key_text, passphrase, ctx.now));
  auto signed_ruleset = ZZ_TRY(as_cli(zz::policy::sign_ruleset(std::move(ruleset), key, ctx.now)));
  return SignedBy{std::move(signed_ruleset), key.verifying_key().to_hex()};
}

// The ruleset document at `path`, read, parsed and structurally valid.
[[nodiscard]] std::expected<PolicyRuleset, CliError> read_valid_ruleset(const std::string& path) {
  const std::string document = ZZ_TRY(read_text(path));
  PolicyRuleset ruleset = ZZ_TRY(read_ruleset(document));
  // Validation runs before the key is read, so an invalid ruleset never leads to the signing key
  // being opened.
  ZZ_TRY(as_cli(ruleset.validate(), "ruleset is structurally invalid, refusing to sign: "));
  return ruleset;
}

// What `policy sign` reads before the state is locked. Failures are kept for
// the handler, which reports them in its own order (after the passphrase).
struct SignInputs {
  // Stays empty until the before_state hook runs, and holds either the valid ruleset or the reason
  // it was refused.
  std::optional<std::expected<PolicyRuleset, CliError>> ruleset;
  // Read only for a valid ruleset: an invalid one is refused without the
  // signing key ever being opened.
  std::optional<std::expected<std::string, CliError>> key_text;
};

CommandHandler declare_keygen(OptionSet& options) {
  auto out = options.required(file_option("--out", "Where to write the sealed key (created with mode 0600)"),
                              free_text());
  return [=](RunContext& ctx) -> CommandResult {
    // The passphrase is required before any path checks, and all checks run before a key is
    // generated, so a failure wastes no key.
    const std::string out_path = ZZ_TRY(out.parse());
    const std::string_view passphrase = ZZ_TRY(require_passphrase(ctx));
    ZZ_TRY(refuse_collisions(ctx, "--out", out_path));
    // The resolved target is what gets checked and written, so a symlink cannot turn the write
    // toward some other kind of file.
    const std::string target = resolve_links(out_path);
    ZZ_TRY(refuse_non_regular(out_path, target));

    const SigningKey key = SigningKey::generate();
    const auto sealed = ZZ_TRY(as_cli(make_sealed_signing_key(key, passphrase, ctx.now)));
    const std::string public_key = key.verifying_key().to_hex();
    const std::string fingerprint = key.verifying_key().fingerprint();
    // Only the sealed text, the public key and the fingerprint are captured, never the unsealed
    // key; the write waits until after the state is saved.
    ctx.after_save.push_back([out_path, target, text = sealed_signing_key_text(sealed), public_key, fingerprint,
                              mode = ctx.mode]() -> CommandResult {
      // Owner-only from the moment the file exists, not narrowed afterwards.
      ZZ_TRY(write_file(out_path, target, text, 0600));
      JsonResult value;
      value.field("fingerprint", fingerprint)
          .field("public_key", public_key);
      // The text output includes the exact trust-key command to run next, with the public key
      // filled in.
      return emit(mode,
                  "sealed ruleset-signing key written to " + shown(out_path) +
                      " (0600)\npublic key (trust it with `policy trust-key --add " + public_key +
                      "`)\nfingerprint: " + fingerprint,
                  value);
    });
    return {};
  };
}

CommandHandler declare_trust_key(OptionSet& options) {
  auto store_path = options.required(file_option("--trust-store", "The trust store to add the key to (created if absent)"),
                                     free_text());
  auto add = options.required(
      {"--add", "64-char hex Ed25519 public key to trust (printed by `policy keygen`)", "HEX"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string path = ZZ_TRY(store_path.parse());
    const std::string key_text = ZZ_TRY(add.parse());
    ZZ_TRY(refuse_collisions(ctx, "--trust-store", path));
    // Held from the read to the write, which comes after the state's save.
    auto lock = ZZ_TRY(as_cli(TrustStoreLock::acquire(path)));
    auto store = ZZ_TRY(as_cli(TrustStore::load(path)));
    // A malformed key is rejected here, before anything is queued, so a failed add leaves the
    // store file untouched.
    ZZ_TRY(as_cli(store.add(key_text)));

    // The lock moves into the callback, so it stays held until the callback holding it is
    // destroyed, after the store has been saved.
    ctx.after_save.push_back([path, store = std::move(store),
                              held = std::make_shared<TrustStoreLock>(std::move(lock)),
                              mode = ctx.mode]() -> CommandResult {
      ZZ_TRY(as_cli(store.save(path)));
      // The count is taken after the save and includes the key just added.
      const std::size_t count = store.entries().size();
      JsonResult value;
      value.field("trusted_keys", static_cast<std::uint64_t>(count));
      return emit(mode, shown(path) + " now trusts " + std::to_string(count) + " key(s) for ruleset signing", value);
    });
    return {};
  };
}

CommandHandler declare_list_trust(OptionSet& options) {
  auto store_path = options.required(file_option("--trust-store", "The trust store to list"), free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string path = ZZ_TRY(store_path.parse());
    // Listing only reads the store, so no lock is taken.
    const TrustStore store = ZZ_TRY(as_cli(TrustStore::load(path)));

    const auto& entries = store.entries();
    std::string text;
    if (entries.empty()) {
      // An empty store is called out plainly, because with no trusted keys every signed ruleset is
      // refused.
      text = shown(path) + " trusts no keys \u2014 every signed ruleset will be refused";
    } else {
      text = shown(path) + " trusts " + std::to_string(entries.size()) + " key(s):\n";
      // Entries are checked only when used as keys, so a hand-edited store may
      // hold anything: control characters are shown escaped.
      for (const std::string& entry : entries) text += "  " + shown(entry) + "\n";
    }
    JsonResult value;
    value.field("trusted_keys", entries);
    return emit(ctx.mode, text, value);
  };
}

CommandHandler declare_sign(OptionSet& options) {
  auto input = options.required(file_option("--in", "The unsigned PolicyRuleset JSON document"), free_text());
  auto signing_key = options.required(file_option("--signing-key", "A sealed signing key from `policy keygen`"),
                                      free_text());
  auto out = options.required(file_option("--out", "Where to write the signed ruleset"), free_text());
  // The hook and the handler each copy this pointer, which is how the hook's reads reach the
  // handler.
  auto inputs = std::make_shared<SignInputs>();
  options.before_state([=](const PrepareContext&) -> std::expected<void, CliError> {
    const std::string in_path = ZZ_TRY(input.parse());
    const std::string key_path = ZZ_TRY(signing_key.parse());
    // Failures are stored rather than returned, so the hook always succeeds and the handler
    // decides when to report them.
    inputs->ruleset = read_valid_ruleset(in_path);
    // The key file is read only after the ruleset has passed validation.
    if (*inputs->ruleset) inputs->key_text = read_text(key_path);
    return {};
  });
  return [=](RunContext& ctx) -> CommandResult {
    const std::string in_path = ZZ_TRY(input.parse());
    const std::string key_path = ZZ_TRY(signing_key.parse());
    const std::string out_path = ZZ_TRY(out.parse());
    const std::string_view passphrase = ZZ_TRY(require_passphrase(ctx));
    // The output may not be the state file, the input ruleset or the key file, so signing cannot
    // overwrite its own inputs.
    ZZ_TRY(refuse_collisions(ctx, "--out", out_path, {{"--in", in_path}, {"--signing-key", key_path}}));
    const std::string target = resolve_links(out_path);
    ZZ_TRY(refuse_non_regular(out_path, target));

    // Moves the ruleset out, so the handler can use it only once per run. An error stored by the
    // hook is reported here, after the passphrase and path checks.
    PolicyRuleset ruleset = ZZ_TRY(std::move(inputs->ruleset).value());
    const SignedBy signed_by =
        ZZ_TRY(sign_with_sealed_key(std::move(ruleset), key_path, inputs->key_text.value(), passphrase, ctx));
    // The document only supplies an allocator. The tree is written out to text inside the capture,
    // so the document does not need to outlive the callback.
    json::Document scratch;
    ctx.after_save.push_back([out_path, target,
                              text = json::write_pretty(json::write(signed_by.ruleset, scratch.GetAllocator())),
                              signer_hex = signed_by.signer_hex, mode = ctx.mode]() -> CommandResult {
      // Unlike keygen's fixed 0600, the mode here comes from mode_to_keep on the target.
      ZZ_TRY(write_file(out_path, target, text, mode_to_keep(target)));
      JsonResult value;
      value.field("out", out_path).field("signed", true);
      return emit(mode, "signed ruleset written to " + shown(out_path) + " (signer: " + signer_hex + ")", value);
    });
    return {};
  };
}

constexpr std::string_view keygen_examples[] = {
    "VELLARI_POLICY_PASSPHRASE=\"$PASSPHRASE\" zozidaruva policy keygen --out signer.key"};
constexpr std::string_view trust_key_examples[] = {
    "zozidaruva policy trust-key --trust-store trust.json --add \"$PUBLIC_KEY\""};
constexpr std::string_view list_trust_examples[] = {"zozidaruva policy list-trust --trust-store trust.json"};
constexpr std::string_view sign_examples[] = {
    "VELLARI_POLICY_PASSPHRASE=\"$PASSPHRASE\" zozidaruva policy sign --in ruleset.json --signing-key signer.key "
    "--out signed.json"};

// Each row binds a subcommand name to its help text, its declare function and its examples.
constexpr CommandRow rows[] = {
    {.name = "keygen",
     .help = "Generate a new Ed25519 ruleset-signing key, sealed at rest under an Argon2id-derived key (never written as a "
     "plaintext seed). Requires `--passphrase`/`VELLARI_POLICY_PASSPHRASE`",
     .declare = declare_keygen,
     .examples = keygen_examples},
    {.name = "trust-key",
     .help = "Explicitly trust a ruleset-signer's public key. Never automatic: a signed ruleset from a key not added here is "
     "refused, however well-formed it is",
     .declare = declare_trust_key,
     .examples = trust_key_examples},
    {.name = "list-trust", .help = "List the keys currently trusted for ruleset signing",
     .declare = declare_list_trust,
     .examples = list_trust_examples},
    {.name = "sign",
     .help = "Sign an unsigned `PolicyRuleset` JSON document, producing the file `consent grant --ruleset` accepts. Requires "
     "`--passphrase`/`VELLARI_POLICY_PASSPHRASE`",
     .declare = declare_sign,
     .examples = sign_examples},
};

}  // namespace

const CommandGroup policy_commands{
    "policy",
    "Manage ruleset-signing keys, trust and signing \u2014 closes the ruleset-provenance hole (`consent grant "
    "--ruleset` no longer accepts an unsigned or untrusted document)",
    rows};

}  // namespace zz::commands
