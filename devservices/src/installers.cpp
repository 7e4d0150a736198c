/*
 * Produces the installers the download host serves, as files held in memory with their digests.
 * Each build starts as a recipe text, an NSIS script or a WiX source, whose hash names a cache
 * folder. If that folder already has the output, the tool is not run; otherwise it writes to a
 * temporary name that is renamed on success. finish then loads the result and pairs it with its
 * URL path, and Installers::find looks files up by that path.
 */
#include "installers.h"

#include "crypto.h"
#include "files.h"
#include "process.h"

namespace devservices {

namespace {

// Bumped whenever a script below changes in a way its text would not show.
constexpr std::string_view kRecipeVersion = "1";

}  // namespace

// Assembles the NSIS script from the release's name, version and wait. The texts go in without
// escaping, so a quote or a dollar sign would change the script; load_catalogue admits only
// letters, digits, dots, hyphens and underscores. A wait of 5 seconds becomes "Sleep 5000", ahead
// of any file being written.
std::string product_script(const ReleaseSpec& release) {
  // Only a release that asks for a wait gets one, so every other script, and so its cached
  // build and digest, stays as it was.
  const std::string wait =
      release.installer_seconds > 0
          ? "  Sleep " + std::to_string(release.installer_seconds * 1000) + "\n"
          : "";
  // NSIS expands the variable when the installer runs, so the bundle lands in the target machine's
  // 64-bit common files folder.
  const std::string bundle = "$COMMONFILES64\\VST3\\" + release.product_name + ".vst3";
  // The module file is written by the installer rather than packed with File, so no file
  // time ends up in the package and every build has the same bytes.
  return "Unicode true\n"
         "Target amd64-unicode\n"
         "SetCompressor /SOLID lzma\n"
         "Name \"" +
         release.product_name + " " + release.version +
         "\"\n"
         "RequestExecutionLevel admin\n"
         "SilentInstall silent\n"
         "Section\n" +
         wait + "  SetOutPath \"" + bundle +
         "\\Contents\\Resources\"\n"
         "  FileOpen $0 \"$OUTDIR\\moduleinfo.json\" w\n"
         "  FileWrite $0 '{\"Version\": \"" +
         release.version +
         "\"}'\n"
         "  FileClose $0\n"
         "SectionEnd\n";
}

namespace {

// The version stands in both the display name and the written file, so each version has its own
// script text and with it its own cache folder.
std::string hub_script(const std::string& version) {
  return "Unicode true\n"
         "Target amd64-unicode\n"
         "SetCompressor /SOLID lzma\n"
         "Name \"Halvane Hub " +
         version +
         "\"\n"
         "RequestExecutionLevel admin\n"
         "SilentInstall silent\n"
         "Section\n"
         "  SetOutPath \"$PROGRAMFILES64\\Halvane Hub\"\n"
         "  FileOpen $0 \"$OUTDIR\\hub-version.txt\" w\n"
         "  FileWrite $0 \"" +
         version +
         "\"\n"
         "  FileClose $0\n"
         "SectionEnd\n";
}

// A name-based identifier, so each Hub version gets its own product code on every build.
std::string guid_for(std::string_view seed) {
  // The 64 hex digits of the digest are more than needed. Digits 12 and 16 are skipped and a fixed
  // 4 and a take their places, which gives the 8-4-4-4-12 form of a version 4 GUID while the same
  // seed still gives the same value.
  const std::string h = sha256_hex(seed);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) +
         "-" + h.substr(20, 12);
}

// The product code follows the version, while the upgrade code and the component GUID stay fixed.
// Windows Installer needs the constant upgrade code to see two versions as the same product and
// replace the older one.
std::string hub_wxs(const std::string& version, const std::string& payload_source) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id=")" +
         guid_for("halvane-hub-product-" + version) +
         R"(" Name="Halvane Hub" Language="1033" Version=")" + version +
         R"(" Manufacturer="Halvane" UpgradeCode="2b9e1c4d-7a3f-4e6b-8d5c-1f0a9b8c7d6e">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Halvane Hub is already installed."/>
    <Media Id="1" Cabinet="hub.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Halvane Hub">
          <Component Id="HubVersion" Guid="3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f" Win64="yes">
            <File Id="HubVersionFile" Name="hub-version.txt" Source=")" +
         payload_source +
         R"(" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="HubVersion"/></Feature>
  </Product>
</Wix>
)";
}

// Loads a finished package into memory, so later requests are served without reading the disk
// again.
Result<BuiltFile> finish(const std::filesystem::path& path, std::string url_path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  BuiltFile file;
  file.url_path = std::move(url_path);
  file.path = path;
  // Digest and size have to be taken before the bytes are moved into the shared string below.
  file.sha256 = sha256_hex(*bytes);
  file.size = bytes->size();
  file.bytes = std::make_shared<const std::string>(std::move(*bytes));
  return file;
}

// Each build lives in a folder named after its inputs; a folder with the output in it is
// a finished build.
struct CacheSlot {
  std::filesystem::path dir;
  std::filesystem::path output;
  // True when the output existed before this run; the folder alone does not count, as a failed
  // build leaves one behind.
  bool ready = false;
};

