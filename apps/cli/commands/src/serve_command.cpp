/*
 * Declares the `serve` command and answers flag evaluations over HTTP. At set-up it registers the
 * command's options. The returned handler parses them at run time and settles the service token,
 * TLS files, evaluation log and an optional snapshot feed, then hands them with the opened state
 * source to zz::serve::serve. The snapshot-only options are declared together in SnapshotOptions
 * and become SnapshotFeedSettings only when --snapshot is given; without it, giving any of the
 * others is an error. A listen address that is not loopback needs a token or
 * --allow-unauthenticated, and TLS files or --allow-plaintext. The environment token is taken
 * before any option is parsed.
 */
#include "commands/serve_command.hpp"

#include <memory>
#include <string>

#include "commands/flag_request.hpp"
#include "locate/state_location.hpp"
#include "options/arg_parsers.hpp"
#include "options/duration.hpp"
#include "replica/snapshot_feed.hpp"
#include "serve/service.hpp"
#include "support/bearer_token.hpp"
#include "support/file_read.hpp"
#include "support/output.hpp"

namespace zz::commands {

using locate::open_state_source;
using options::ListOption;
using options::MaybeOption;
using options::OptionSet;
using options::duration_parser;
using options::free_text;
using options::parse_public_key;
using options::take_secret_environment;
using replica::SnapshotFeedSettings;
using store::StateUse;
using support::CliError;
using support::any_secret_file;
using support::as_cli;
using support::flush_output;
using support::is_bearer_token;
using support::print;
using support::read_secret_file;
namespace {

// The environment variable that holds the service token itself, read only when --token-file is not
// given.
constexpr std::string_view token_variable = "VELLARI_SERVE_TOKEN";

// A token kept in the file `path` names, given with `option` (one trailing
// line break dropped). Failure: "{option}: {path}: {os error}".
std::expected<zz::crypto::SecretText, CliError> token_from_file(std::string_view option, const std::string& path) {
  // Any file kind is accepted here; a read failure keeps its own text and only gains the option
  // name in front, which gives the failure form described above.
  auto text = read_secret_file(path, any_secret_file);
  if (!text) return std::unexpected(CliError::from(text.error(), std::string(option) + ": "));
  return zz::crypto::SecretText(std::move(*text));
}

// The token from --token-file or, failing that, from the environment; it must
// be a b64token of sufficient length.
std::expected<std::optional<zz::crypto::SecretText>, CliError> service_token(
    const std::optional<std::string>& token_file, std::optional<zz::crypto::SecretText> from_environment) {
  // The token file wins: when both sources are present, the environment token is dropped here,
  // although the caller has already removed it from the environment.
  std::optional<zz::crypto::SecretText> token;
  if (token_file) {
    token = ZZ_TRY(token_from_file("--token-file", *token_file));
  } else {
    token = std::move(from_environment);
  }
  // The check covers either source alike. Having no token at all passes here and is judged later
  // against the listen address.
  if (token && !zz::serve::is_acceptable_token(token->view())) {
    return std::unexpected(CliError::message("the service token must be an RFC 6750 b64token of at least " +
                                             std::to_string(zz::serve::min_token_length) + " characters"));
  }
  // An empty optional means no token was given by either route.
  return token;
}

// The bearer token for the snapshot's file server, from --snapshot-token-file.
std::expected<zz::crypto::SecretText, CliError> snapshot_token(const std::string& path) {
  // This token is checked only by is_bearer_token. It carries no minimum length, unlike the
  // service token.
  zz::crypto::SecretText token = ZZ_TRY(token_from_file("--snapshot-token-file", path));
  if (!is_bearer_token(token.view())) {
    return std::unexpected(CliError::message("--snapshot-token-file: " + path + ": not a valid bearer token"));
  }
  return token;
}

// The snapshot-only options of `serve`.
struct SnapshotOptions {
  MaybeOption<std::string> source;
  // Parsed as a list so that several keys can be accepted at once; an empty list is rejected later
  // only when --snapshot is given.
  ListOption<std::vector<zz::crypto::VerifyingKey>> keys;
  MaybeOption<std::chrono::seconds> poll;
  MaybeOption<std::string> replica_state;
  MaybeOption<std::string> token_file;
  MaybeOption<std::string> ca_file;
};

// Registered on the same OptionSet as serve's own options, so they appear on one command line and
// in one help text.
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
            // Each text is parsed in order, and the first key that fails to parse ends the whole
            // option with that key's error.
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
std::expected<std::optional<SnapshotFeedSettings>, CliError> snapshot_feed_settings(const SnapshotOptions& snapshot) {
  // All six options are parsed before any combination is checked, so a malformed value is reported
  // even when the combination is also wrong.
  const auto source = ZZ_TRY(snapshot.source.parse());
  auto keys = ZZ_TRY(snapshot.keys.parse());
  const auto poll = ZZ_TRY(snapshot.poll.parse());
  const auto replica_state = ZZ_TRY(snapshot.replica_state.parse());
  const auto token_file = ZZ_TRY(snapshot.token_file.parse());
  const auto ca_file = ZZ_TRY(snapshot.ca_file.parse());
  if (!source) {
    // Without --snapshot the state file is served, and these options would have nothing to act on,
    // so any one of them is an error.
    if (!keys.empty() || poll || replica_state || token_file || ca_file) {
      return std::unexpected(CliError::message(
          "--public-key, --poll, --replica-state, --snapshot-token-file and --ca-file go with --snapshot"));
    }
    // An empty optional tells the state source to read the state file instead of a feed.
    return std::nullopt;
  }
  // At least one key is required, because the feed would otherwise have no way to accept a
  // snapshot.
  if (keys.empty()) return std::unexpected(CliError::message("--snapshot needs at least one --public-key"));
  // The token starts empty and the poll interval keeps the settings' own default unless the
  // options below set them.
  SnapshotFeedSettings settings{.source = *source,
                                .keys = std::move(keys),
                                .replica_state = replica_state,
                                .token = std::nullopt,
                                .ca_file = ca_file};
  if (poll) settings.poll_interval = *poll;
  // The token file is read only after the combination is known to be consistent, so a wrong
  // combination never touches the file.
  if (token_file) settings.token = ZZ_TRY(snapshot_token(*token_file));
  return settings;
}

// The default listen address is loopback, so by default neither a token nor TLS is demanded.
StatelessHandler declare_serve(OptionSet& options) {
  auto listen = options.defaulted(
      {.name = "--listen",
       .help = "Where to listen; port 0 picks a free one. The first line on standard output names it",
       .value_name = "ADDR:PORT"},
      "127.0.0.1:8016", [](std::string_view text) -> std::expected<zz::serve::ListenAddress, CliError> {
        // Parse errors of the address are turned into CliError with their own text.
        return as_cli(zz::serve::parse_listen_address(text));
      });
  auto token_file = options.optional(
      {.name = "--token-file",
       .help = "File holding the bearer token every request but /healthz must carry (one trailing line break is "
               "dropped); otherwise VELLARI_SERVE_TOKEN holds the token itself. At least 32 characters of an RFC 6750 "
               "b64token",
       .value_name = "FILE"},
      free_text());
  // Both flags only loosen the non-loopback checks in the handler; on a loopback address they
  // change nothing.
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

  // Captures the option handles by copy, so the handler owns what it parses and outlives this
  // declaration function.
  return [=](StatelessRunContext& ctx) -> CommandResult {
    // Taken first, even when a file gives the token, so no later reader of the
    // environment finds it.
    auto environment_token = take_secret_environment(token_variable);
    // The listen address is parsed before the token, so an address error is reported even when the
    // token is also bad.
    const auto address = ZZ_TRY(listen.parse());
    const auto token_path = ZZ_TRY(token_file.parse());
    auto token = ZZ_TRY(service_token(token_path, std::move(environment_token)));
    const auto certificate = ZZ_TRY(tls_cert.parse());
    const auto key = ZZ_TRY(tls_key.parse());
    const auto log_path = ZZ_TRY(evaluation_log.parse());
    // The snapshot feed is opened here, its remembered position read; a
    // database is connected to when the service starts.
    auto snapshots = ZZ_TRY(snapshot_feed_settings(snapshot));
    // The state path is moved out of ctx, so nothing after this line may use ctx.state_path.
    const auto source = ZZ_TRY(open_state_source(std::move(ctx.state_path), std::move(snapshots)));
    // Exactly one of the two files is an error; when neither is given, the service uses plain
    // HTTP.
    if (certificate.has_value() != key.has_value()) {
      return std::unexpected(CliError::message("--tls-cert and --tls-key must be given together"));
    }
    // A loopback address skips both checks below.
    if (!address.is_loopback()) {
      // A missing token is allowed on a non-loopback address only with --allow-unauthenticated.
      if (!token && !allow_unauthenticated.is_on()) {
        return std::unexpected(CliError::message(
            "--listen " + address.to_string() +
            " is not a loopback address: give a token (--token-file or VELLARI_SERVE_TOKEN) or "
            "--allow-unauthenticated"));
      }
      // TLS is judged by the certificate alone, because the check above has already tied the key
      // to it.
      if (!certificate && !allow_plaintext.is_on()) {
        return std::unexpected(CliError::message("--listen " + address.to_string() +
                                                 " is not a loopback address: give --tls-cert and --tls-key, or "
                                                 "--allow-plaintext behind a TLS-terminating proxy"));
      }
    }

    // The start time comes from ctx.now when the run fixes one, and otherwise from the clock.
    zz::serve::ServeSettings settings{
        .start = ctx.now.value_or(zz::contracts::Timestamp::now()),
        .listen = address,
        .token = std::move(token),
        .tls = certificate ? std::optional<zz::serve::TlsFiles>({*certificate, *key}) : std::nullopt,
        .evaluation_log = log_path,
    };
    const zz::serve::ServeOutput output{
        .announce = [](std::string_view line) -> std::expected<void, std::string> {
          auto printed = print(std::string(line) + "\n");
          // The flush runs only when the print succeeded; either failure is returned as its plain
          // text.
          if (printed) printed = flush_output();
          if (!printed) return std::unexpected(printed.error().text());
          return {};
        },
        .warn = [](std::string_view line) {
          const std::string text = "warning: " + std::string(line) + "\n";
          // Warnings go straight to standard error with a fixed prefix, and a failed write is
          // ignored.
          std::fwrite(text.data(), 1, text.size(), stderr);
        },
    };
    // read_service_context is passed as the way to read the service's context; the service's
    // result becomes the command's result.
    return as_cli(zz::serve::serve(std::move(settings), *source, read_service_context, output));
  };
}

// Shown in help: the default loopback run, and a non-loopback run with a token file and TLS.
constexpr std::string_view serve_examples[] = {
    "zozidaruva serve",
    "zozidaruva --state /var/lib/vellari/state.json serve --listen 0.0.0.0:8016 --token-file token "
    "--tls-cert cert.pem --tls-key key.pem",
};

}  // namespace

// StateUse::None: the command does not load state through the common path, since it opens its own
// source in the handler.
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
