/*
 * Opens the folder that keeps the services' keys and certificates between starts, filling in what
 * is not there yet. open_state_dir makes the folder, then prepares the TLS files, the manifest key
 * and the update key in turn, and returns the first error it meets. Keys found on disk are loaded
 * again, so clients set up with the public halves keep working after a restart.
 */
#include "state_dir.h"

#include "files.h"

namespace devservices {

namespace {

// Only a missing file leads to a new key. One that exists but cannot be read or parsed is an
// error, because a silent replacement would no longer match public keys already handed out.
Result<PKey> manifest_key(const std::filesystem::path& root) {
  const auto path = root / "manifest-key.pem";
  if (std::filesystem::exists(path)) {
    auto text = read_file(path);
    if (!text) return std::unexpected(text.error());
    return read_private_key_pem(*text);
  }
  auto key = generate_rsa_key(3072);
  if (!key) return key;
  auto pem = private_key_pem(key->get());
  if (!pem) return std::unexpected(pem.error());
  // Saved before it is returned, so no run signs with a key that the next start could not load.
  if (auto written = write_file(path, *pem, FileMode::Private); !written) {
    return std::unexpected(written.error());
  }
  return key;
}

// Loading takes both files. If either is missing, a new pair is made and both are written, so
// deleting update.pub alone also changes the secret key.
Result<MinisignKey> update_key(const std::filesystem::path& root) {
  const auto secret_path = root / "update-key.pem";
  const auto public_path = root / "update.pub";
  if (std::filesystem::exists(secret_path) && std::filesystem::exists(public_path)) {
    auto secret = read_file(secret_path);
    auto public_file = read_file(public_path);
    if (!secret || !public_file) return fail("cannot read the update key in " + root.string());
    return load_minisign_key(*secret, *public_file);
  }
  auto key = generate_minisign_key();
  if (!key) return key;
  auto pem = private_key_pem(key->secret.get());
  if (!pem) return std::unexpected(pem.error());
  auto public_file = minisign_public_key_file(*key);
  if (!public_file) return std::unexpected(public_file.error());
  if (auto written = write_file(secret_path, *pem, FileMode::Private); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = write_file(public_path, *public_file); !written) {
    return std::unexpected(written.error());
  }
  return key;
}

}  // namespace

Result<StateDir> open_state_dir(const std::filesystem::path& root_in) {
  std::error_code ec;
  std::filesystem::create_directories(root_in, ec);
  if (ec) return fail("cannot create state folder " + root_in.string() + ": " + ec.message());
  // canonical needs an existing path, hence its place after the folder is created. The result is
  // absolute, so paths built from it do not depend on the working directory.
  const auto root = std::filesystem::canonical(root_in);
  std::filesystem::create_directories(root / "installers", ec);

  auto tls = ensure_tls_files(root);
  if (!tls) return std::unexpected(tls.error());
  auto manifest = manifest_key(root);
  if (!manifest) return std::unexpected(manifest.error());
  auto manifest_public = public_key_pem(manifest->get());
  if (!manifest_public) return std::unexpected(manifest_public.error());
  // Derived from the private key and rewritten on each start, so the file follows the key in use.
  if (auto written = write_file(root / "manifest-public.pem", *manifest_public); !written) {
    return std::unexpected(written.error());
  }
  auto update = update_key(root);
  if (!update) return std::unexpected(update.error());
  auto update_public = minisign_public_key_file(*update);
  if (!update_public) return std::unexpected(update_public.error());

  // The two foreign keys live in memory only and differ on each start.
  auto foreign_update = generate_minisign_key();
  if (!foreign_update) return std::unexpected(foreign_update.error());
  // A small key is enough to be refused; it only has to be someone else's.
  auto foreign_manifest = generate_rsa_key(2048);
  if (!foreign_manifest) return std::unexpected(foreign_manifest.error());

  // The values follow the order of StateDir's fields.
  return StateDir{root,
                  *tls,
                  std::move(*manifest),
                  std::move(*manifest_public),
                  std::move(*update),
                  std::move(*update_public),
                  std::move(*foreign_update),
                  std::move(*foreign_manifest)};
}

}  // namespace devservices
