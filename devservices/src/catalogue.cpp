/*
 * Reads the catalogue fixture and turns its release entries into ReleaseSpec records.
 * load_catalogue takes over the product records first, because each release looks up its product
 * there to get its name. The first bad entry fails the whole load, so a caller gets a complete
 * catalogue or an error.
 */
#include "catalogue.h"

#include "files.h"

namespace devservices {

namespace {

// Names and versions end up in installer scripts and file names; keep them plain.
bool plain(const std::string& text) {
  // An empty text would pass the loop below, so it is refused here; a product record without a
  // name ends up here too.
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Compares ids in order, so the first of two equal ids wins. The pointer leads into products and
// holds only while that list stays unchanged.
const Json* Catalogue::product(const std::string& id) const {
  for (const auto& entry : products) {
    if (entry.value("id", "") == id) return &entry;
  }
  return nullptr;
}

Result<Catalogue> load_catalogue(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return std::unexpected(text.error());
  const Json document = Json::parse(*text, nullptr, false);
  // With exceptions off, broken JSON comes back as a discarded value; contains is false for
  // anything but an object.
  if (document.is_discarded() || !document.contains("products") || !document.contains("releases")) {
    return fail(file.string() + " is not a catalogue");
  }
  Catalogue catalogue;
  catalogue.products = document["products"];
  for (const auto& entry : document["releases"]) {
    ReleaseSpec release;
    release.product_id = entry.value("productId", "");
    const Json* product = catalogue.product(release.product_id);
    if (product == nullptr) return fail("release names unknown product " + release.product_id);
    release.product_name = product->value("name", "");
    release.version = entry.value("version", "");
    release.channel = entry.value("channel", "stable");
    release.platform = entry.value("platform", "windows-x64");
    release.installer_kind = entry.value("installerKind", "exe");
    release.release_date = entry.value("releaseDate", "");
    release.min_os = entry.value("minOs", "");
    release.notes = entry.value("notes", Json::array());
    release.listed = entry.value("listed", true);
    // Kept as Json so that 1.5 or "5" is refused instead of converted. The range is checked before
    // narrowing to int, and 600 seconds still fits once product_script turns it into 600000
    // milliseconds.
    const Json seconds = entry.value("installerSeconds", Json(0));
    if (!seconds.is_number_integer() || seconds.get<long long>() < 0 ||
        seconds.get<long long>() > 600) {
      return fail("release " + release.product_id + " needs installerSeconds from 0 to 600");
    }
    release.installer_seconds = seconds.get<int>();
    if (!plain(release.product_name) || !plain(release.version)) {
      return fail("release " + release.product_id + " has an unusable name or version");
    }
    catalogue.releases.push_back(std::move(release));
  }
  return catalogue;
}

}  // namespace devservices
