// What Windows itself reads from TolvaClient.exe: the version resource that
// Explorer shows, which must say what --version says, and the manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/windows_text.h"
#include "tests/client_install.h"

namespace tolva {
namespace {

using testing::ClientInstall;

// The version resource of the executable at path, as GetFileVersionInfo reads it.
class VersionResource {
 public:
  explicit VersionResource(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool Found() const { return !data_.empty(); }

  // "MAJOR.MINOR.BUILD.REVISION" of the fixed part, for the file or the product.
  std::string Fixed(bool product) const {
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(data_.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return {};
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    const DWORD high = product ? info->dwProductVersionMS : info->dwFileVersionMS;
    const DWORD low = product ? info->dwProductVersionLS : info->dwFileVersionLS;
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
  }

  // A string of the U.S. English, Unicode table.
  std::optional<std::string> Text(const std::wstring& name) const {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
    if (!::VerQueryValueW(data_.data(), key.c_str(), &value, &length)) return std::nullopt;
    return NarrowUtf8(static_cast<const wchar_t*>(value));
  }

 private:
  std::vector<char> data_;
};

// The executable's manifest as its resource holds it; empty for none.
std::string ManifestOf(const std::wstring& path) {
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string manifest;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    if (HGLOBAL loaded = ::LoadResource(module, found)) {
      manifest.assign(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
    }
  }
  ::FreeLibrary(module);
  return manifest;
}

TEST(WindowsExecutableTest, TheVersionResourceSaysTheVersionThatTheClientShows) {
  ClientInstall client;
  ASSERT_EQ(client.Run({"--version"}).exit_code, 0);
  const std::string shown = client.Stdout();
  const std::string prefix = "TolvaClient ";
  ASSERT_EQ(shown.rfind(prefix, 0), 0u) << shown;
  const std::string version = shown.substr(prefix.size(), shown.find_first_of("\r\n") - prefix.size());

  const VersionResource resource(*WidenUtf8(client.Argv({}).back()));
  ASSERT_TRUE(resource.Found()) << "no version resource in " << client.Argv({}).back();
  EXPECT_EQ(resource.Text(L"ProductVersion"), version);
  EXPECT_EQ(resource.Text(L"FileVersion"), version);
  EXPECT_EQ(resource.Fixed(false), version + ".0");
  EXPECT_EQ(resource.Fixed(true), version + ".0");
  EXPECT_EQ(resource.Text(L"ProductName"), "TolvaClient");
  EXPECT_EQ(resource.Text(L"CompanyName"), "TolvaClient developers");
  EXPECT_EQ(resource.Text(L"OriginalFilename"), "TolvaClient.exe");
}

TEST(WindowsExecutableTest, TheManifestRunsAsTheInvokerAndTakesLongPaths) {
  ClientInstall client;
  const std::string manifest = ManifestOf(*WidenUtf8(client.Argv({}).back()));
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << client.Argv({}).back();
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  // The texts are in the ANSI code page; a UTF-8 one would change what the log holds.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace tolva
