// The form's HTTP client on libcurl: one easy handle for the object's life,
// holding the in-memory cookie store and at most the connections the server
// kept open.

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "net/form_encoding.h"
#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_wire.h"

namespace tolva {

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw ETransferError("libcurl cannot be initialised");
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool IsBlankLine(std::string_view line) { return WithoutLineEnd(line).empty(); }

// True when the header line's name, up to its colon, is name in any letter case.
bool HeaderNameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void Configure(const HttpSettings& settings) override { settings_ = settings; }
  std::string Post(const std::string& url, const std::vector<std::string>& fields) override;

 private:
  // Where the reading of the answer's header stands. Informational answers
  // (1xx) are followed by a further status line; lines after the final header
  // are trailers of a chunked body.
  enum class HeaderState { kAwaitingStatus, kInHeader, kFinalHeaderDone };

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static int OnRequestReady(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);
  static int OnProgress(void* self, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                        curl_off_t uploaded);

  void ApplySettings();
  void StartAnswer();
  void NoteProgress() { last_progress_ = Clock::now(); }
  CURLcode Perform();
  bool FinalAnswerIsSuccess() const;
  [[noreturn]] void RaiseTransferFailure(CURLcode code);

  using Clock = std::chrono::steady_clock;

  CURL* handle_ = nullptr;
  // The transfer runs on a multi handle of its own, so that the stall clock
  // is looked at every few milliseconds; it also keeps the open connections.
  CURLM* multi_ = nullptr;
  HttpSettings settings_;
  std::optional<std::string> default_ca_file_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // State of the post under way.
  std::string body_;
  std::string status_line_;
  HeaderState header_state_ = HeaderState::kAwaitingStatus;
  bool has_location_ = false;
  int requests_started_ = 0;
  bool second_attempt_refused_ = false;
  bool stalled_ = false;
  Clock::time_point last_progress_;
  curl_off_t bytes_moved_ = 0;
  std::exception_ptr callback_failure_;
};

CurlHttpClient::CurlHttpClient() {
  InitCurlOnce();
  handle_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (handle_ == nullptr || multi_ == nullptr) {
    curl_easy_cleanup(handle_);
    curl_multi_cleanup(multi_);
    throw ETransferError("libcurl cannot create a transfer handle");
  }

  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  // Nothing of a post, the password least of all, goes to standard error.
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, 0L);
  // The progress callback drives the response time limit; it takes the
  // place of libcurl's progress meter, so nothing is printed.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::OnProgress);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);

  curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle_, CURLOPT_POST, 1L);
  curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, 1L);
  // Redirects are failures, credentials are never sent, no proxy is used
  // whatever the environment says.
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
  // A post is never repeated, so a post on a connection that the server closed
  // while it was idle fails. Servers close idle connections after a few seconds
  // at the least; a connection idle for longer than this is not reused.
  curl_easy_setopt(handle_, CURLOPT_MAXAGE_CONN, 2L);
  curl_easy_setopt(handle_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  // The body arrives as sent: chunks are joined, nothing is decompressed.
  curl_easy_setopt(handle_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(handle_, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // The cookie engine, in memory only: no file is read and none is written.
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");

  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  // Windows' Schannel checks revocation and fails where the CA publishes no
  // revocation list or its server cannot be reached; a certificate that is
  // known to be revoked still fails. OpenSSL builds ignore the option.
  curl_easy_setopt(handle_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  char* ca_file = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_CAINFO, &ca_file) == CURLE_OK && ca_file != nullptr) {
    default_ca_file_ = ca_file;
  }

  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &CurlHttpClient::OnHeader);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CurlHttpClient::OnBody);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(handle_, CURLOPT_PREREQFUNCTION, &CurlHttpClient::OnRequestReady);
  curl_easy_setopt(handle_, CURLOPT_PREREQDATA, this);
}

CurlHttpClient::~CurlHttpClient() {
  curl_multi_cleanup(multi_);  // closes the connections it kept
  curl_easy_cleanup(handle_);
}

void CurlHttpClient::ApplySettings() {
  // Only the configured scheme: an https client never falls back to plain text.
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, settings_.https ? "https" : "http");
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds > 0
                                                        ? settings_.connect_timeout_seconds
                                                        : 0L);
  if (!settings_.ca_cert_file.empty()) {
    curl_easy_setopt(handle_, CURLOPT_CAINFO, settings_.ca_cert_file.c_str());
  } else {
    curl_easy_setopt(handle_, CURLOPT_CAINFO, default_ca_file_ ? default_ca_file_->c_str() : nullptr);
  }
}

void CurlHttpClient::StartAnswer() {
  body_.clear();
  status_line_.clear();
  header_state_ = HeaderState::kAwaitingStatus;
  has_location_ = false;
  requests_started_ = 0;
  second_attempt_refused_ = false;
  stalled_ = false;
  bytes_moved_ = 0;
  NoteProgress();
  callback_failure_ = nullptr;
  error_buffer_[0] = '\0';
}

bool CurlHttpClient::FinalAnswerIsSuccess() const {
  return header_state_ == HeaderState::kFinalHeaderDone &&
         IsSuccessAnswer(ParseStatusCode(status_line_), has_location_);
}

