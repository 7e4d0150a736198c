#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace hub {

// The standard VST3 folder; bundles there are found without a folder walk.
inline constexpr std::string_view kStandardVst3Folder = "C:\\Program Files\\Common Files\\VST3";
// The walk keeps at most this many bundles per searched folder.
inline constexpr std::size_t kFoundPerRoot = 64;

// The bundle's path in the standard folder, tried before any walk; nothing when the bundle
// name is not a plain file name there.
std::optional<std::string> standard_folder_candidate(std::string_view bundle_name);

// Lower-case file and folder names that count as the target's bundle during the walk.
std::vector<std::string> accepted_bundle_names(std::string_view product_id,
                                               const ProductInstallTarget& target);

// The folders walked for the target's bundle, in order, without duplicates.
std::vector<std::string> search_roots(const ProductInstallTarget& target);

// Looks on this computer for the product's bundle of the given platform's install targets.
// Never fails: whatever cannot be read is passed over.
InstalledProduct scan_product(const Product& product, std::string_view platform);

std::vector<InstalledProduct> scan_installed_products(const std::vector<Product>& products);

}  // namespace hub
