#pragma once

#include <string>

#include "diagnose/connection_check.h"

namespace hub::diagnose {

// One plain sentence on what to do about the report's first failure (or that nothing is to
// be done), the same in the window and in hubctl.
std::string advice_for(const CheckReport& report);

}  // namespace hub::diagnose
