#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/tolva_messages.h"
#include "platform/strings.h"
#include "settings/settings.h"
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
        "ErrReserve", "ErrSettings", "ServerRefused", "KindRefused", "KindNotArchived", "KindChanged", "DoRefused", "DoUnknown", "DoNotArchived",
        "DoChanged", "SetAsideAgain", "JournalTorn", "ErrResolve", "Resend", "MarkedSent", "ErrUnusable", "ErrArchiveSync"}) {
    text += std::string(key) + "=" + key + "\n";
  }
  return text;
}

// A temporary installation: the executable's directory, the test Env over
// it, both settings files and the run log, in a catalogue that echoes keys.
class InstallationTest : public ::testing::Test {
 protected:
  InstallationTest() : env(root.path() + "TolvaClient") {}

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

  // The three working directories of the standard settings.
  void MakeWorkingDirectories() {
    root.Make("upload");
    root.Make("archive");
    root.Make("download");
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
};

}  // namespace tolva::testing
