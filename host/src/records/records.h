/*
 * Holds the plain records exchanged with the page: products and releases come in through the
 * decoders, scan and download results go out through the encoders. An optional member keeps "not
 * given" apart from an empty text.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace hub {

struct ProductInstallTarget {
  std::string platform;
  std::string bundle_name;
  // The scanner acts on "VST3", "AU" and "Standalone"; another word is kept but adds no bundle
  // names.
  std::vector<std::string> formats;
  std::optional<std::string> windows_vst3_path;
  std::optional<std::string> macos_vst3_path;
  std::optional<std::string> macos_au_path;
};

struct Product {
  std::string id;
  // Order matters: the scan stops at the first target of its platform that has a bundle.
  std::vector<ProductInstallTarget> install_targets;
};

struct ProductRelease {
  std::string product_id;
  std::string version;
  std::string platform;
  std::string url;
  std::string sha256;
  std::string installer_kind;
};

struct InstalledProduct {
  std::string product_id;
  bool installed = false;
  // The scan leaves this, the path and the format empty when nothing was found.
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::string> format;
  std::vector<std::string> problems;
};

struct DownloadedInstaller {
  std::string path;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// Decoders name the failing member by its path (`products[1].installTargets`) so the
// bridge's argument error says exactly what the page sent wrong.
ErrorOr<ProductInstallTarget> decode_install_target(const Json& value, const std::string& path);
ErrorOr<Product> decode_product(const Json& value, const std::string& path);
ErrorOr<std::vector<Product>> decode_products(const Json& value, const std::string& path);
ErrorOr<ProductRelease> decode_release(const Json& value, const std::string& path);

Json encode(const InstalledProduct& record);
Json encode(const DownloadedInstaller& record);
Json encode(const std::vector<InstalledProduct>& records);

}  // namespace hub
