#include "policy_commands.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "arg_parsers.hpp"
#include "contracts/json.hpp"
#include "contracts/utf8.hpp"
#include "crypto/keys.hpp"
#include "crypto/secret.hpp"
#include "file_read.hpp"
#include "file_replace.hpp"
#include "path_resolve.hpp"
#include "policy/ruleset.hpp"
#include "policy/signed_ruleset.hpp"
#include "sealed_key.hpp"
#include "trust_store.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;
using tandrel_crypto::SigningKey;
using tandrel_policy::PolicyRuleset;
using tandrel_policy::SignedPolicyRuleset;

constexpr std::string_view passphrase_required =
    "a passphrase is required (--passphrase or VELLARI_POLICY_PASSPHRASE) to seal/open the ruleset-signing key";

[[nodiscard]] std::expected<std::string_view, CliError> require_passphrase(const RunContext& ctx) {
  if (!ctx.passphrase) return std::unexpected(CliError::message(std::string(passphrase_required)));
  return ctx.passphrase->view();
}

[[nodiscard]] CliError path_error(const std::string& path, int error) {
  return CliError::message(path + ": " + std::strerror(error));
}

// The whole file as UTF-8 text; failures name the path.
[[nodiscard]] std::expected<std::string, CliError> read_text(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) return std::unexpected(path_error(path, content.error().value()));
  if (!tandrel_contracts::is_valid_utf8(*content)) {
    return std::unexpected(CliError::message(path + ": the file is not valid UTF-8 text"));
  }
  return std::move(*content);
}

// Replaces the file at `target` (a path already resolved through symbolic
// links) as a whole: a crash or a full disk leaves the old file or the new one,
// never a half-written key or ruleset. Failures are "{path}: {os error}".
// Only a regular file is ever replaced: a rename would swap out a device
// node or a pipe (say /dev/null) for an ordinary file.
[[nodiscard]] std::expected<void, CliError> write_file(const std::string& path, const std::string& target,
                                                       std::string_view bytes, mode_t mode) {
  struct stat existing{};
  if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return std::unexpected(CliError::message(path + ": Not a regular file"));
  }
  auto replaced = replace_file(target, bytes, mode);
  if (!replaced) return std::unexpected(path_error(path, replaced.error().value()));
  return {};
}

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
  std::string signer_hex;
};

// Opens the sealed key at `key_path` and signs `ruleset` with it. The opened
// key lives only inside this call and is wiped when it returns.
[[nodiscard]] std::expected<SignedBy, CliError> sign_with_sealed_key(PolicyRuleset ruleset, const std::string& key_path,
                                                                     std::string_view passphrase,
                                                                     const RunContext& ctx) {
  const std::string key_text = ZZ_TRY(read_text(key_path));
  auto sealed = read_sealed_signing_key(key_text);
  if (!sealed) return std::unexpected(CliError::message("signing key " + key_path + ": " + sealed.error().message));
  auto key = unlock_sealed_signing_key(*sealed, passphrase, ctx.now);
  if (!key) return std::unexpected(CliError::message(key.error().text()));
  auto signed_ruleset = tandrel_policy::sign_ruleset(std::move(ruleset), *key, ctx.now);
  if (!signed_ruleset) return std::unexpected(CliError::message(signed_ruleset.error().text()));
  return SignedBy{std::move(*signed_ruleset), key->verifying_key().to_hex()};
}

