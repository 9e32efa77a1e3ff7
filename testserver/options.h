#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testserver/endpoints.h"
#include "testserver/faults.h"

namespace tolva::testserver {

struct FaultRule {
  Endpoint endpoint;
  int request_number;
  FaultKind kind;
  bool operator==(const FaultRule&) const = default;
};

struct ServerOptions {
  int port = 0;
  std::string data_dir;
  std::string servlet_path = "tolva";
  EndpointNames endpoint_names = DefaultEndpointNames();
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string journal;  // empty: DIR/journal.jsonl
  bool refuse_login = false;
  std::vector<FaultRule> faults;  // --refuse-upload N is upload:N:refuse
  Maintenance maintenance;        // --unavailable N or --too-many N
  double stall_seconds = 10;
  double max_seconds = 0;  // 0: no time limit
  // PEM files of the certificate (its chain) and its private key: both or
  // neither. Empty: plain HTTP.
  std::string tls_cert;
  std::string tls_key;
  bool help = false;
};

class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name. Options take their value as the next
// argument or after '='. Throws OptionError naming the bad option.
ServerOptions ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

// "/" + servlet path + "/" + endpoint name.
std::string EndpointPath(const ServerOptions& options, Endpoint endpoint);

// The journal file the options select.
std::string JournalPath(const ServerOptions& options);

}  // namespace tolva::testserver
