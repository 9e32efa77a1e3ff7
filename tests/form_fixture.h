#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tolva_main.h"
#include "messages/tolva_messages.h"
#include "platform/strings.h"
#include "tests/fake_http_client.h"
#include "tests/form_test_access.h"
#include "tests/temp_dir.h"
#include "tests/test_env.h"

namespace tolva::testing {

// Every key's text is the key itself, so log lines read as their keys.
inline std::string KeyEchoCatalogue() {
  std::string text = "[DE]\n";
  for (const char* key :
       {"StartOT", "StartProc", "EndProc", "SuccUp", "ErrUp", "SuccSent", "ErrSent", "SuccDown", "ErrDown",
        "SON", "No", "OrdPending", "ErrOn", "OrdComplete", "NoErr", "ServerMessage", "ErrReq", "SuccPromo",
        "PromoID", "ErrPromoConf", "ErrPromoDown", "NoMorePromotions", "SuccDN", "DNote", "ErrDNConf",
        "ErrDNDown", "NoMoredNotes", "ErrNoLines", "ErrParseResponse", "ErrChecksum", "ErrDNoteDate",
        "ErrConfirm", "ErrDir", "FileLeft", "ErrNoSON", "ErrRepeat", "ErrAbort", "ErrUpUnknown",
        "UpEarlier", "ErrJournal", "SetAside", "LogContinued", "UnknownOutcome", "FileGone", "FileLeftLong",
        "ErrReserve"}) {
    text += std::string(key) + "=" + key + "\n";
  }
  return text;
}

// A main form in a temporary installation, with a scripted HTTP client.
class FormTest : public ::testing::Test {
 protected:
  FormTest()
      : env(root.path() + "TolvaClient"), application(&env) {
    auto http_client = std::make_unique<FakeHttpClient>();
    http = http_client.get();
    application.SetTitle("TolvaClient");
    form = std::make_unique<TfrmTolvaMain>(application, &env, std::move(http_client), catalogue);
  }

  std::string Dir() const { return root.path(); }

  // Writes both settings files: the standard keys, then extra lines for each.
  void WriteSettings(const std::string& extra_settings = "", const std::string& extra_client = "") {
    WriteTextFile(Dir() + kSettingsFileName,
                  extra_settings +
                      "LogFileNameTolva=run.log\nUsername=dealer\nPassword=secret\n"
                      "FileUploadDir=upload\nFileMoveDir=archive\nFileDownloadDir=download\nlang=DE\n"
                      // A small reserve: the tests' temporary directory may be short of space.
                      "DownloadReserveMiB=1\n");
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
  TTolvaMessages catalogue{KeyEchoCatalogue()};
  TApplication application;
  FakeHttpClient* http = nullptr;
  std::unique_ptr<TfrmTolvaMain> form;
};

}  // namespace tolva::testing
