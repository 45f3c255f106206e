// A fresh folder for one test, and reading and writing whole files in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace tabulon::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A fixture whose test runs with a new empty folder, removed afterwards
// (permissions taken away by the test are given back first). With
// `enter_folder` the folder is also the working folder during the test, so
// that relative names, include names among them, resolve in it.
class scratch_folder : public ::testing::Test {
 protected:
  explicit scratch_folder(bool enter_folder = false) : enter_(enter_folder) {}

  void SetUp() override {
    char pattern[] = "/tmp/tabulon-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (enter_) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(dir_);
    }
  }

  void TearDown() override {
    std::error_code ec;
    if (enter_) std::filesystem::current_path(old_cwd_, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path at(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;

 private:
  bool enter_;
  std::filesystem::path old_cwd_;
};

}  // namespace tabulon::testing
