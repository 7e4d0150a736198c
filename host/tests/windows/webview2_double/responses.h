#pragma once

// What both modes need of a request and of the response the shell set for it.
#include <objidl.h>

#include <string>

#include "objects.h"

namespace wv2double {

// Whether one of the shell's WebResourceRequested filters takes this address.
bool filtered(const View& view, const std::wstring& uri);

std::string read_all(IStream* stream);
std::string sha256(const std::string& bytes);
std::string header_value(const std::wstring& headers, const std::string& name);

}  // namespace wv2double