size_t CurlHttpClient::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlHttpClient*>(self);
  const size_t length = size * count;
  const std::string_view line(data, length);
  client->NoteProgress();
  try {
    switch (client->header_state_) {
      case HeaderState::kAwaitingStatus:
        client->status_line_ = std::string(WithoutLineEnd(line));
        client->has_location_ = false;
        client->header_state_ = HeaderState::kInHeader;
        break;
      case HeaderState::kInHeader:
        if (IsBlankLine(line)) {
          const std::optional<int> code = ParseStatusCode(client->status_line_);
          const bool informational = code && *code >= 100 && *code <= 199;
          client->header_state_ = informational ? HeaderState::kAwaitingStatus : HeaderState::kFinalHeaderDone;
        } else if (HeaderNameIs(line, "location")) {
          client->has_location_ = true;
        }
        break;
      case HeaderState::kFinalHeaderDone:
        break;
    }
  } catch (...) {
    client->callback_failure_ = std::current_exception();
    return 0;
  }
  return length;
}

size_t CurlHttpClient::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlHttpClient*>(self);
  const size_t length = size * count;
  client->NoteProgress();
  // The body of a failed answer is read and dropped.
  if (!client->FinalAnswerIsSuccess()) return length;
  try {
    client->body_.append(data, length);
  } catch (...) {
    client->callback_failure_ = std::current_exception();
    return 0;
  }
  return length;
}

int CurlHttpClient::OnRequestReady(void* self, char*, char*, int, int) {
  auto* client = static_cast<CurlHttpClient*>(self);
  // libcurl sends a request again on a fresh connection when a reused one
  // died without a byte of answer. A post is never sent twice: the server
  // may have acted on the first one.
  if (++client->requests_started_ > 1) {
    client->second_attempt_refused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  client->NoteProgress();
  return CURL_PREREQFUNC_OK;
}

int CurlHttpClient::OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* client = static_cast<CurlHttpClient*>(self);
  // Connecting has a limit of its own; this one starts with the request.
  const long limit = client->settings_.response_timeout_seconds;
  if (client->requests_started_ == 0 || limit <= 0) return 0;
  // The answer may be slow, but it may not stall: it fails once neither the
  // request nor the answer has moved for the whole limit.
  const curl_off_t moved = downloaded + uploaded;
  if (moved != client->bytes_moved_) {
    client->bytes_moved_ = moved;
    client->NoteProgress();
  }
  if (Clock::now() - client->last_progress_ >= std::chrono::seconds(limit)) {
    client->stalled_ = true;
    return 1;
  }
  return 0;
}

CURLcode CurlHttpClient::Perform() {
  constexpr int kPollMilliseconds = 50;
  if (curl_multi_add_handle(multi_, handle_) != CURLM_OK) throw ETransferError("libcurl cannot start the transfer");
  int running = 1;
  CURLMcode multi_code = curl_multi_perform(multi_, &running);
  while (multi_code == CURLM_OK && running > 0) {
    multi_code = curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    if (multi_code == CURLM_OK) multi_code = curl_multi_perform(multi_, &running);
  }
  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) code = message->data.result;
  }
  curl_multi_remove_handle(multi_, handle_);
  if (multi_code != CURLM_OK) throw ETransferError(curl_multi_strerror(multi_code));
  return code;
}

std::string CurlHttpClient::Post(const std::string& url, const std::vector<std::string>& fields) {
  const std::string body = EncodeFormBody(fields);

  HeaderList headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(extended);
  };
  const std::optional<std::string> host = HostHeaderValue(url);
  for (const std::string& line : PostHeaderLines(host.value_or(""), body.size())) {
    // Without a host libcurl refuses the address itself, with its own message.
    if (!host && line.rfind("Host:", 0) == 0) continue;
    add_header(line);
  }
  // Headers libcurl would add on its own.
  add_header("Expect:");
  add_header("Transfer-Encoding:");

  ApplySettings();
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));

  StartAnswer();
  const CURLcode code = Perform();
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, nullptr);

  if (callback_failure_) std::rethrow_exception(callback_failure_);
  if (second_attempt_refused_) throw EConnectionClosed();
  if (header_state_ == HeaderState::kFinalHeaderDone) {
    const std::optional<int> status = ParseStatusCode(status_line_);
    if (!IsSuccessAnswer(status, has_location_)) throw EHttpStatusError(status_line_, status.value_or(0));
    if (code == CURLE_OK) return std::move(body_);
  }
  if (stalled_) throw ETimeoutError(ResponseTimeoutMessage(settings_.response_timeout_seconds));
  RaiseTransferFailure(code);
}

void CurlHttpClient::RaiseTransferFailure(CURLcode code) {
  long os_errno = 0;
  curl_easy_getinfo(handle_, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_OK:  // the connection ended without a complete answer
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      throw EConnectionClosed();
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (os_errno != 0) throw ESocketError(static_cast<int>(os_errno));
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // The request goes out only once the connection (and its TLS) stands.
      if (requests_started_ == 0) {
        // libcurl's own limit applies when none is set.
        constexpr long kLibraryDefaultConnectSeconds = 300;
        throw ETimeoutError(ConnectTimeoutMessage(
            settings_.connect_timeout_seconds > 0 ? settings_.connect_timeout_seconds : kLibraryDefaultConnectSeconds));
      }
      throw ETimeoutError(ResponseTimeoutMessage(settings_.response_timeout_seconds));
    default:
      break;
  }
  throw ETransferError(error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(code));
}

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient() { return std::make_unique<CurlHttpClient>(); }

}  // namespace tolva
