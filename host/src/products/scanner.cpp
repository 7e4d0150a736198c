/*
 * Finds out whether a product's bundle is on this computer by listing possible paths and taking
 * the first that exists. For each install target of the wanted platform the target's own path
 * comes first, then the standard folder, then what a depth-limited walk of the search roots turns
 * up, so the order of the list is the order of preference. A path is carried twice: as Windows
 * text, which is compared and reported, and as a native path, which is used for file access. The
 * first target with a bundle settles the answer for its product.
 */
#include "products/scanner.h"

#include <filesystem>
#include <optional>
#include <set>

#include "core/app_info.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "products/bundle_version.h"
#include "products/windows_path.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

struct ExtraNames {
  std::string_view id;
  std::string_view names[4];
};

constexpr ExtraNames kExtraNames[] = {
    {"varnel", {"Varnel", "VarnelNative", "VarnelWebview", "VarnelWebView"}},
    {"quillo", {"Quillo", "QuilloNative", "QuilloWebview", "QuilloWebView"}},
    {"brevik", {"Brevik", "BrevikNative", "BrevikWebview", "BrevikWebView"}},
    {"tamsen", {"Tamsen", "TamsenNative", "TamsenWebview", "TamsenWebView"}},
};

// With 4, the root's own entries and those of three folder levels below it are looked at: each
// nested call passes one less, and a call with 0 returns at once.
constexpr int kWalkDepth = 4;

// The size check turns the prefix test into a whole-word match, so "VST3x" does not pass for
// "VST3".
bool has_format(const ProductInstallTarget& target, std::string_view format) {
  for (const auto& entry : target.formats) {
    if (entry.size() == format.size() && starts_with_ascii_ci(entry, format)) return true;
  }
  return false;
}

void add_unique(std::vector<std::string>& list, std::string value) {
  for (const auto& existing : list) {
    if (existing == value) return;
  }
  list.push_back(std::move(value));
}

// A path that may be the bundle: its Windows text (the answer) and where it lives here.
struct Candidate {
  std::string text;
  std::optional<fs::path> native;
};

class CandidateList {
 public:
  void add(std::string text, std::optional<fs::path> native) {
    // The key is the component list, so "C:/a" and "C:\a\" are one path, while names that differ
    // in letter case stay apart. The first text added is the one kept.
    if (!seen_.insert(windows_path::components(text)).second) return;
    list_.push_back({std::move(text), std::move(native)});
  }
  const std::vector<Candidate>& list() const { return list_; }

 private:
  std::vector<Candidate> list_;
  std::set<std::vector<std::string>> seen_;
};

// The suffixes are compared as they stand, so the caller has to lower-case the name first.
bool is_bundle_folder_name(std::string_view lower_name) {
  return lower_name.ends_with(".vst3") || lower_name.ends_with(".component") ||
         lower_name.ends_with(".app");
}

bool accepted(const std::vector<std::string>& names, std::string_view lower_name) {
  for (const auto& name : names) {
    if (name == lower_name) return true;
  }
  return false;
}

// Depth-limited, capped walk; matching entries and other bundles are never entered. Entries
// come in the file system's order.
void walk(const fs::path& folder, const std::string& folder_text,
          const std::vector<std::string>& names, int depth, std::vector<Candidate>& found) {
  if (depth == 0 || found.size() >= kFoundPerRoot) return;
  std::error_code error;
  fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
  // The iterator cannot step over an entry it failed to read; such an error ends this folder.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (found.size() >= kFoundPerRoot) return;
    const auto& entry = *entries;
    std::string name = path_to_utf8(entry.path().filename());
    std::string lower = ascii_lower(name);
    // Tested before the entry's type, so a bundle that is a single file is found as well as one
    // that is a folder.
    if (!names.empty() && accepted(names, lower)) {
      found.push_back({windows_path::join(folder_text, name), entry.path()});
      continue;
    }
    std::error_code type_error;
    // An entry whose type cannot be read gives false and is passed over. Links to folders are
    // followed, so a link back to a parent is entered too; the depth limit ends such a loop.
    if (!entry.is_directory(type_error) || is_bundle_folder_name(lower)) continue;
    walk(entry.path(), windows_path::join(folder_text, name), names, depth - 1, found);
  }
}

// The suffix decides, and anything unrecognised counts as VST3. An ".app" is Standalone only when
// the target lists that format.
std::string format_of(const std::string& path, const ProductInstallTarget& target) {
  // ASCII lower-casing gives the same suffixes as full lower-casing: no other character
  // lower-cases to one of these letters.
  std::string lower = ascii_lower(path);
  if (lower.ends_with(".component")) return "AU";
  bool standalone = false;
  for (const auto& format : target.formats) standalone = standalone || format == "Standalone";
  if (standalone && lower.ends_with(".app")) return "Standalone";
  return "VST3";
}

bool exists(const Candidate& candidate) {
  // A path without a native form never counts as found; scan_product relies on this when it
  // dereferences the native path.
  if (!candidate.native) return false;
  std::error_code error;
  return fs::exists(fs::status(*candidate.native, error));
}

