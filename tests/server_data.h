#pragma once

// What journeys of the client against TolvaTestServer see of the server.

#include <algorithm>
#include <map>
#include <string>

#include "tests/run_outcome.h"
#include "tests/temp_dir.h"

namespace tolva::testing {

// The data directory of the test server; it outlives the servers started on it.
// Its journal says what the server received, per endpoint and per order.
class ServerData {
 public:
  std::string Path(const std::string& name = "") const { return dir_.path() + name; }

  // Documents are written with CR LF line ends, the way the client saves them,
  // so that a saved document equals its source byte for byte.
  void AddPromotion(const std::string& id_text, const std::string& content) const {
    dir_.Make("promotions");
    WriteTextFile(Path("promotions/" + id_text + ".txt"), content);
  }
  void AddDeliveryNote(const std::string& id_text, const std::string& yyyymmdd, const std::string& content) const {
    dir_.Make("deliverynotes");
    WriteTextFile(Path("deliverynotes/" + id_text + "_" + yyyymmdd + ".txt"), content);
  }

  // Every document the server can serve, under the name the client saves it
  // by: the confirmations of the orders it holds, the promotions (prefix PR)
  // and the delivery notes (prefix DN).
  DirectoryView Served() const {
    DirectoryView docs = FileContents(Path("state/confirmations"));
    for (const auto& [name, content] : FileContents(Path("promotions"))) {
      docs["PR" + std::to_string(std::stoi(name)) + ".txt"] = content;
    }
    for (const auto& [name, content] : FileContents(Path("deliverynotes"))) {
      size_t sep = name.find('_');
      std::string date = name.substr(sep + 1, 8);
      docs["DN" + std::to_string(std::stoi(name.substr(0, sep))) + "_" + date.substr(0, 4) + "-" + date.substr(4, 2) +
           "-" + date.substr(6, 2) + ".txt"] = content;
    }
    return docs;
  }

  std::string Journal() const { return ReadTextFile(Path("journal.jsonl")); }
  // Per dealer order number, the upload posts that the journal records,
  // maintenance answers included.
  std::map<std::string, int> UploadsPosted() const { return UploadCounts(false); }
  // Per dealer order number, the uploads that the server stored: its own
  // answer says resultcode=1, whether the connection then carried it or not.
  std::map<std::string, int> UploadsStored() const { return UploadCounts(true); }
  // The number of requests per endpoint name that the journal records.
  std::map<std::string, int> RequestCounts() const {
    static const std::string kKey = "\"endpoint\":\"";
    std::map<std::string, int> counts;
    std::string journal = Journal();
    for (size_t at = journal.find(kKey); at != std::string::npos; at = journal.find(kKey, at + 1)) {
      size_t start = at + kKey.size();
      ++counts[journal.substr(start, journal.find('"', start) - start)];
    }
    return counts;
  }

 private:
  std::map<std::string, int> UploadCounts(bool stored_only) const {
    static const std::string kDealer = "[\"dealerordernumber\",\"";
    std::map<std::string, int> counts;
    const std::string journal = Journal();
    for (size_t start = 0, end; start < journal.size(); start = end + 1) {
      end = std::min(journal.find('\n', start), journal.size());
      const std::string line = journal.substr(start, end - start);
      if (line.find("\"endpoint\":\"up\"") == std::string::npos) continue;
      if (stored_only && (line.find("\"status\":200,") == std::string::npos ||
                          line.find("\"answer\":\"resultcode=1\\r\\n") == std::string::npos)) {
        continue;
      }
      size_t at = line.find(kDealer);
      if (at == std::string::npos) {
        ++counts["<none>"];
        continue;
      }
      at += kDealer.size();
      ++counts[line.substr(at, line.find('"', at) - at)];
    }
    return counts;
  }

  TempDir dir_;
};

}  // namespace tolva::testing
