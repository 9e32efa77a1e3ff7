// The layers of the client include only downwards: a file of a layer may
// include its own layer's headers and those of the layers below it, nothing
// else of the project. Only a layer's tests themselves (NAME_test.cc) may
// reach any layer and tests/; what tests share lives under tests/, so that
// no header beside product code points back up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace tolva {
namespace {

// Each layer with the layers it may include besides itself.
const std::map<std::string, std::set<std::string>> kLayersBelow = {
    {"platform", {}},
    {"net", {"platform"}},
    {"messages", {"platform"}},
    {"settings", {"platform", "net"}},
    {"server", {"platform", "net", "messages", "settings"}},
    {"orders", {"platform", "net", "messages", "settings", "server"}},
    {"downloads", {"platform", "net", "messages", "settings", "server"}},
    {"app", {"platform", "net", "messages", "settings", "server", "orders", "downloads"}},
};

bool IsHeldToItsLayer(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return extension == ".h" || (extension == ".cc" && !file.stem().string().ends_with("_test"));
}

// The project directory of every quoted include of file, e.g. "server" for
// #include "server/tolva_classes.h".
std::set<std::string> IncludedLayers(const std::filesystem::path& file) {
  std::set<std::string> layers;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string directive = "#include \"";
    if (line.rfind(directive, 0) != 0) continue;
    size_t slash = line.find('/', directive.size());
    if (slash != std::string::npos) layers.insert(line.substr(directive.size(), slash - directive.size()));
  }
  return layers;
}

TEST(LayeringTest, NoFileButATestIncludesALayerAboveItsOwn) {
  const std::filesystem::path root = TOLVA_SOURCE_DIR;
  int files_read = 0;
  for (const auto& [layer, below] : kLayersBelow) {
    for (const auto& entry : std::filesystem::directory_iterator(root / layer)) {
      if (!IsHeldToItsLayer(entry.path())) continue;
      ++files_read;
      for (const std::string& included : IncludedLayers(entry.path())) {
        bool allowed = included == layer || below.count(included) != 0;
        EXPECT_TRUE(allowed) << layer << "/" << entry.path().filename().string() << " includes " << included
                             << "/, which is not below " << layer << "/";
      }
    }
  }
  EXPECT_GT(files_read, 0) << "no file of a layer found below " << root;
}

}  // namespace
}  // namespace tolva
