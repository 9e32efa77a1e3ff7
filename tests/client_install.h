#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/process.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

#ifdef _WIN32
inline constexpr char kClientExecutable[] = "TolvaClient.exe";
#else
inline constexpr char kClientExecutable[] = "TolvaClient";
#endif

// The client that end-to-end tests run: the one of this build, unless
// TOLVA_TEST_CLIENT names the executable of another build (its catalogue
// beside it), which TOLVA_TEST_LAUNCHER, when set, starts. That is how the
// Windows client runs under Wine against servers that only Linux can start.
struct ClientUnderTest {
  std::filesystem::path executable;
  std::string launcher;  // empty: the executable starts by itself

  static ClientUnderTest FromEnvironment() {
    const char* other = std::getenv("TOLVA_TEST_CLIENT");
    if (other == nullptr || *other == '\0') {
      return {std::filesystem::path(TOLVA_BINARY_DIR) / kClientExecutable, ""};
    }
    const char* launcher = std::getenv("TOLVA_TEST_LAUNCHER");
    return {other, launcher == nullptr ? "" : launcher};
  }
};

// A copy of the client under test and its catalogue in a temporary directory,
// as an installation of its own: the client finds its files beside its real
// path.
class ClientInstall {
 public:
  ClientInstall() : client_(ClientUnderTest::FromEnvironment()) {
    std::filesystem::copy_file(client_.executable, Path(Executable()));
    std::filesystem::copy_file(client_.executable.parent_path() / "TolvaMessages.dat", Path("TolvaMessages.dat"));
  }

  std::string Dir() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return Dir() + name; }
  std::string Make(const std::string& sub) const { return dir_.Make(sub); }

  // Both settings files with working directories upload/, archive/, download/
  // (made here) and the server at 127.0.0.1:port; extra lines come first and so win.
  void WriteSettings(int port, const std::string& extra_settings = "", const std::string& extra_client = "") const {
    Make("upload");
    Make("archive");
    Make("download");
    WriteTextFile(Path("TolvaSettings.properties"),
                  extra_settings +
                      "LogFileNameTolva=run.log\r\nUsername=dealer\r\nPassword=s3cret\r\n"
                      "FileUploadDir=upload\r\nFileMoveDir=archive\r\nFileDownloadDir=download\r\nlang=EN\r\n"
                      // A small reserve: the tests' temporary directory may be short of space.
                      "DownloadReserveMiB=1\r\n");
    WriteTextFile(Path("TolvaClient.properties"),
                  extra_client + "Host=127.0.0.1\r\nPort=" + std::to_string(port) +
                      "\r\nServletPath=tolva\r\nServletUp=up\r\nServletReq=req\r\nServletRet=ret\r\n"
                      "ServletConf=conf\r\nServletPromo=promo\r\nServletPromoConf=promoconf\r\n"
                      "ServletDN=dn\r\nServletDNConf=dnconf\r\nECPOM=POM\r\nECPRO=PRO\r\n"
                      "VersionNumber=1.0\r\nPromoPrefix=PR\r\nDNPrefix=DN\r\nConnectTimeout=5\r\n"
                      "ResponseTimeout=5\r\n");
  }

  ProcessExit Run(const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
    return RunProcess(Argv(args), Path("stdout.txt"), Path("stderr.txt"), timeout);
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (!client_.launcher.empty()) argv.push_back(client_.launcher);
    argv.push_back(Path(Executable()));
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::string Log() const { return ReadTextFile(Path("run.log")); }
  std::string Stdout() const { return ReadTextFile(Path("stdout.txt")); }
  std::string Stderr() const { return ReadTextFile(Path("stderr.txt")); }

 private:
  std::string Executable() const { return client_.executable.filename().string(); }

  TempDir dir_;
  ClientUnderTest client_;
};

}  // namespace tolva::testing
