#pragma once

#include "json.h"
#include "services.h"

namespace devservices {

// devservices.json: where everything is, for the scripts that build the page and start
// the Hub against these services.
Json summary_document(const Services& services);

}  // namespace devservices
