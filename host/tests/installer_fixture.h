#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/sha256.h"
#include "products/download.h"

namespace hub::testing {

// Writes an installer the way a download or a bundle copy does once its digest matched, so
// that launch_installer will start it.
inline std::filesystem::path write_verified_installer(const std::filesystem::path& path,
                                                      const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  BodyBytes body;
  EXPECT_TRUE(body.append(bytes));
  auto digest = make_sha256();
  digest->update(bytes);
  auto saved = save_verified_installer(installer_writes(), path, std::move(body),
                                       digest->finish_hex(), nullptr);
  EXPECT_TRUE(saved) << saved.error().message();
  return path;
}

}  // namespace hub::testing
