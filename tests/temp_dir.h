#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

namespace tolva::testing {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolva-XXXXXX").string();
    path_ = MakeUnique(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory with a trailing separator ("\\" on Windows, as the client
  // derives its own directory from its path there).
  std::string path() const { return path_.string() + static_cast<char>(std::filesystem::path::preferred_separator); }

  std::string Make(const std::string& sub) const {
    std::filesystem::create_directories(path_ / sub);
    return (path_ / sub).string() + "/";
  }

 private:
  static std::filesystem::path MakeUnique(const std::string& pattern) {
    for (int i = 0;; ++i) {
      auto candidate = std::filesystem::path(pattern.substr(0, pattern.size() - 6) +
                                             std::to_string(std::random_device{}()) + "-" +
                                             std::to_string(i));
      if (std::filesystem::create_directory(candidate)) return candidate;
    }
  }

  std::filesystem::path path_;
};

// A path as the client holds names (UTF-8 on Windows, where the C++ library
// would take a string in the ANSI code page), for the C++ library.
inline std::filesystem::path LibraryPath(const std::string& path) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
#else
  return path;
#endif
}

inline void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(LibraryPath(path), std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadTextFile(const std::string& path) { return ReadFileBytes(LibraryPath(path)); }

// The names in dir, hidden ones included.
inline std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Each name in dir, hidden ones included, with the file's bytes; a directory
// shows as kDirectoryEntry. Empty when dir does not exist.
inline constexpr char kDirectoryEntry[] = "<directory>";
inline std::map<std::string, std::string> FileContents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    contents[e.path().filename().string()] = e.is_directory() ? kDirectoryEntry : ReadFileBytes(e.path());
  }
  return contents;
}

}  // namespace tolva::testing
