/*
 * Reads and writes a signed audit event as a JSON object with the members event, sequence and
 * signature. Reading takes each required member in that order and returns the first error through
 * ZZ_TRY. write builds its value by running emit, which writes the same three members in the same
 * order.
 */
#include <cstdint>
#include <utility>

#include "audit/audit_chain.hpp"

namespace zz::contracts::json {

using zz::audit::SignedAuditEvent;

Read<SignedAuditEvent> Codec<SignedAuditEvent>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct SignedAuditEvent", {"event", "sequence", "signature"}));
  auto event = ZZ_TRY(in.required<zz::audit::AuditEvent>("event"));
  const auto sequence = ZZ_TRY(in.required<std::uint64_t>("sequence"));
  const auto signature = ZZ_TRY(in.required<zz::crypto::Signature>("signature"));
  return SignedAuditEvent{std::move(event), sequence, signature};
}

Value Codec<SignedAuditEvent>::write(const SignedAuditEvent& record, Allocator& alloc) {
  return write_from_emit(record, alloc);
}

void Codec<SignedAuditEvent>::emit(const SignedAuditEvent& record, Emitter& out) {
  ObjectEmitter(out)
      .field("event", record.event)
      .field("sequence", record.sequence)
      .field("signature", record.signature)
      .end();
}

}  // namespace zz::contracts::json
