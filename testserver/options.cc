/*
 * Turns the command line into ServerOptions and throws OptionError at the first thing it cannot
 * accept. One pass over the arguments stores plain values and only collects the fault switches.
 * Checks that span several options come after it, and the faults are resolved last, because they
 * may use endpoint names that are set later on the command line. EndpointPath and JournalPath then
 * derive the final paths from the finished options.
 */
#include "testserver/options.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "testserver/text.h"

namespace tolva::testserver {

namespace {

// The options that set endpoint names, in Endpoint order.
constexpr std::array<const char*, kEndpointCount> kEndpointOptions = {
    "--servlet-up",    "--servlet-req",        "--servlet-ret", "--servlet-conf",
    "--servlet-promo", "--servlet-promo-conf", "--servlet-dn",  "--servlet-dn-conf"};

// Reads a whole number and rejects anything below min, so "0" fails where counting starts at 1.
// The option is passed in only for the message.
int ParseCount(const std::string& option, const std::string& text, int min) {
  std::optional<int32_t> value = ParseDecimal(text);
  if (!value || *value < min) {
    throw OptionError(option + ": '" + text + "' is not a whole number of at least " +
                      std::to_string(min));
  }
  return *value;
}

double ParseSeconds(const std::string& option, const std::string& text) {
  size_t used = 0;
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stod stops at the first character it cannot use: for "5s" it uses 1 of 2, so the sizes differ.
  // An empty text has to be tested by itself, since used and size are then both 0. stod also
  // accepts "inf" and "nan", which isfinite turns away.
  if (used != text.size() || text.empty() || !std::isfinite(value) || value < 0) {
    throw OptionError(option + ": '" + text + "' is not a number of seconds");
  }
  return value;
}

// Splits at the first two colons. In "upload:2:close" they stand at 6 and 8, which gives "upload",
// "2" and "close"; a third colon would stay in the kind.
FaultRule ResolveFault(const std::string& text, const EndpointNames& names) {
  size_t first = text.find(':');
  // Without a first colon the search must not go on: npos + 1 wraps to 0, and it would start again
  // at the beginning.
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) {
    throw OptionError("--fault: '" + text + "' is not ENDPOINT:N:KIND");
  }
  std::string endpoint_text = text.substr(0, first);
  std::string number_text = text.substr(first + 1, second - first - 1);
  std::string kind_text = text.substr(second + 1);
  std::optional<Endpoint> endpoint;
  // The names in use are tried before the fixed keys, so a name set on the command line wins if it
  // equals the key of another endpoint.
  for (Endpoint e : kAllEndpoints) {
    if (names[Index(e)] == endpoint_text) endpoint = e;
  }
  if (!endpoint) endpoint = EndpointFromKey(endpoint_text);
  if (!endpoint) {
    throw OptionError("--fault: '" + endpoint_text +
                      "' is neither an endpoint name nor a key such as ServletUp");
  }
  std::optional<FaultKind> kind = FaultKindFromName(kind_text);
  if (!kind) {
    throw OptionError("--fault: '" + kind_text + "' is not " + FaultKindNameList());
  }
  return {*endpoint, ParseCount("--fault", number_text, 1), *kind};
}

}  // namespace

