#include "commands/serve_command.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "options/arg_parsers.hpp"
#include "options/duration.hpp"
#include "net/policy_service.hpp"
#include "replica/snapshot_feed.hpp"
#include "audit/audit_log_verify.hpp"
#include "crypto/keys.hpp"
#include "support/file_read.hpp"
#include "commands/flag_request.hpp"
#include "support/output.hpp"
#include "support/path_resolve.hpp"
#include "serve/service.hpp"
#include "store_pg/state_database.hpp"
#include "store/state_file.hpp"
#include "store_pg/state_stores.hpp"

namespace zz::commands {

using net::is_bearer_token;
using options::ListOption;
using options::MaybeOption;
using options::OptionSet;
using options::duration_parser;
using options::free_text;
using options::parse_public_key;
using options::take_secret_environment;
using replica::SnapshotFeed;
using replica::SnapshotFeedSettings;
using store::CliState;
using store::StateUse;
using store::load_state;
using store_pg::StateDatabaseReader;
using store_pg::names_state_database;
using support::CliError;
using support::as_cli;
using support::flush_output;
using support::print;
using support::read_whole_file;
using support::resolve_links;
namespace {

using zz::serve::ServedState;

constexpr std::string_view token_variable = "VELLARI_SERVE_TOKEN";

// What the last load verified: the key and the position of the newest event.
struct VerifiedLog {
  zz::crypto::VerifyingKey key;
  zz::audit::PinnedPosition position;
};

// The state as the service serves it: its audit chain must verify under its
// own key, and the signing seed goes with the rest of the state once the
// registry is taken out. A state that extends the log `last` verified under
// the same key has only its new signatures checked; `last` then moves to its
// newest event.
std::expected<ServedState, std::string> served_state(std::expected<CliState, CliError> state,
                                                     std::optional<VerifiedLog>& last) {
  if (!state) return std::unexpected(state.error().text());
  const auto key = zz::crypto::SigningKey::from_bytes(state->signing_key_seed.bytes()).verifying_key();
  zz::audit::VerifyOptions options;
  if (last && last->key == key) options.verified_before = last->position;
  const auto verified =
      zz::audit::verify_audit_chain(state->audit_log, key, state->chain_sequence, state->chain_head, options);
  if (!verified) return std::unexpected(CliError::state_corrupt(verified.error().text()).text());
  last.reset();
  if (verified->head) last = VerifiedLog{key, zz::audit::PinnedPosition{verified->events, *verified->head}};
  return ServedState{std::move(state->registry), state->chain_sequence};
}

// The state file at `path` as the service serves it: the file must exist (the
// service never starts from an empty state).
std::expected<ServedState, std::string> load_served_state(const std::string& path, std::optional<VerifiedLog>& last) {
  if (struct stat info{}; ::stat(path.c_str(), &info) != 0) {
    return std::unexpected(CliError::state_io(std::strerror(errno)).text());
  }
  std::string buffer;
  const zz::crypto::WipedOnExit wipe_buffer{buffer};
  return served_state(load_state(path, buffer), last);
}

// The token from --token-file (one trailing line break dropped) or, failing
// that, from the environment; it must be a b64token of sufficient length.
std::expected<std::optional<zz::crypto::SecretText>, CliError> service_token(
    const std::optional<std::string>& token_file, std::optional<zz::crypto::SecretText> from_environment) {
  std::optional<zz::crypto::SecretText> token;
  if (token_file) {
    auto text = read_whole_file(*token_file);
    if (!text) return std::unexpected(CliError::message("--token-file: " + *token_file + ": " + text.error().message()));
    if (text->ends_with('\n')) text->pop_back();
    token.emplace(std::move(*text));
  } else {
    token = std::move(from_environment);
  }
  if (token && !zz::serve::is_acceptable_token(token->view())) {
    return std::unexpected(CliError::message("the service token must be an RFC 6750 b64token of at least " +
                                             std::to_string(zz::serve::min_token_length) + " characters"));
  }
  return token;
}

// The bearer token for the snapshot's file server, from --snapshot-token-file
// (one trailing line break dropped).
std::expected<zz::crypto::SecretText, CliError> snapshot_token(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(CliError::message("--snapshot-token-file: " + path + ": " + text.error().message()));
  if (text->ends_with('\n')) text->pop_back();
  zz::crypto::SecretText token(std::move(*text));
  if (!is_bearer_token(token.view())) {
    return std::unexpected(CliError::message("--snapshot-token-file: " + path + ": not a valid bearer token"));
  }
  return token;
}

// The snapshot-only options of `serve`.
struct SnapshotOptions {
  MaybeOption<std::string> source;
  ListOption<std::vector<zz::crypto::VerifyingKey>> keys;
  MaybeOption<std::chrono::seconds> poll;
  MaybeOption<std::string> replica_state;
  MaybeOption<std::string> token_file;
  MaybeOption<std::string> ca_file;
};

SnapshotOptions declare_snapshot_options(OptionSet& options) {
  return SnapshotOptions{
      .source = options.optional(
          {.name = "--snapshot",
           .help = "Serve signed snapshots (`snapshot publish`) from this file or http(s) address instead of the "
                   "state file, polling for newer ones",
           .value_name = "URL_OR_PATH"},
          free_text()),
      .keys = options.repeatable(
          {.name = "--public-key",
           .help = "A key snapshots may be signed with (64 hex digits); repeat to accept several during a key "
                   "rotation. Required with --snapshot",
           .value_name = "HEX"},
          [](std::span<const std::string> texts) -> std::expected<std::vector<zz::crypto::VerifyingKey>, CliError> {
            std::vector<zz::crypto::VerifyingKey> parsed;
            for (const std::string& text : texts) parsed.push_back(ZZ_TRY(parse_public_key(text)));
            return parsed;
          }),
      .poll = options.optional(
          {.name = "--poll",
           .help = "How often to look for a newer snapshot: a number with s, m or h (default 5s)",
           .value_name = "DURATION"},
          duration_parser("--poll")),
      .replica_state = options.optional(
          {.name = "--replica-state",
           .help = "File keeping the newest snapshot position accepted (mode 0600), so a restarted server never "
                   "takes an older snapshot",
           .value_name = "FILE"},
          free_text()),
      .token_file = options.optional(
          {.name = "--snapshot-token-file",
           .help = "File holding a bearer token for the snapshot's file server (one trailing line break is dropped)",
           .value_name = "FILE"},
          free_text()),
      .ca_file = options.optional(
          {.name = "--ca-file",
           .help = "PEM file of certificate authorities trusted for an https snapshot address, besides the system's",
           .value_name = "FILE"},
          free_text()),
  };
}

// The feed of snapshots the options describe, or none without --snapshot
// (then no other snapshot option may be given).
std::expected<std::optional<zz::serve::PolledSource>, CliError> polled_source(const SnapshotOptions& snapshot) {
  const auto source = ZZ_TRY(snapshot.source.parse());
  auto keys = ZZ_TRY(snapshot.keys.parse());
  const auto poll = ZZ_TRY(snapshot.poll.parse());
  const auto replica_state = ZZ_TRY(snapshot.replica_state.parse());
  const auto token_file = ZZ_TRY(snapshot.token_file.parse());
  const auto ca_file = ZZ_TRY(snapshot.ca_file.parse());
  if (!source) {
    if (!keys.empty() || poll || replica_state || token_file || ca_file) {
      return std::unexpected(CliError::message(
          "--public-key, --poll, --replica-state, --snapshot-token-file and --ca-file go with --snapshot"));
    }
    return std::nullopt;
  }
  if (keys.empty()) return std::unexpected(CliError::message("--snapshot needs at least one --public-key"));
  SnapshotFeedSettings settings{.source = *source,
                                .keys = std::move(keys),
                                .replica_state = replica_state,
                                .token = std::nullopt,
                                .ca_file = ca_file};
  if (token_file) settings.token = ZZ_TRY(snapshot_token(*token_file));
  auto feed = SnapshotFeed::open(std::move(settings));
  if (!feed) return std::unexpected(CliError::message(feed.error()));
  auto shared = std::make_shared<SnapshotFeed>(std::move(*feed));
  return zz::serve::PolledSource{
      .interval = poll.value_or(std::chrono::seconds(5)),
      .poll = [shared](zz::contracts::Timestamp now) { return shared->poll(now); },
  };
}

StatelessHandler declare_serve(OptionSet& options) {
  auto listen = options.defaulted(
      {.name = "--listen",
       .help = "Where to listen; port 0 picks a free one. The first line on standard output names it",
       .value_name = "ADDR:PORT"},
      "127.0.0.1:8016", [](std::string_view text) -> std::expected<zz::serve::ListenAddress, CliError> {
        return as_cli(zz::serve::parse_listen_address(text));
      });
  auto token_file = options.optional(
      {.name = "--token-file",
       .help = "File holding the bearer token every request but /healthz must carry (one trailing line break is "
               "dropped); otherwise VELLARI_SERVE_TOKEN holds the token itself. At least 32 characters of an RFC 6750 "
               "b64token",
       .value_name = "FILE"},
      free_text());
  auto allow_unauthenticated =
      options.flag({"--allow-unauthenticated", "Serve a non-loopback address without a token"});
  auto allow_plaintext = options.flag(
      {"--allow-plaintext", "Serve a non-loopback address without TLS (behind a TLS-terminating proxy)"});
  auto tls_cert = options.optional(
      {.name = "--tls-cert", .help = "PEM certificate (chain) for HTTPS; needs --tls-key", .value_name = "FILE"},
      free_text());
  auto tls_key = options.optional(
      {.name = "--tls-key", .help = "PEM private key for HTTPS; needs --tls-cert", .value_name = "FILE"}, free_text());
  auto evaluation_log = options.optional(
      {.name = "--evaluation-log",
       .help = "Append each evaluation to FILE as one JSON line (mode 0600; reopened on SIGHUP). Lines the writer "
               "cannot keep up with are dropped and counted in /metrics",
       .value_name = "FILE"},
      free_text());
  const SnapshotOptions snapshot = declare_snapshot_options(options);

  return [=](StatelessRunContext& ctx) -> CommandResult {
    // Taken first, even when a file gives the token, so no later reader of the
    // environment finds it.
    auto environment_token = take_secret_environment(token_variable);
    const auto address = ZZ_TRY(listen.parse());
    const auto token_path = ZZ_TRY(token_file.parse());
    auto token = ZZ_TRY(service_token(token_path, std::move(environment_token)));
    const auto certificate = ZZ_TRY(tls_cert.parse());
    const auto key = ZZ_TRY(tls_key.parse());
    const auto log_path = ZZ_TRY(evaluation_log.parse());
    auto polled = ZZ_TRY(polled_source(snapshot));
    if (certificate.has_value() != key.has_value()) {
      return std::unexpected(CliError::message("--tls-cert and --tls-key must be given together"));
    }
    if (!address.is_loopback()) {
      if (!token && !allow_unauthenticated.is_on()) {
        return std::unexpected(CliError::message(
            "--listen " + address.to_string() +
            " is not a loopback address: give a token (--token-file or VELLARI_SERVE_TOKEN) or "
            "--allow-unauthenticated"));
      }
      if (!certificate && !allow_plaintext.is_on()) {
        return std::unexpected(CliError::message("--listen " + address.to_string() +
                                                 " is not a loopback address: give --tls-cert and --tls-key, or "
                                                 "--allow-plaintext behind a TLS-terminating proxy"));
      }
    }

    // A state in a database is read through one listening connection; a
    // file is watched for replacements.
    std::shared_ptr<StateDatabaseReader> database;
    if (!polled && names_state_database(ctx.state_path)) {
      database = ZZ_TRY(StateDatabaseReader::open(zz::crypto::SecretText(std::move(ctx.state_path))));
    }
    zz::serve::ServeSettings settings{
        .state_path = database ? database->location() : resolve_links(ctx.state_path),
        .start = ctx.now.value_or(zz::contracts::Timestamp::now()),
        .listen = address,
        .token = std::move(token),
        .tls = certificate ? std::optional<zz::serve::TlsFiles>({*certificate, *key}) : std::nullopt,
        .evaluation_log = log_path,
        .notices = std::nullopt,
        .polled = std::move(polled),
    };
    if (database) {
      settings.notices = zz::serve::StateNotices{.descriptor = [database] { return database->descriptor(); },
                                                     .changed = [database] { return database->changed(); }};
    }
    const zz::serve::ServeOutput output{
        .announce = [](std::string_view line) -> std::expected<void, std::string> {
          auto printed = print(std::string(line) + "\n");
          if (printed) printed = flush_output();
          if (!printed) return std::unexpected(printed.error().text());
          return {};
        },
        .warn = [](std::string_view line) {
          const std::string text = "warning: " + std::string(line) + "\n";
          std::fwrite(text.data(), 1, text.size(), stderr);
        },
    };
    auto last_verified = std::make_shared<std::optional<VerifiedLog>>();
    const zz::serve::StateLoader load = [last_verified, database](const std::string& path) {
      if (database) return served_state(database->read(), *last_verified);
      return load_served_state(path, *last_verified);
    };
    return as_cli(zz::serve::serve(std::move(settings), load, read_service_context, output));
  };
}

constexpr std::string_view serve_examples[] = {
    "zozidaruva serve",
    "zozidaruva --state /var/lib/vellari/state.json serve --listen 0.0.0.0:8016 --token-file token "
    "--tls-cert cert.pem --tls-key key.pem",
};

}  // namespace

const CommandGroup serve_command{
    "serve",
    "Answer flag evaluations over HTTP (OpenFeature Remote Evaluation Protocol) from the state, reloaded whenever "
    "it is replaced; never writes the state",
    {},
    nullptr,
    declare_serve,
    StateUse::None,
    serve_examples};

}  // namespace zz::commands
