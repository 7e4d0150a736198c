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