std::optional<Candidate> probe(std::string_view product_id, const ProductInstallTarget& target) {
  CandidateList candidates;
  if (target.windows_vst3_path) {
    candidates.add(*target.windows_vst3_path,
                   platform::windows_path_to_native(*target.windows_vst3_path));
  }
  if (auto standard = standard_folder_candidate(target.bundle_name)) {
    // Converted before the next line moves the text away.
    auto native = platform::windows_path_to_native(*standard);
    candidates.add(std::move(*standard), std::move(native));
  }

  auto names = accepted_bundle_names(product_id, target);
  for (const auto& root : search_roots(target)) {
    auto native = platform::windows_path_to_native(root);
    if (!native) continue;
    // A fresh list for each root, so the cap on found bundles applies to one root at a time and a
    // crowded folder cannot use up the share of the next.
    std::vector<Candidate> found;
    walk(*native, root, names, kWalkDepth, found);
    for (auto& candidate : found)
      candidates.add(std::move(candidate.text), std::move(candidate.native));
  }

  for (const auto& candidate : candidates.list()) {
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Only a plain file name may be joined to the standard folder. Windows drops the trailing
// dots and spaces of a name, so one made of nothing else names the folder itself (or its
// parent); a ':' names a data stream or a drive, and a separator another folder. Each would
// point at something that exists and report the product as installed.
std::optional<std::string> standard_folder_candidate(std::string_view bundle_name) {
  std::string_view trimmed = trim_unicode_whitespace(bundle_name);
  // An empty name ends here as well, since the search finds no character in it.
  if (trimmed.find_first_not_of(". ") == std::string_view::npos) return std::nullopt;
  if (bundle_name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  return windows_path::join(kStandardVst3Folder, bundle_name);
}

std::vector<std::string> accepted_bundle_names(std::string_view product_id,
                                               const ProductInstallTarget& target) {
  std::vector<std::string> names;
  std::string_view bundle = trim_unicode_whitespace(target.bundle_name);
  if (!bundle.empty()) add_unique(names, ascii_lower(bundle));
  // Without a dot rfind gives npos, and the minimum then keeps the whole name: both "Quillo.vst3"
  // and "Quillo" give the stem "Quillo".
  std::string_view stem = bundle.substr(0, std::min(bundle.rfind('.'), bundle.size()));
  stem = trim_unicode_whitespace(stem);
  // A name such as ".vst3" has no stem, so only the name itself is accepted; an empty bundle name
  // accepts nothing.
  if (stem.empty()) return names;

  std::vector<std::string_view> bases{stem};
  for (const auto& extra : kExtraNames) {
    if (extra.id == product_id)
      bases.insert(bases.end(), std::begin(extra.names), std::end(extra.names));
  }
  bool vst3 = has_format(target, "VST3");
  bool au = has_format(target, "AU");
  bool standalone = has_format(target, "Standalone");
  // For product "quillo" with bundle "Quillo.vst3" and the VST3 format alone, the result is
  // "quillo.vst3", "quillonative.vst3" and "quillowebview.vst3": the two spellings of the web view
  // name become equal in lower case and add_unique keeps one.
  for (auto base : bases) {
    std::string lower = ascii_lower(base);
    if (vst3) add_unique(names, lower + ".vst3");
    if (au) add_unique(names, lower + ".component");
    if (standalone) add_unique(names, lower + ".app");
  }
  return names;
}

std::vector<std::string> search_roots(const ProductInstallTarget& target) {
  std::vector<std::string> roots;
  auto add = [&roots](std::string root) {
    for (const auto& existing : roots) {
      if (windows_path::components(existing) == windows_path::components(root)) return;
    }
    roots.push_back(std::move(root));
  };
  if (target.windows_vst3_path) {
    // Searching beside the target's own path finds a bundle that sits there under another accepted
    // name.
    if (auto folder = windows_path::parent(*target.windows_vst3_path)) add(*folder);
  }
  add(std::string(kStandardVst3Folder));
  // Both variables get both suffixes, and repeats drop out. With PROGRAMFILES set to "C:\Program
  // Files" the first join repeats the standard folder and is dropped, while the second adds
  // "C:\Program Files\VST3".
  for (const char* variable : {"COMMONPROGRAMFILES", "PROGRAMFILES"}) {
    auto value = platform::env(variable);
    if (!value || !is_valid_utf8(*value)) continue;
    add(windows_path::join(windows_path::join(*value, "Common Files"), "VST3"));
    add(windows_path::join(*value, "VST3"));
  }
  return roots;
}

InstalledProduct scan_product(const Product& product, std::string_view platform) {
  InstalledProduct answer{.product_id = product.id};
  for (const auto& target : product.install_targets) {
    if (target.platform != platform) continue;
    auto found = probe(product.id, target);
    if (!found) continue;
    answer.installed = true;
    answer.format = format_of(found->text, target);
    // Safe to dereference, because probe returns only candidates that passed the exists check.
    answer.version = read_bundle_version(*found->native);
    // Moved last, since format_of still needs the text above.
    answer.path = std::move(found->text);
    return answer;
  }
  return answer;
}

// Gives one answer per product in the order of the input, also for those not installed, so
// positions in the two lists correspond.
std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products) {
  std::vector<InstalledProduct> answers;
  answers.reserve(products.size());
  for (const auto& product : products) answers.push_back(scan_product(product, app::kPlatform));
  return answers;
}

}  // namespace hub
