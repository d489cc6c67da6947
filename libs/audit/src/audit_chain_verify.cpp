#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audit/audit_log_verify.hpp"
#include "contracts/error_text.hpp"
#include "crypto/blake3.hpp"

namespace zz::audit {
namespace {

using Kind = AuditLogFault::Kind;

// Events handed to a thread at a time: large enough that taking a chunk costs
// nothing next to its signatures, small enough that threads finish together
// and progress moves smoothly.
constexpr std::size_t chunk_size = 256;

// A fault of `kind` at `position`, its other members to be filled by the caller.
AuditLogFault fault_of(Kind kind, std::uint64_t position) {
  AuditLogFault fault;
  fault.kind = kind;
  fault.position = position;
  return fault;
}

// The parts of the check that each event carries on its own (sequence,
// canonical bytes, signature), shared by the threads. Each thread writes the
// hashes of the events it checked; `first_bad` only ever decreases.
class EventChecks {
 public:
  // The signatures of the first `trusted` events are taken as checked.
  EventChecks(std::span<const SignedAuditEvent> log, const zz::crypto::VerifyingKey& key, std::size_t trusted)
      : log_(log), key_(key), trusted_(trusted), hashes_(log.size()), first_bad_(log.size()) {}

  // Takes chunks in increasing order until none is left or every remaining one
  // lies beyond a known failure. Every event before the final first_bad is
  // therefore checked by someone, so the result does not depend on timing.
  // `after_chunk` runs between chunks (the caller's thread reports progress there).
  template <class AfterChunk>
  void work(AfterChunk&& after_chunk) {
    std::string bytes;
    for (;;) {
      const std::size_t begin = next_chunk_.fetch_add(1, std::memory_order_relaxed) * chunk_size;
      if (begin >= log_.size() || begin > first_bad_.load(std::memory_order_relaxed)) return;
      const std::size_t end = std::min(begin + chunk_size, log_.size());
      std::size_t i = begin;
      for (; i < end; ++i) {
        if (!holds(i, bytes)) {
          lower_first_bad(i);
          break;
        }
      }
      checked_.fetch_add(i - begin, std::memory_order_relaxed);
      after_chunk();
    }
  }

  // The fault of the event at `index`, which failed its own checks: the first
  // of them in order, found again on this thread.
  [[nodiscard]] AuditLogFault fault_at(std::size_t index) const {
    const SignedAuditEvent& record = log_[index];
    const std::uint64_t position = index + 1;
    if (record.sequence != position) {
      AuditLogFault fault = fault_of(Kind::Sequence, position);
      fault.found_sequence = record.sequence;
      return fault;
    }
    auto bytes = canonical_event_bytes(record.event);
    if (!bytes) {
      AuditLogFault fault = fault_of(Kind::Canonical, position);
      fault.detail = bytes.error().text();
      return fault;
    }
    return fault_of(Kind::Signature, position);
  }

  [[nodiscard]] std::size_t first_bad() const { return first_bad_.load(); }
  [[nodiscard]] std::uint64_t checked() const { return checked_.load(std::memory_order_relaxed); }
  // Valid for every index before first_bad() once all threads are done.
  [[nodiscard]] const ContentHash& hash(std::size_t index) const { return hashes_[index]; }

 private:
  bool holds(std::size_t index, std::string& bytes) {
    const SignedAuditEvent& record = log_[index];
    if (record.sequence != index + 1) return false;
    write_canonical_event(record.event, bytes);
    hashes_[index] = zz::crypto::blake3_hash(bytes);
    return index < trusted_ || key_.verify_bytes(bytes, record.signature).has_value();
  }

  void lower_first_bad(std::size_t index) {
    std::size_t current = first_bad_.load(std::memory_order_relaxed);
    while (index < current && !first_bad_.compare_exchange_weak(current, index, std::memory_order_relaxed)) {
    }
  }

  std::span<const SignedAuditEvent> log_;
  const zz::crypto::VerifyingKey& key_;
  std::size_t trusted_;
  std::vector<ContentHash> hashes_;
  std::atomic<std::size_t> next_chunk_{0};
  std::atomic<std::size_t> first_bad_;
  std::atomic<std::uint64_t> checked_{0};
};

// How many leading events an earlier verification vouches for: all up to its
// position when the event there is still the one it found, else none. The
// links checked afterwards tie every earlier event to that one.
std::size_t trusted_prefix(std::span<const SignedAuditEvent> log, const std::optional<PinnedPosition>& before) {
  if (!before || before->sequence == 0 || before->sequence > log.size()) return 0;
  const SignedAuditEvent& record = log[before->sequence - 1];
  if (record.sequence != before->sequence) return 0;
  std::string bytes;
  write_canonical_event(record.event, bytes);
  return zz::crypto::blake3_hash(bytes) == before->head ? static_cast<std::size_t>(before->sequence) : 0;
}

unsigned thread_count(unsigned requested, std::size_t events) {
  const unsigned wanted = requested != 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t chunks = (events + chunk_size - 1) / chunk_size;
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(wanted, chunks)));
}