ServerOptions ParseOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  bool have_port = false;
  std::vector<std::string> fault_texts;
  std::vector<int> refused_uploads;
  std::optional<std::string> maintenance_option;

  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inline_value;
    // Only the first = splits, so "--password=a=b" gives the value "a=b". Arguments without the
    // two dashes are left whole.
    if (option.rfind("--", 0) == 0) {
      size_t eq = option.find('=');
      if (eq != std::string::npos) {
        inline_value = option.substr(eq + 1);
        option = option.substr(0, eq);
      }
    }
    // Takes the inline value or else moves i on to the next argument, even one that starts with
    // dashes. Each option may call this only once, or it would swallow the argument after its
    // value.
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw OptionError(option + " needs a value");
      return args[++i];
    };
    auto no_value = [&] {
      // Rejects forms such as "--help=yes" instead of quietly dropping the value.
      if (inline_value) throw OptionError(option + " takes no value");
    };

    if (option == "--help" || option == "-h") {
      no_value();
      // Parsing goes on after this, so a bad argument later on still throws even though help was
      // asked for.
      options.help = true;
    } else if (option == "--port") {
      std::string text = value();
      std::optional<int32_t> port = ParseDecimal(text);
      if (!port || *port > 65535) throw OptionError("--port: '" + text + "' is not a port");
      options.port = *port;
      have_port = true;
    } else if (option == "--data") {
      options.data_dir = value();
      if (options.data_dir.empty()) throw OptionError("--data needs a directory");
    } else if (option == "--servlet-path") {
      options.servlet_path = value();
    } else if (option == "--user") {
      options.user = value();
    } else if (option == "--password") {
      options.password = value();
    } else if (option == "--journal") {
      options.journal = value();
      // An empty name stands for the default in JournalPath, so it cannot also be accepted as a
      // file.
      if (options.journal.empty()) throw OptionError("--journal needs a file");
    } else if (option == "--refuse-login") {
      no_value();
      options.refuse_login = true;
    } else if (option == "--refuse-upload") {
      refused_uploads.push_back(ParseCount(option, value(), 1));
    } else if (option == "--unavailable" || option == "--too-many") {
      const FaultKind kind =
          option == "--unavailable" ? FaultKind::kUnavailable : FaultKind::kTooMany;
      // Giving the same option twice is allowed, and the later count replaces the earlier. Only a
      // mix of the two is an error, since there is a single maintenance setting.
      if (maintenance_option && *maintenance_option != option) {
        throw OptionError("--unavailable and --too-many do not go together");
      }
      maintenance_option = option;
      options.maintenance = {ParseCount(option, value(), 1), kind};
    } else if (option == "--fault") {
      // Kept as text until the loop is over and all endpoint names are known.
      fault_texts.push_back(value());
    } else if (option == "--stall-seconds") {
      options.stall_seconds = ParseSeconds(option, value());
    } else if (option == "--max-seconds") {
      options.max_seconds = ParseSeconds(option, value());
    } else if (option == "--tls-cert") {
      options.tls_cert = value();
      if (options.tls_cert.empty()) throw OptionError("--tls-cert needs a file");
    } else if (option == "--tls-key") {
      options.tls_key = value();
      if (options.tls_key.empty()) throw OptionError("--tls-key needs a file");
    } else {
      bool known = false;
      for (Endpoint endpoint : kAllEndpoints) {
        // The table is indexed like endpoint_names, so both have to keep the order of Endpoint.
        if (option == kEndpointOptions[Index(endpoint)]) {
          std::string name = value();
          if (name.empty()) throw OptionError(option + " needs a name");
          options.endpoint_names[Index(endpoint)] = name;
          known = true;
        }
      }
      // Shows the argument as it was typed, with its inline value. i still points at it, because
      // value() has not been called on this path.
      if (!known) throw OptionError("unknown option '" + args[i] + "'");
    }
  }
  // Must come before the checks for required options, so that --help works alone.
  if (options.help) return options;
  if (!have_port) throw OptionError("--port is required (0 picks a free port)");
  if (options.data_dir.empty()) throw OptionError("--data is required");
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    throw OptionError("--tls-cert and --tls-key go together");
  }

  // A set drops duplicates, so fewer names than endpoints means that two are equal. They would
  // share one path, and the server could not tell their requests apart.
  std::set<std::string> names(options.endpoint_names.begin(), options.endpoint_names.end());
  if (names.size() != kEndpointCount) throw OptionError("two endpoints have the same name");

  // The kind is not part of the key: "--refuse-upload 2" and "--fault upload:2:close" clash,
  // because one request can have only one fault.
  std::set<std::pair<Endpoint, int>> taken;
  auto add_rule = [&](const FaultRule& rule, const std::string& text) {
    if (!taken.insert({rule.endpoint, rule.request_number}).second) {
      throw OptionError("'" + text + "': that request already has a fault switch");
    }
    options.faults.push_back(rule);
  };
  for (int n : refused_uploads) {
    add_rule({Endpoint::kUpload, n, FaultKind::kRefuse}, "--refuse-upload " + std::to_string(n));
  }
  for (const std::string& text : fault_texts) {
    add_rule(ResolveFault(text, options.endpoint_names), "--fault " + text);
  }
  return options;
}

std::string UsageText() {
  return "usage: TolvaTestServer --port N --data DIR [options]\n"
         "  --port N                 listen on 127.0.0.1:N; 0 picks a free port\n"
         "  --data DIR               promotions/, deliverynotes/ and state/ live here\n"
         "  --servlet-path PATH      first part of every endpoint path (default tolva)\n"
         "  --user U --password P    the login the server accepts (default: any)\n"
         "  --journal FILE           one JSON line per request (default DIR/journal.jsonl)\n"
         "  --servlet-up NAME        endpoint names (defaults: upload, ordernumber,\n"
         "  --servlet-req NAME         confirmation, confirmreceipt, promotion,\n"
         "  --servlet-ret NAME         confirmpromotion, deliverynote,\n"
         "  --servlet-conf NAME        confirmdeliverynote)\n"
         "  --servlet-promo NAME\n"
         "  --servlet-promo-conf NAME\n"
         "  --servlet-dn NAME\n"
         "  --servlet-dn-conf NAME\n"
         "  --refuse-login           refuse every login\n"
         "  --refuse-upload N        refuse the N-th upload (may be repeated)\n"
         "  --fault ENDPOINT:N:KIND  answer the N-th request of ENDPOINT (a name or a key\n"
         "                           such as ServletUp) with KIND: status500, garbage,\n"
         "                           stall, close, refuse, unavailable (503) or too-many\n"
         "                           (429); or handle it and then close the connection\n"
         "                           without an answer: storedrop (may be repeated)\n"
         "  --unavailable N          answer the first N posts, whatever the endpoint, with\n"
         "                           503 and Retry-After: 1; they do not reach the server\n"
         "  --too-many N             the same with 429 (instead of --unavailable)\n"
         "  --stall-seconds S        how long a stall lasts (default 10)\n"
         "  --max-seconds S          stop after S seconds (default: run until signalled)\n"
         "  --tls-cert FILE          serve https with this PEM certificate (and its chain)\n"
         "  --tls-key FILE             and this PEM private key; both or neither\n";
}

// With the default names the upload endpoint gets "/tolva/upload". The slashes are added here, so
// the options hold the parts without them.
std::string EndpointPath(const ServerOptions& options, Endpoint endpoint) {
  return "/" + options.servlet_path + "/" + options.endpoint_names[Index(endpoint)];
}

// The default depends on the data directory, so it is worked out here and not stored while
// parsing, when --data may still be to come.
std::string JournalPath(const ServerOptions& options) {
  if (!options.journal.empty()) return options.journal;
  return (std::filesystem::path(options.data_dir) / "journal.jsonl").string();
}

}  // namespace tolva::testserver
