#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"

namespace devservices {

struct ReleaseSpec {
  std::string product_id;
  std::string product_name;
  std::string version;
  std::string channel;
  std::string platform;
  std::string installer_kind;
  std::string release_date;
  std::string min_os;
  Json notes;
  bool listed = true;  // unlisted releases are served but left out of the manifest
  // How long the installer runs before it writes the bundle, so a benchmark can give every
  // installer the same fixed time; 0 for an installer that runs as fast as it can.
  int installer_seconds = 0;

  std::string file_name() const { return product_name + "_v" + version + "_setup.exe"; }
  std::string url_path() const { return "/downloads/" + product_id + "/" + file_name(); }
};

struct Catalogue {
  Json products;  // the manifest's product records, as written in the fixture
  std::vector<ReleaseSpec> releases;

  const Json* product(const std::string& id) const;
};

Result<Catalogue> load_catalogue(const std::filesystem::path& file);

}  // namespace devservices
