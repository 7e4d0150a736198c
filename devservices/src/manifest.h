#pragma once

#include "json.h"
#include "result.h"
#include "services.h"

namespace devservices {

// The release manifest as the account service serves it, signed or spoiled as the manifest
// switch says. Release addresses point at this run's download host.
Result<Json> manifest_document(const Services& services, const ManifestSwitch& mode);

// "26.8 MB" for 28077008 bytes: binary units, three significant digits.
std::string size_label(std::uint64_t bytes);

}  // namespace devservices
