#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "result.h"

namespace devservices {

struct BuiltFile {
  std::string url_path;  // where the HTTPS listener serves it
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t size = 0;
  std::shared_ptr<const std::string> bytes;
};

struct Installers {
  std::vector<BuiltFile> products;  // one per catalogue release, same order
  BuiltFile hub_msi;                // offered as "windows-x86_64-msi"
  BuiltFile hub_exe;                // offered as "windows-x86_64"

  const BuiltFile* find(std::string_view url_path) const;
};

// The installer script of a product release: silent, it writes the bundle's module file.
std::string product_script(const ReleaseSpec& release);

// Builds every installer with makensis and wixl, or reuses an earlier build whose inputs
// were the same. Product installers come out byte-identical on every build, so their
// digests can be written down elsewhere.
Result<Installers> build_installers(const std::filesystem::path& cache, const Catalogue& catalogue,
                                    const std::string& hub_version);

// A package made elsewhere (the real Hub's), served under /hub/packages/ by its file name.
Result<BuiltFile> hub_package(const std::filesystem::path& path);

}  // namespace devservices
