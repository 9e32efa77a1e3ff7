#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tolva_main.h"
#include "messages/tolva_log.h"
#include "messages/tolva_messages.h"
#include "platform/strings.h"
#include "tests/fake_http_client.h"
#include "tests/form_test_access.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

// Every key's text is the key itself, so log lines read as their keys.
inline std::string KeyEchoCatalogue() {
  std::string text = "[DE]\n";
  for (const char* key :
       {"StartOT", "StartProc", "EndProc", "SuccUp", "ErrUp", "SuccSent", "ErrSent", "SuccDown", "ErrDown",
        "SON", "No", "OrdPending", "ErrOn", "OrdComplete", "NoErr", "ServerMessage", "ErrReq", "SuccPromo",
        "PromoID", "ErrPromoConf", "ErrPromoDown", "NoMorePromotions", "SuccDN", "DNote", "ErrDNConf",
        "ErrDNDown", "NoMoredNotes", "ErrNoLines", "ErrParseResponse", "ErrChecksum", "ErrDNoteDate",
        "ErrConfirm", "ErrDir", "FileLeft", "ErrNoSON", "ErrRepeat", "ErrAbort"}) {
    text += std::string(key) + "=" + key + "\n";
  }
  return text;
}

// The executable lives in a temporary directory, and the clock stands still
// at 2008-03-15 14:05:09 unless a test moves it.
class TestEnv : public EnvWrapper {
 public:
  explicit TestEnv(std::string exe_path) : EnvWrapper(Env::Default()), exe_path_(std::move(exe_path)) {
    now.tm_year = 108;
    now.tm_mon = 2;
    now.tm_mday = 15;
    now.tm_hour = 14;
    now.tm_min = 5;
    now.tm_sec = 9;
  }
  std::string ExecutablePath() override { return exe_path_; }
  std::tm LocalTimeNow() override { return now; }
  void DeleteFile(const std::string& path) override {
    if (fault) fault("DeleteFile", path);
    EnvWrapper::DeleteFile(path);
  }
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override {
    if (fault) fault("CreateFile", path);
    return std::make_unique<WatchedFile>(EnvWrapper::CreateFile(path), this, path, "Append");
  }
  std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
    return std::make_unique<WatchedFile>(EnvWrapper::CreateLockedFile(path), this, path, "AppendLocked");
  }
  // Temporary files are made this way; the fault sees them as "CreateFile" too.
  std::unique_ptr<WritableFile> CreateNewFile(const std::string& path) override {
    if (fault) fault("CreateFile", path);
    std::unique_ptr<WritableFile> file = EnvWrapper::CreateNewFile(path);
    return file ? std::make_unique<WatchedFile>(std::move(file), this, path, "Append") : nullptr;
  }

  std::vector<DirEntry> ListDirectory(const std::string& dir) override {
    std::vector<DirEntry> entries = EnvWrapper::ListDirectory(dir);
    if (listed_too) listed_too(dir, entries);
    return entries;
  }
  double MonotonicSeconds() override { return seconds; }
  bool StopRequested() override { return stop_requested; }

  std::tm now{};
  double seconds = 1000;        // the monotonic clock, moved by tests
  bool stop_requested = false;  // as after SIGTERM
  // Called before DeleteFile, CreateFile, each Append to a created file and
  // each AppendLocked to a locked one (the log), with
  // the call's name; a test throws from it to fail the call.
  std::function<void(const std::string& call, const std::string& path)> fault;
  // Adds entries to a listing, for directories too large to make.
  std::function<void(const std::string& dir, std::vector<DirEntry>& entries)> listed_too;

 private:
  class WatchedFile : public WritableFile {
   public:
    WatchedFile(std::unique_ptr<WritableFile> file, TestEnv* env, std::string path, const char* call)
        : file_(std::move(file)), env_(env), path_(std::move(path)), call_(call) {}
    void Append(std::string_view data) override {
      if (env_->fault) env_->fault(call_, path_);
      file_->Append(data);
    }
    void Sync() override { file_->Sync(); }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    TestEnv* env_;
    std::string path_;
    const char* call_;
  };

  std::string exe_path_;
};

// A main form in a temporary installation, with a scripted HTTP client.
class FormTest : public ::testing::Test {
 protected:
  FormTest()
      : env(root.path() + "TolvaClient"), application(&env) {
    auto http_client = std::make_unique<FakeHttpClient>();
    http = http_client.get();
    TolvaMessages = std::make_unique<TTolvaMessages>(KeyEchoCatalogue());
    application.SetTitle("TolvaClient");
    form = std::make_unique<TfrmTolvaMain>(application, &env, std::move(http_client));
  }
  ~FormTest() override {
    form.reset();
    TolvaLog.reset();
    TolvaMessages.reset();
  }

  std::string Dir() const { return root.path(); }

  // Writes both settings files: the standard keys, then extra lines for each.
  void WriteSettings(const std::string& extra_settings = "", const std::string& extra_client = "") {
    WriteTextFile(Dir() + kSettingsFileName,
                  extra_settings +
                      "LogFileNameTolva=run.log\nUsername=dealer\nPassword=secret\n"
                      "FileUploadDir=upload\nFileMoveDir=archive\nFileDownloadDir=download\nlang=DE\n");
    WriteTextFile(Dir() + kClientFileName,
                  extra_client +
                      "Host=127.0.0.1\nPort=8080\nServletPath=tolva\nServletUp=up\nServletReq=req\n"
                      "ServletRet=ret\nServletConf=conf\nServletPromo=promo\nServletPromoConf=promoconf\n"
                      "ServletDN=dn\nServletDNConf=dnconf\nECPOM=pom\nECPRO=pro\nVersionNumber=1.0\n"
                      "PromoPrefix=PR\nDNPrefix=DN\n");
  }

  // Settings written and read, with the three working directories made.
  void LoadStandardSettings() {
    WriteSettings();
    root.Make("upload");
    root.Make("archive");
    root.Make("download");
    ASSERT_TRUE(form->LoadSettings());
  }

  // The log's lines with the bracketed date-time left out: "I:-1-SuccUp ...".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (std::string line : SplitLines(ReadTextFile(Dir() + "run.log"))) {
      size_t open = line.find("-[");
      size_t close = open == std::string::npos ? open : line.find(']', open);
      if (close != std::string::npos) line.erase(open + 1, close - open);
      lines.push_back(line);
    }
    return lines;
  }

  TempDir root;
  TestEnv env;
  TApplication application;
  FakeHttpClient* http = nullptr;
  std::unique_ptr<TfrmTolvaMain> form;
};

}  // namespace tolva::testing