void check_events(EventChecks& checks, std::size_t total, const VerifyOptions& options) {
  const unsigned threads = thread_count(options.threads, total);
  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    // A thread the system refuses only makes the check slower: the others,
    // this one included, take its chunks.
    try {
      helpers.emplace_back([&checks] { checks.work([] {}); });
    } catch (const std::system_error&) {
      break;
    }
  }
  checks.work([&] {
    if (options.progress) options.progress(checks.checked(), total);
  });
  for (std::jthread& helper : helpers) helper.join();
  if (options.progress) options.progress(checks.checked(), total);
}

}  // namespace

namespace {

constexpr std::string_view fault_texts[] = {
#define ZZ_FAULT_TEXT(kind, text, terse) text,
    ZZ_AUDIT_LOG_FAULTS(ZZ_FAULT_TEXT)
#undef ZZ_FAULT_TEXT
};

constexpr std::string_view terse_fault_texts[] = {
#define ZZ_FAULT_TEXT(kind, text, terse) terse,
    ZZ_AUDIT_LOG_FAULTS(ZZ_FAULT_TEXT)
#undef ZZ_FAULT_TEXT
};

std::string hash_text(const std::optional<ContentHash>& hash) { return hash ? hash->to_string() : "absent"; }

// `pattern` filled with the fault's values, numbered as ZZ_AUDIT_LOG_FAULTS says.
std::string fault_text(std::string_view pattern, const AuditLogFault& fault) {
  return zz::contracts::fill_error_text(
      pattern, {std::to_string(fault.position), std::to_string(fault.found_sequence), hash_text(fault.found_hash),
                hash_text(fault.expected_hash), std::to_string(fault.log_events), fault.detail,
                std::to_string(fault.position - 1)});
}

}  // namespace

std::string AuditLogFault::text() const { return fault_text(fault_texts[static_cast<std::size_t>(kind)], *this); }

std::string AuditLogFault::terse_text() const {
  const std::string_view terse = terse_fault_texts[static_cast<std::size_t>(kind)];
  return terse.empty() ? text() : fault_text(terse, *this);
}

std::expected<VerifiedLog, AuditLogFault> verify_audit_chain(std::span<const SignedAuditEvent> log,
                                                             const zz::crypto::VerifyingKey& key,
                                                             std::uint64_t chain_sequence,
                                                             const std::optional<ContentHash>& chain_head,
                                                             const VerifyOptions& options) {
  const std::size_t total = log.size();
  EventChecks checks(log, key, trusted_prefix(log, options.verified_before));
  check_events(checks, total, options);

  // Links need the hash of the event before, so they are checked here, in
  // order, up to the first event that failed its own checks: a broken link
  // before it is the earlier place; at it, its own failure comes first.
  const std::size_t first_bad = checks.first_bad();
  for (std::size_t i = 0; i < first_bad; ++i) {
    const std::optional<ContentHash> expected = i == 0 ? std::nullopt : std::optional<ContentHash>(checks.hash(i - 1));
    if (log[i].event.previous_event_hash != expected) {
      AuditLogFault fault = fault_of(i == 0 ? Kind::FirstLink : Kind::Link, i + 1);
      fault.found_hash = log[i].event.previous_event_hash;
      fault.expected_hash = expected;
      return std::unexpected(std::move(fault));
    }
  }
  if (first_bad < total) return std::unexpected(checks.fault_at(first_bad));

  const std::optional<ContentHash> last =
      total == 0 ? std::nullopt : std::optional<ContentHash>(checks.hash(total - 1));
  const AuditChain stored = AuditChain::from_stored(chain_sequence, chain_head);
  if (stored.head != last) {
    const Kind kind = total == 0 ? Kind::StoredHeadOfEmptyLog : !chain_head ? Kind::StoredHeadNull : Kind::StoredHead;
    AuditLogFault fault = fault_of(kind, total);
    fault.found_hash = chain_head;
    fault.expected_hash = last;
    return std::unexpected(std::move(fault));
  }
  if (stored.sequence != total) {
    AuditLogFault fault = fault_of(Kind::StoredSequence, total);
    fault.found_sequence = chain_sequence;
    return std::unexpected(std::move(fault));
  }

  if (options.pinned) {
    const PinnedPosition& pin = *options.pinned;
    if (pin.sequence == 0 || pin.sequence > total) {
      AuditLogFault fault = fault_of(total == 0 ? Kind::PinnedMissingFromEmptyLog : Kind::PinnedMissing, pin.sequence);
      fault.log_events = total;
      return std::unexpected(std::move(fault));
    }
    const ContentHash& found = checks.hash(pin.sequence - 1);
    if (found != pin.head) {
      AuditLogFault fault = fault_of(Kind::PinnedHead, pin.sequence);
      fault.found_hash = found;
      fault.expected_hash = pin.head;
      return std::unexpected(std::move(fault));
    }
  }
  return VerifiedLog{total, last};
}

}  // namespace zz::audit
