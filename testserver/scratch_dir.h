/*
 * Makes a randomly named directory below the system's temporary directory, lets a test place files
 * in it, and deletes the tree in the destructor.
 */
#pragma once

// A fresh directory for one test, removed with everything in it afterwards.

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolva::testserver {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate =
          std::filesystem::temp_directory_path() /
          ("tolva-testserver-" + std::to_string(random()) + "-" + std::to_string(random()));
      // False means the name is already taken, so another is tried; other failures throw at once.
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no scratch directory");
  }
  ~ScratchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the directory, creating the directories on the way.
  void Write(const std::filesystem::path& relative, std::string_view content) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    // Binary mode keeps CR LF in the content exactly as given.
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tolva::testserver
