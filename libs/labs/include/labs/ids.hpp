#pragma once
// Identifiers of the labs records: one distinct UUID type per record kind.

#include "contracts/ids.hpp"
#include "contracts/timestamp.hpp"

namespace vellari_engine {

// Identity of a LabExperiment; generated at creation and never changed.
ZZ_DEFINE_ID(ExperimentId);
// Identity of a feature flag.
ZZ_DEFINE_ID(FlagId);
// Identity of a consent grant.
ZZ_DEFINE_ID(ConsentId);

// Shared contract types the labs records are built from.
using tandrel_contracts::IdentityId;
using tandrel_contracts::TenantId;
using tandrel_contracts::Timestamp;
using tandrel_contracts::WorkspaceId;

}  // namespace vellari_engine
