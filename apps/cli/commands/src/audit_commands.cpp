/*
 * Implements the `audit` command group, which reads the signed audit log kept in the state and
 * never changes it. `log` filters the stored events, keeps the newest N when asked, and prints
 * them as aligned columns or as one stored JSON object per line. `head` prints the chain's stored
 * sequence and head with the state's verifying key. `verify` checks the whole chain against the
 * state's key or a given one, optionally against a pinned earlier head, and shows a progress line
 * on a terminal. Each handler parses all its options first, in declaration order, so a bad option
 * fails before any output.
 */
#include "commands/audit_commands.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "options/arg_parsers.hpp"
#include "audit/audit_log_verify.hpp"
#include "contracts/quote.hpp"
#include "contracts/utf8.hpp"
#include "crypto/keys.hpp"
#include "support/text_layout.hpp"

namespace zz::commands {

using options::OptionSet;
using options::free_text;
using options::parse_public_key;
using support::CliError;
using support::JsonResult;
using support::OutputMode;
using support::as_cli;
using support::emit;
using support::pad_right;
using support::print;
using support::shown;
namespace {

namespace json = zz::contracts::json;
using zz::audit::SignedAuditEvent;
using zz::contracts::ContentHash;
using zz::contracts::quoted_form;
using zz::crypto::VerifyingKey;

// ---- option values ----

// A decimal whole number without sign of at least `minimum`; anything else
// (other characters, a number beyond 64 bits or below `minimum`) is refused
// with `refusal` followed by the quoted input.
[[nodiscard]] std::expected<std::uint64_t, CliError> parse_count(std::string_view text, std::uint64_t minimum,
                                                                 std::string_view refusal) {
  // The text must be all digits and `from_chars` must take all of it without overflow.
  // "18446744073709551616" is all digits, but it is out of range for 64 bits and is refused.
  // Leading signs, spaces and empty text fail the digit check.
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const auto [stop, fault] = std::from_chars(text.data(), end, value);
  if (!digits_only || fault != std::errc{} || stop != end || value < minimum) {
    return std::unexpected(CliError::message(std::string(refusal) + quoted_form(text)));
  }
  return value;
}

// A minimum of 0 means `--since 0` is accepted, and it keeps every event whose sequence is above
// 0.
[[nodiscard]] std::expected<std::uint64_t, CliError> parse_since(std::string_view text) {
  return parse_count(text, 0, "--since must be a sequence number, got ");
}

// `--limit 0` is refused here, so the trimming in `log` always keeps at least one event.
[[nodiscard]] std::expected<std::uint64_t, CliError> parse_limit(std::string_view text) {
  return parse_count(text, 1, "--limit must be a whole number of 1 or more, got ");
}

[[nodiscard]] std::expected<std::uint64_t, CliError> parse_expect_sequence(std::string_view text) {
  return parse_count(text, 1, "--expect-sequence must be a sequence number of 1 or more, got ");
}

[[nodiscard]] std::expected<ContentHash, CliError> parse_expect_head(std::string_view text) {
  return as_cli(ContentHash::from_str(text), "--expect-head: ");
}

// Both `head` and `verify` print "none" when the chain has no head yet.
std::string hash_or_none(const std::optional<ContentHash>& hash) { return hash ? hash->to_string() : "none"; }

// ---- audit log ----

// `text` preceded by spaces up to `width` characters (numbers align right).
std::string pad_left(const std::string& text, std::size_t width) {
  // This is used only for the sequence column, which holds ASCII digits, so its byte length equals
  // its width on screen.
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The text columns of one event, free text escaped for the terminal.
std::array<std::string, 6> columns_of(const SignedAuditEvent& record) {
  // The actor reads as the actor type's JSON name plus ":id" when the event has an actor id. The
  // target is built the same way.
  const auto& event = record.event;
  std::string actor(zz::audit::json_name(event.actor.actor_type));
  if (event.actor.actor_id) actor += ":" + shown(*event.actor.actor_id);
  std::string target = shown(event.target.target_type);
  if (event.target.target_id) target += ":" + shown(*event.target.target_id);
  return {std::to_string(record.sequence), event.occurred_at.to_rfc3339(), shown(event.action), std::move(actor),
          std::move(target), std::string(zz::audit::json_name(event.result))};
}

[[nodiscard]] CommandResult print_columns(const std::vector<const SignedAuditEvent*>& records) {
  std::vector<std::array<std::string, 6>> rows;
  rows.reserve(records.size());
  // Widths are counted in code points rather than bytes, so escaped non-ASCII text still lines up.
  // The last column (result) is never padded, so lines carry no trailing spaces.
  std::array<std::size_t, 6> widths{};
  for (const SignedAuditEvent* record : records) {
    rows.push_back(columns_of(*record));
    for (std::size_t c = 0; c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], zz::contracts::code_point_count(rows.back()[c]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    out += pad_left(row[0], widths[0]);
    for (std::size_t c = 1; c + 1 < row.size(); ++c) {
      out += "  ";
      out += pad_right(row[c], widths[c]);
    }
    out += "  ";
    out += row.back();
    out += '\n';
    // Output is flushed every 64 KiB (65536 bytes), so memory stays bounded on a long log. A
    // failed print ends the run at that point.
    if (out.size() >= (1u << 16)) {
      ZZ_TRY(print(out));
      out.clear();
    }
  }
  return print(out);
}

// Each record as stored: its JSON form in stored member order, compact.
[[nodiscard]] CommandResult print_json_lines(const std::vector<const SignedAuditEvent*>& records) {
  std::string out;
  for (const SignedAuditEvent* record : records) {
    // A fresh document per record frees each record's JSON memory before the next one is built.
    json::Document doc;
    const json::Value value = json::write(*record, doc.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    out.append(buffer.GetString(), buffer.GetSize());
    out += '\n';
    if (out.size() >= (1u << 16)) {
      ZZ_TRY(print(out));
      out.clear();
    }
  }
  return print(out);
}

CommandHandler declare_log(OptionSet& options) {
  auto since = options.optional({"--since", "Only events after this sequence number", "SEQ"}, parse_since);
  auto action = options.optional({"--action", "Only events with this action, e.g. labs.experiment.started", "NAME"},
                                  free_text());
  auto target = options.optional({"--target", "Only events whose target has this identifier", "ID"}, free_text());
  auto limit = options.optional({"--limit", "Only the newest N events that pass the other filters", "N"}, parse_limit);
  return [=](RunContext& ctx) -> CommandResult {
    const auto after = ZZ_TRY(since.parse());
    const auto wanted_action = ZZ_TRY(action.parse());
    const auto wanted_target = ZZ_TRY(target.parse());
    const auto newest = ZZ_TRY(limit.parse());

    // Filtering walks the log in stored order, oldest first. An event with no target id never
    // matches `--target`, because an empty optional compares unequal to any text.
    std::vector<const SignedAuditEvent*> selected;
    for (const SignedAuditEvent& record : ctx.state.audit_log) {
      if (after && record.sequence <= *after) continue;
      if (wanted_action && record.event.action != *wanted_action) continue;
      if (wanted_target && record.event.target.target_id != *wanted_target) continue;
      selected.push_back(&record);
    }
    // Trimming drops from the front and keeps the newest events, still printed oldest first. For
    // example, 25 matches with `--limit 10` erase the first 15 and print matches 16 to 25. The
    // cast cannot overflow because the size already exceeds `*newest`.
    if (newest && selected.size() > *newest) {
      selected.erase(selected.begin(), selected.end() - static_cast<std::ptrdiff_t>(*newest));
    }
    return ctx.mode == OutputMode::Json ? print_json_lines(selected) : print_columns(selected);
  };
}

// ---- audit head ----

CommandHandler declare_head(OptionSet&) {
  return [](RunContext& ctx) -> CommandResult {
    // This reads only the stored sequence and head; it checks nothing. Use `audit verify` to check
    // the log itself.
    const auto chain = zz::audit::AuditChain::from_stored(ctx.state.chain_sequence, ctx.state.chain_head);
    const VerifyingKey key = ctx.state.verifying_key();
    const std::string text = "sequence     " + std::to_string(chain.sequence) + "\nhead         " +
                             hash_or_none(chain.head) + "\npublic_key   " + key.to_hex() + "\nfingerprint  " +
                             key.fingerprint();
    // Members are added in alphabetical order, matching the sorted-key JSON the other commands
    // print.
    JsonResult value;
    value.field("fingerprint", key.fingerprint())
        .nullable("head", chain.head)
        .field("public_key", key.to_hex())
        .field("sequence", chain.sequence);
    return emit(ctx.mode, text, value);
  };
}

// ---- audit verify ----

// A progress line on standard error for a verification that takes a while,
// shown only to a person watching a terminal, and wiped before the result.
class ProgressLine {
 public:
  // Whether standard error is a terminal is checked once here; when it is not, `update` never
  // writes anything.
  ProgressLine() : start_(Clock::now()), terminal_(::isatty(STDERR_FILENO) == 1) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // The line is wiped with a carriage return and the clear-to-end-of-line escape, but only if it
  // was ever shown.
  ~ProgressLine() {
    if (shown_) write("\r\x1b[K");
  }

  void update(std::uint64_t checked, std::uint64_t total) {
    if (!terminal_) return;
    const auto now = Clock::now();
    // Nothing is drawn before one second has passed, so a quick verification stays silent. After
    // that the line is redrawn at most every 100 ms.
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    shown_ = true;
    write("\rverifying audit log: " + std::to_string(checked) + " of " + std::to_string(total) + " events");
  }

 private:
  using Clock = std::chrono::steady_clock;

  static void write(const std::string& text) {
    // Progress is a courtesy: a terminal that refuses it changes nothing.
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
  }

  Clock::time_point start_;
  Clock::time_point last_;
  bool terminal_;
  bool shown_ = false;
};

CommandHandler declare_verify(OptionSet& options) {
  auto public_key = options.optional(
      {"--public-key",
       "Verify against this public key (64 hex digits, as `audit head` prints it) instead of the key of the state's "
       "own seed",
       "HEX"},
      parse_public_key);
  auto expect_head = options.optional(
      {"--expect-head",
       "Require the event at `--expect-sequence` to have this content hash (a head recorded earlier with `audit head`)",
       "HASH"},
      parse_expect_head);
  auto expect_sequence = options.optional(
      {"--expect-sequence", "The sequence of the head given with `--expect-head`", "N"}, parse_expect_sequence);
  return [=](RunContext& ctx) -> CommandResult {
    const auto given_key = ZZ_TRY(public_key.parse());
    const auto pinned_head = ZZ_TRY(expect_head.parse());
    const auto pinned_sequence = ZZ_TRY(expect_sequence.parse());
    // The pinned head and its sequence only make sense together, so either one given alone is
    // refused before any verification starts.
    if (pinned_head && !pinned_sequence) {
      return std::unexpected(CliError::message("--expect-head requires --expect-sequence"));
    }
    if (pinned_sequence && !pinned_head) {
      return std::unexpected(CliError::message("--expect-sequence requires --expect-head"));
    }

    const VerifyingKey own_key = ctx.state.verifying_key();
    // Without `--public-key`, verification uses the state's own key, and the seed check after
    // verification can then never fail.
    const VerifyingKey key = given_key ? *given_key : own_key;
    zz::audit::VerifyOptions verify_options;
    if (pinned_head) verify_options.pinned = zz::audit::PinnedPosition{*pinned_sequence, *pinned_head};
    std::expected<zz::audit::VerifiedLog, zz::audit::AuditLogFault> verified;
    {
      ProgressLine progress;
      verify_options.progress = [&progress](std::uint64_t checked, std::uint64_t total) {
        progress.update(checked, total);
      };
      verified = zz::audit::verify_audit_chain(ctx.state.audit_log, key, ctx.state.chain_sequence,
                                                   ctx.state.chain_head, verify_options);
    }
    const zz::audit::VerifiedLog log = ZZ_TRY(as_cli(std::move(verified)));
    // The log may be intact under the given key while the state's seed was
    // swapped: every event appended from now on would be signed by another key.
    if (own_key != key) {
      return std::unexpected(CliError::message("signing_key_seed does not belong to --public-key: the state signs with "
                                               "the key of fingerprint " +
                                               own_key.fingerprint()));
    }

    const std::string text = "audit log verified: " + std::to_string(log.events) + " event(s), head " +
                             hash_or_none(log.head) + ", key fingerprint " + key.fingerprint();
    JsonResult value;
    value.field("events", log.events)
        .field("fingerprint", key.fingerprint())
        .nullable("head", log.head);
    return emit(ctx.mode, text, value);
  };
}

constexpr std::string_view log_examples[] = {
    "zozidaruva audit log",
    "zozidaruva --json audit log --action labs.flag.enabled --limit 10",
};
constexpr std::string_view head_examples[] = {"zozidaruva audit head"};
constexpr std::string_view verify_examples[] = {
    "zozidaruva audit verify",
    "zozidaruva audit verify --public-key \"$PUBLIC_KEY\" --expect-head \"$HEAD\" --expect-sequence 42",
};

// The rows are listed in help order. None of them sets `state`, so each keeps the default
// LoadOrCreate state use.
constexpr CommandRow rows[] = {
    {.name = "log",
     .help = "Print the audit events, oldest first: sequence, time, action, actor, target, result. With `--json`, each event "
     "exactly as stored, one JSON object per line",
     .declare = declare_log,
     .examples = log_examples},
    {.name = "head",
     .help = "Print the chain's sequence, head hash, signing public key and its fingerprint \u2014 record them elsewhere to "
     "pin the log",
     .declare = declare_head,
     .examples = head_examples},
    {.name = "verify",
     .help = "Check every signature, sequence number and previous_event_hash link and the stored head; fails (exit status 1) "
     "naming the first broken place",
     .declare = declare_verify,
     .examples = verify_examples},
};

}  // namespace

// The row table gives the group its three subcommands; the group itself has no declare function,
// so a subcommand is always needed.
const CommandGroup audit_commands{"audit", "Show and verify the signed, hash-chained audit log", rows};

}  // namespace zz::commands