CommandHandler declare_keygen(OptionSet& options) {
  auto out = options.required({"--out"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string out_path = ZZ_TRY(out.parse());
    const std::string_view passphrase = ZZ_TRY(require_passphrase(ctx));

    const SigningKey key = SigningKey::generate();
    auto sealed = make_sealed_signing_key(key, passphrase, ctx.now);
    if (!sealed) return std::unexpected(CliError::message(sealed.error().text()));
    // Owner-only from the moment the file exists, not narrowed afterwards.
    ZZ_TRY(write_file(out_path, resolve_links(out_path), sealed_signing_key_text(*sealed), 0600));

    const std::string public_key = key.verifying_key().to_hex();
    const std::string fingerprint = key.verifying_key().fingerprint();
    json::Document doc;
    const json::Value value = json::ObjectBuilder(doc.GetAllocator())
                                  .field("fingerprint", fingerprint)
                                  .field("public_key", public_key)
                                  .build();
    return emit(ctx.mode,
                "sealed ruleset-signing key written to " + out_path +
                    " (0600)\npublic key (trust it with `policy trust-key --add " + public_key +
                    "`)\nfingerprint: " + fingerprint,
                value);
  };
}

CommandHandler declare_trust_key(OptionSet& options) {
  auto store_path = options.required({"--trust-store"}, free_text());
  auto add = options.required(
      {"--add", "64-char hex Ed25519 public key to trust (printed by `policy keygen`)"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string path = ZZ_TRY(store_path.parse());
    const std::string key_text = ZZ_TRY(add.parse());
    auto store = TrustStore::load(path);
    if (!store) return std::unexpected(CliError::message(store.error().text()));
    if (auto added = store->add(key_text); !added) return std::unexpected(CliError::message(added.error().text()));
    if (auto saved = store->save(path); !saved) return std::unexpected(CliError::message(saved.error().text()));

    const std::size_t count = store->entries().size();
    json::Document doc;
    const json::Value value =
        json::ObjectBuilder(doc.GetAllocator()).field("trusted_keys", static_cast<std::uint64_t>(count)).build();
    return emit(ctx.mode, path + " now trusts " + std::to_string(count) + " key(s) for ruleset signing", value);
  };
}

CommandHandler declare_list_trust(OptionSet& options) {
  auto store_path = options.required({"--trust-store"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string path = ZZ_TRY(store_path.parse());
    auto store = TrustStore::load(path);
    if (!store) return std::unexpected(CliError::message(store.error().text()));

    const auto& entries = store->entries();
    std::string text;
    if (entries.empty()) {
      text = path + " trusts no keys \u2014 every signed ruleset will be refused";
    } else {
      text = path + " trusts " + std::to_string(entries.size()) + " key(s):\n";
      // Entries are checked only when used as keys, so a hand-edited store may
      // hold anything: control characters are shown escaped.
      for (const std::string& entry : entries) text += "  " + shown(entry) + "\n";
    }
    json::Document doc;
    const json::Value value = json::ObjectBuilder(doc.GetAllocator()).field("trusted_keys", entries).build();
    return emit(ctx.mode, text, value);
  };
}

CommandHandler declare_sign(OptionSet& options) {
  auto input = options.required({"--in", "The unsigned PolicyRuleset JSON document", "INPUT"}, free_text());
  auto signing_key = options.required({"--signing-key", "A sealed signing key from `policy keygen`"}, free_text());
  auto out = options.required({"--out"}, free_text());
  return [=](RunContext& ctx) -> CommandResult {
    const std::string in_path = ZZ_TRY(input.parse());
    const std::string key_path = ZZ_TRY(signing_key.parse());
    const std::string out_path = ZZ_TRY(out.parse());
    const std::string_view passphrase = ZZ_TRY(require_passphrase(ctx));

    // The ruleset is read and validated before the signing key is touched: an
    // invalid one is refused without ever opening the key.
    const std::string document = ZZ_TRY(read_text(in_path));
    PolicyRuleset ruleset = ZZ_TRY(read_ruleset(document));
    if (auto valid = ruleset.validate(); !valid) {
      return std::unexpected(
          CliError::message("ruleset is structurally invalid, refusing to sign: " + valid.error().text()));
    }

    const SignedBy signed_by = ZZ_TRY(sign_with_sealed_key(std::move(ruleset), key_path, passphrase, ctx));
    json::Document scratch;
    const std::string target = resolve_links(out_path);
    ZZ_TRY(write_file(out_path, target, json::write_pretty(json::write(signed_by.ruleset, scratch.GetAllocator())),
                      mode_to_keep(target)));

    json::Document doc;
    const json::Value value =
        json::ObjectBuilder(doc.GetAllocator()).field("out", out_path).field("signed", true).build();
    return emit(ctx.mode, "signed ruleset written to " + out_path + " (signer: " + signed_by.signer_hex + ")", value);
  };
}

constexpr CommandRow rows[] = {
    {"keygen",
     "Generate a new Ed25519 ruleset-signing key, sealed at rest under an Argon2id-derived key (never written as a "
     "plaintext seed). Requires `--passphrase`/`VELLARI_POLICY_PASSPHRASE`",
     declare_keygen},
    {"trust-key",
     "Explicitly trust a ruleset-signer's public key. Never automatic: a signed ruleset from a key not added here is "
     "refused, however well-formed it is",
     declare_trust_key},
    {"list-trust", "List the keys currently trusted for ruleset signing", declare_list_trust},
    {"sign",
     "Sign an unsigned `PolicyRuleset` JSON document, producing the file `consent grant --ruleset` accepts. Requires "
     "`--passphrase`/`VELLARI_POLICY_PASSPHRASE`",
     declare_sign},
};

}  // namespace

const CommandGroup policy_commands{
    "policy",
    "Manage ruleset-signing keys, trust and signing \u2014 closes the ruleset-provenance hole (`consent grant "
    "--ruleset` no longer accepts an unsigned or untrusted document)",
    rows};

}  // namespace zozidaruva
