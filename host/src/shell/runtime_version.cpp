#include "shell/runtime_version.h"

#include <array>
#include <charconv>
#include <optional>

namespace hub {
namespace {

using Version = std::array<unsigned long, 4>;

std::optional<Version> parse(std::string_view text) {
  text = text.substr(0, text.find(' '));
  Version version{};
  for (std::size_t part = 0; part < version.size(); ++part) {
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, version[part]);
    if (error != std::errc{}) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()));
    const bool last = part + 1 == version.size();
    // The first three numbers need a dot after them and the fourth the end of the text, so
    // "92.0.902" and "92.0.902.49.1" both give nothing.
    if (last ? !text.empty() : !text.starts_with('.')) return std::nullopt;
    if (!last) text.remove_prefix(1);
  }
  return version;
}

}  // namespace

RuntimeAge runtime_age(std::string_view found, std::string_view oldest) {
  auto have = parse(found);
  auto need = parse(oldest);
  if (!have || !need) return RuntimeAge::Unknown;
  return *have < *need ? RuntimeAge::TooOld : RuntimeAge::NewEnough;
}

}  // namespace hub
