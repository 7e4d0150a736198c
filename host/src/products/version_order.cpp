#include "products/version_order.h"

#include <algorithm>
#include <vector>

namespace hub {
namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// The numbers as digit texts without leading zeros, so that any length compares by value.
std::vector<std::string_view> numbers(std::string_view text) {
  auto start = std::ranges::find_if(text, digit);
  if (start == text.end()) return {""};
  std::vector<std::string_view> out;
  std::string_view rest = text.substr(static_cast<std::size_t>(start - text.begin()));
  for (;;) {
    auto end = std::ranges::find_if_not(rest, digit) - rest.begin();
    auto number = rest.substr(0, static_cast<std::size_t>(end));
    out.push_back(number.substr(std::min(number.find_first_not_of('0'), number.size())));
    rest.remove_prefix(static_cast<std::size_t>(end));
    // A dot belongs to the run only when a digit follows it.
    if (rest.size() < 2 || rest[0] != '.' || !digit(rest[1])) return out;
    rest.remove_prefix(1);
  }
}

int compare_number(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  auto left = numbers(a);
  auto right = numbers(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    auto x = i < left.size() ? left[i] : std::string_view();
    auto y = i < right.size() ? right[i] : std::string_view();
    if (int order = compare_number(x, y); order != 0) return order;
  }
  return 0;
}

}  // namespace hub