// Hashes the recipe version and the recipe, and keeps 24 hex digits as the folder name. The file
// name is not part of the hash but is part of the readiness check, so the same recipe under
// another name is built again in the same folder.
Result<CacheSlot> cache_slot(const std::filesystem::path& cache, std::string_view recipe,
                             const std::string& file_name) {
  CacheSlot slot;
  slot.dir =
      cache / sha256_hex(std::string(kRecipeVersion) + "\n" + std::string(recipe)).substr(0, 24);
  slot.output = slot.dir / file_name;
  slot.ready = std::filesystem::exists(slot.output);
  std::error_code ec;
  std::filesystem::create_directories(slot.dir, ec);
  if (ec) return fail("cannot create " + slot.dir.string() + ": " + ec.message());
  return slot;
}

Result<std::filesystem::path> build_nsis(const std::filesystem::path& cache,
                                         const std::string& script, const std::string& file_name) {
  // The tool's name leads the recipe, which keeps NSIS and WiX builds apart in the cache.
  auto slot = cache_slot(cache, "makensis\n" + script, file_name);
  if (!slot) return std::unexpected(slot.error());
  if (slot->ready) return slot->output;
  const auto script_path = slot->dir / "installer.nsi";
  if (auto written = write_file(script_path, script); !written) {
    return std::unexpected(written.error());
  }
  // A build that breaks off leaves only this name, which cache_slot does not take for a finished
  // output. Staying in the same folder keeps the rename within one file system.
  const auto partial = slot->dir / ("building-" + file_name);
  // OutFile is given on the command line rather than in the script, so the output path does not
  // enter the cache key. It comes before the script's path because makensis handles its arguments
  // in order.
  if (auto ran = run_tool({"makensis", "-NOCD", "-V2", "-XOutFile \"" + partial.string() + "\"",
                           script_path.string()},
                          slot->dir / "makensis.log");
      !ran) {
    return std::unexpected(ran.error());
  }
  std::filesystem::rename(partial, slot->output);
  return slot->output;
}

Result<std::filesystem::path> build_msi(const std::filesystem::path& cache,
                                        const std::string& version, const std::string& file_name) {
  // wixl reads the payload relative to the .wxs file, which keeps the recipe free of paths.
  const std::string wxs_text = hub_wxs(version, "hub-version.txt");
  // The payload holds only the version, which is also in the WiX text, so hashing that text covers
  // both inputs.
  auto slot = cache_slot(cache, "wixl\n" + wxs_text, file_name);
  if (!slot) return std::unexpected(slot.error());
  if (slot->ready) return slot->output;
  // The name must match the Source given to hub_wxs, and the file must lie beside the .wxs file.
  const auto payload = slot->dir / "hub-version.txt";
  const auto wxs = slot->dir / "hub.wxs";
  if (auto written = write_file(payload, version); !written)
    return std::unexpected(written.error());
  if (auto written = write_file(wxs, wxs_text); !written) {
    return std::unexpected(written.error());
  }
  const auto partial = slot->dir / ("building-" + file_name);
  if (auto ran = run_tool({"wixl", "-a", "x64", "-o", partial.string(), wxs.string()},
                          slot->dir / "wixl.log");
      !ran) {
    return std::unexpected(ran.error());
  }
  std::filesystem::rename(partial, slot->output);
  return slot->output;
}

}  // namespace

// Matches the whole path exactly, products first. The pointer leads into this object, so it must
// not outlive it or a change to the product list; null means no such file.
const BuiltFile* Installers::find(std::string_view url_path) const {
  for (const auto& file : products) {
    if (file.url_path == url_path) return &file;
  }
  if (hub_msi.url_path == url_path) return &hub_msi;
  if (hub_exe.url_path == url_path) return &hub_exe;
  return nullptr;
}

// Runs no tool and uses no cache: a package at "out/Hub.msi" is read as it is and gets the path
// "/hub/packages/Hub.msi".
Result<BuiltFile> hub_package(const std::filesystem::path& path) {
  return finish(path, "/hub/packages/" + path.filename().string());
}

// Builds one after another and stops at the first failure. Outputs finished by then stay in the
// cache, so the next run picks up from them.
Result<Installers> build_installers(const std::filesystem::path& cache, const Catalogue& catalogue,
                                    const std::string& hub_version) {
  Installers installers;
  for (const auto& release : catalogue.releases) {
    auto path = build_nsis(cache, product_script(release), release.file_name());
    if (!path) return std::unexpected(path.error());
    auto built = finish(*path, release.url_path());
    if (!built) return std::unexpected(built.error());
    installers.products.push_back(std::move(*built));
  }

  // The same name serves as the output file and as the end of the URL path; version 1.2.0 gives a
  // name ending in "_1.2.0_x64-setup.exe".
  const std::string exe_name = "Halvane_Hub_" + hub_version + "_x64-setup.exe";
  auto exe = build_nsis(cache, hub_script(hub_version), exe_name);
  if (!exe) return std::unexpected(exe.error());
  auto exe_file = finish(*exe, "/hub/packages/" + exe_name);
  if (!exe_file) return std::unexpected(exe_file.error());
  installers.hub_exe = std::move(*exe_file);

  const std::string msi_name = "Halvane_Hub_" + hub_version + "_x64_en-US.msi";
  auto msi = build_msi(cache, hub_version, msi_name);
  if (!msi) return std::unexpected(msi.error());
  auto msi_file = finish(*msi, "/hub/packages/" + msi_name);
  if (!msi_file) return std::unexpected(msi_file.error());
  installers.hub_msi = std::move(*msi_file);
  return installers;
}

}  // namespace devservices
