/*
 * Turns JSON from the page into records and records back into JSON. A decoder first makes sure it
 * has an object, then reads the members one after another; the first failure ends the decoding, so
 * the caller gets either a whole record or one error. The path argument grows on the way down,
 * which lets the message point at the exact member. Unknown members are ignored.
 */
#include "records/records.h"

#include "bridge/args.h"
#include "core/strings.h"

namespace hub {
namespace {

std::string member_path(const std::string& path, std::string_view key) {
  return concat(path, ".", key);
}

// Callers run require_object first, so a value of the wrong kind is reported as such and not as a
// missing member.
ErrorOr<const Json*> object_member(const Json& object, const std::string& path,
                                   std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(concat("`", member_path(path, key), "` is missing"));
  // Points into the caller's JSON, so it may be used only while that value lives unchanged. A
  // member that is null counts as present and fails later, at the type check.
  return &*it;
}

Error wrong_type(const std::string& path, std::string_view expected, const Json& found) {
  return Error(concat("`", path, "` must be ", expected, ", found ", json_type_name(found)));
}

ErrorOr<void> require_object(const Json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(wrong_type(path, "an object", value));
  return {};
}

// Only the type is checked: an empty string passes, null does not.
ErrorOr<std::string> required_text(const Json& object, const std::string& path,
                                   std::string_view key) {
  const Json* value = TRY(object_member(object, path, key));
  if (!value->is_string())
    return std::unexpected(wrong_type(member_path(path, key), "text", *value));
  return value->get<std::string>();
}

ErrorOr<std::optional<std::string>> optional_text(const Json& object, const std::string& path,
                                                  std::string_view key) {
  auto it = object.find(key);
  // A missing member and an explicit null both mean no value; anything else that is not text is an
  // error.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(wrong_type(member_path(path, key), "text", *it));
  return it->get<std::string>();
}

// `decode` takes an item and its path and returns an ErrorOr<T>. The first bad item fails the
// whole list.
template <class T, class Decode>
ErrorOr<std::vector<T>> list_of(const Json& value, const std::string& path, Decode decode) {
  if (!value.is_array()) return std::unexpected(wrong_type(path, "a list", value));
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Indexes count from zero, so the second item of `products` is reported as `products[1]`.
    out.push_back(TRY(decode(value[i], concat(path, "[", i, "]"))));
  }
  return out;
}

// Has the same shape as the record decoders, so that list_of can call it for plain text items.
ErrorOr<std::string> text_item(const Json& value, const std::string& path) {
  if (!value.is_string()) return std::unexpected(wrong_type(path, "text", value));
  return value.get<std::string>();
}

Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

ErrorOr<ProductInstallTarget> decode_install_target(const Json& value, const std::string& path) {
  TRY(require_object(value, path));
  ProductInstallTarget target;
  target.platform = TRY(required_text(value, path, "platform"));
  target.bundle_name = TRY(required_text(value, path, "bundleName"));
  // The member is required, but the list may be empty, and its words are not compared with the
  // known formats.
  const Json* formats = TRY(object_member(value, path, "formats"));
  target.formats = TRY(list_of<std::string>(*formats, member_path(path, "formats"), text_item));
  target.windows_vst3_path = TRY(optional_text(value, path, "windowsVst3Path"));
  target.macos_vst3_path = TRY(optional_text(value, path, "macosVst3Path"));
  target.macos_au_path = TRY(optional_text(value, path, "macosAuPath"));
  return target;
}

ErrorOr<Product> decode_product(const Json& value, const std::string& path) {
  TRY(require_object(value, path));
  Product product;
  product.id = TRY(required_text(value, path, "id"));
  const Json* targets = TRY(object_member(value, path, "installTargets"));
  // Paths nest through both lists: a missing name in the third target of the first product is
  // reported as `products[0].installTargets[2].bundleName`.
  product.install_targets = TRY(list_of<ProductInstallTarget>(
      *targets, member_path(path, "installTargets"), decode_install_target));
  return product;
}

ErrorOr<std::vector<Product>> decode_products(const Json& value, const std::string& path) {
  return list_of<Product>(value, path, decode_product);
}

ErrorOr<ProductRelease> decode_release(const Json& value, const std::string& path) {
  TRY(require_object(value, path));
  ProductRelease release;
  release.product_id = TRY(required_text(value, path, "productId"));
  release.version = TRY(required_text(value, path, "version"));
  release.platform = TRY(required_text(value, path, "platform"));
  release.url = TRY(required_text(value, path, "url"));
  release.sha256 = TRY(required_text(value, path, "sha256"));
  release.installer_kind = TRY(required_text(value, path, "installerKind"));
  return release;
}

Json encode(const InstalledProduct& record) {
  Json out = Json::object();
  out["productId"] = record.product_id;
  out["installed"] = record.installed;
  // An absent value is written as null and the key is kept, so the page sees the same members for
  // every product.
  out["version"] = optional_json(record.version);
  out["path"] = optional_json(record.path);
  out["format"] = optional_json(record.format);
  out["problems"] = record.problems;
  return out;
}

Json encode(const std::vector<InstalledProduct>& records) {
  // Starts as an array so that no records encode as [] and not as null.
  Json out = Json::array();
  for (const auto& record : records) out.push_back(encode(record));
  return out;
}

Json encode(const DownloadedInstaller& record) {
  Json out = Json::object();
  out["path"] = record.path;
  out["sha256"] = record.sha256;
  out["sizeBytes"] = record.size_bytes;
  return out;
}

}  // namespace hub
