// The form's HTTP client on libcurl: two easy handles for the object's life,
// sharing the in-memory cookie store and the TLS sessions; one carries the
// posts and holds at most the one connection that the server asked to keep
// open. After a post that went once, the connection for the next one is
// opened ahead: over http its socket, over https the whole connection with
// its TLS handshake, on the other handle and a thread of its own.

#include <curl/curl.h>

#ifndef _WIN32  // curl.h brings Windows Sockets along
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/http_errors.h"
#include "net/http_wire.h"

namespace tolva {

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw ETransferError("libcurl cannot be initialised", PostStage::kBeforeRequest);
    }
  });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using StringList = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }  // closes the connections it kept
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool IsBlankLine(std::string_view line) { return WithoutLineEnd(line).empty(); }

// Whether a cookie, a line of libcurl's cookie list (Netscape format: domain,
// subdomains, path, secure, expiry, name, value, tab-separated), is marked Secure.
bool IsSecureCookie(std::string_view line) {
  constexpr int kSecureField = 3;
  for (int field = 0; field < kSecureField; ++field) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    line.remove_prefix(tab + 1);
  }
  return line.substr(0, line.find('\t')) == "TRUE";
}

// libcurl's own limit on one header line; it refuses a longer one as "out of memory".
constexpr size_t kLibraryHeaderLineLimit = CURL_MAX_HTTP_HEADER;

// Without MaxResponseBytes, the most room made ahead for the body that an
// answer announces: more grows as it arrives, so that a false figure costs
// nothing. Under the limit the whole announced body is made room for, which
// the limit bounds: a body that outgrew its room would be held twice while
// it moves.
constexpr size_t kMostReservedAhead = size_t{64} << 20;

// The longest a connection may have stood idle and still carry a post: the
// kept one (CURLOPT_MAXAGE_CONN) and the one opened ahead.
constexpr long kIdleConnectionSeconds = 2;

void CloseSocket(curl_socket_t fd) {
#ifdef _WIN32
  closesocket(fd);
#else
  close(fd);
#endif
}

// A new socket whose connect returns at once, the connection going on in the
// background; CURL_SOCKET_BAD when that cannot start.
curl_socket_t StartConnecting(int family, int type, int protocol, const sockaddr* address, socklen_t length) {
  const curl_socket_t fd = socket(family, type, protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
#ifdef _WIN32
  u_long non_blocking = 1;
  const bool started = ioctlsocket(fd, FIONBIO, &non_blocking) == 0 &&
                       (connect(fd, address, length) == 0 || WSAGetLastError() == WSAEWOULDBLOCK);
#else
  const int flags = fcntl(fd, F_GETFL, 0);
  const bool started = flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
                       (connect(fd, address, length) == 0 || errno == EINPROGRESS);
#endif
  if (started) return fd;
  CloseSocket(fd);
  return CURL_SOCKET_BAD;
}

// Whether the socket's connection stands and nothing has arrived on it: no
// byte, no end and no reset from the server.
bool ConnectedAndUnused(curl_socket_t fd) {
#ifdef _WIN32
  WSAPOLLFD state{fd, POLLIN | POLLOUT, 0};
  if (WSAPoll(&state, 1, 0) != 1) return false;
#else
  pollfd state{fd, POLLIN | POLLOUT, 0};
  if (poll(&state, 1, 0) != 1) return false;
#endif
  if ((state.revents & POLLOUT) == 0 || (state.revents & (POLLIN | POLLERR | POLLHUP)) != 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

// An address as libcurl hands it to the socket callback.
struct SocketAddress {
  int family = 0;
  int type = 0;
  int protocol = 0;
  socklen_t length = 0;
  sockaddr_storage address{};

  SocketAddress() = default;
  explicit SocketAddress(const curl_sockaddr& from)
      : family(from.family), type(from.socktype), protocol(from.protocol),
        length(static_cast<socklen_t>(std::min<size_t>(from.addrlen, sizeof address))) {
    // libcurl's address is as long as addrlen, whatever its declared type.
    std::memcpy(&address, &from.addr, static_cast<size_t>(length));
  }
  bool operator==(const SocketAddress& other) const {
    return family == other.family && type == other.type && protocol == other.protocol && length == other.length &&
           std::memcmp(&address, &other.address, static_cast<size_t>(length)) == 0;
  }
  const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// What the client's transfer handles share, also with the thread of an
// upload connection opened ahead: the TLS sessions, so that every new
// connection after the first resumes the session instead of making a full
// handshake, and the in-memory cookie store. Each kind of data has its lock.
class SharedStore {
 public:
  SharedStore() {
    InitCurlOnce();
    share_.reset(curl_share_init());
    if (!share_ || curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &SharedStore::Lock) != CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &SharedStore::Unlock) != CURLSHE_OK ||
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this) != CURLSHE_OK) {
      throw ETransferError("libcurl cannot create a transfer handle", PostStage::kBeforeRequest);
    }
  }
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;
  CURLSH* get() const { return share_.get(); }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedStore*>(self)->locks_.at(static_cast<size_t>(data)).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedStore*>(self)->locks_.at(static_cast<size_t>(data)).unlock();
  }

  // Declared before the share, so that they outlive it.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;
};

// Between the client and the thread of an upload connection opened ahead:
// that thread's transfer connects (and makes its TLS handshake) and then
// waits, its request not yet sent, for the upload to be handed over.
struct UploadHandover {
  enum class Step {
    kOpening,    // connecting
    kWaiting,    // connected, the request not sent
    kGo,         // the upload is handed over: headers and body
    kAbandoned,  // not to be used: the transfer ends without a request
    kDone,       // the transfer has ended; answer or failure
  };
  std::mutex mutex;
  std::condition_variable changed;
  Step step = Step::kOpening;
  std::vector<std::string> headers;
  BodySource* body = nullptr;
  bool sent = false;  // the upload's request went out on this connection
  std::string answer;
  std::exception_ptr failure;
};

// libcurl connects a socket it is handed once more. Linux takes that second
// connect of a connected socket as done; Windows refuses it (WSAEISCONN), so
// there every new connection is made when it is needed.
#ifdef _WIN32
constexpr bool kOpensAhead = false;
#else
constexpr bool kOpensAhead = true;
#endif

// A connection opened ahead of time, so that the next post that needs a new
// connection finds it standing: its handshake has gone on while other posts
// went on the kept connection. It carries no request until it is taken.
class SpareConnection {
 public:
  SpareConnection() = default;
  SpareConnection(const SpareConnection&) = delete;
  SpareConnection& operator=(const SpareConnection&) = delete;
  ~SpareConnection() { Close(); }

  // Starts connecting to address, in place of any spare there was.
  void Open(const SocketAddress& address) {
    Close();
    socket_ = StartConnecting(address.family, address.type, address.protocol, address.Address(), address.length);
    address_ = address;
    opened_ = std::chrono::steady_clock::now();
  }

  // The spare's socket when it is connected to address, unused and young
  // enough; CURL_SOCKET_BAD otherwise. A spare to another address stays (a
  // name may have several); one to this address that cannot be used is
  // closed, so that the server does not wait on it.
  curl_socket_t Take(const SocketAddress& address) {
    if (socket_ == CURL_SOCKET_BAD || !(address_ == address)) return CURL_SOCKET_BAD;
    const curl_socket_t fd = socket_;
    socket_ = CURL_SOCKET_BAD;
    if (!TooOld() && ConnectedAndUnused(fd)) return fd;
    CloseSocket(fd);
    return CURL_SOCKET_BAD;
  }

  void CloseIfTooOld() {
    if (TooOld()) Close();
  }

  void Close() {
    if (socket_ != CURL_SOCKET_BAD) CloseSocket(socket_);
    socket_ = CURL_SOCKET_BAD;
  }

 private:
  bool TooOld() const {
    return std::chrono::steady_clock::now() - opened_ >= std::chrono::seconds(kIdleConnectionSeconds);
  }

  curl_socket_t socket_ = CURL_SOCKET_BAD;
  SocketAddress address_;
  std::chrono::steady_clock::time_point opened_;
};

// The cipher suites of TLS 1.2 that the client offers: no suite without
// encryption or authentication, none of export strength, and none with RC4,
// 3DES or MD5; security level 2 (keys of at least 2048 bits RSA or 224 bits
// EC, no SHA-1 signature), whatever the system's policy says.
constexpr char kTls12CipherList[] = "HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!3DES:!MD5:!PSK:!SRP:!CAMELLIA:@SECLEVEL=2";

bool TlsLibraryIsOpenssl() {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return tls != nullptr && std::string_view(tls).rfind("OpenSSL/", 0) == 0;
}

// The trust store libcurl was built to use, taken from a fresh handle: a CA
// file, and on OpenSSL builds a CA directory.
struct SystemTrust {
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_path;

  static SystemTrust Of(CURL* fresh_handle) {
    SystemTrust trust;
    char* value = nullptr;
    if (curl_easy_getinfo(fresh_handle, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr) {
      trust.ca_file = value;
    }
    value = nullptr;
    if (curl_easy_getinfo(fresh_handle, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr) {
      trust.ca_path = value;
    }
    return trust;
  }
};

// The header lines of a post of body_size bytes to url, as the client sends
// them, with the removal of those libcurl would add on its own.
std::vector<std::string> RequestHeaderLines(const std::string& url, size_t body_size) {
  std::vector<std::string> lines;
  const std::optional<std::string> host = HostHeaderValue(url);
  for (const std::string& line : PostHeaderLines(host.value_or(""), body_size)) {
    // Without a host libcurl refuses the address itself, with its own message.
    if (!host && line.rfind("Host:", 0) == 0) continue;
    lines.push_back(line);
  }
  lines.push_back("Expect:");
  lines.push_back("Transfer-Encoding:");
  return lines;
}

StringList ToStringList(const std::vector<std::string>& lines) {
  StringList list;
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    (void)list.release();
    list.reset(extended);
  }
  return list;
}

// Whether the connection of fd stands: no end or reset from the server.
// Bytes waiting on it are no sign against it (a TLS server sends its session
// tickets after the handshake).
bool ConnectionStands(curl_socket_t fd) {
  if (fd == CURL_SOCKET_BAD) return false;
#ifdef _WIN32
  WSAPOLLFD state{fd, POLLIN, 0};
  if (WSAPoll(&state, 1, 0) < 0) return false;
  if ((state.revents & (POLLERR | POLLHUP)) != 0) return false;
#else
#ifdef POLLRDHUP
  pollfd state{fd, POLLRDHUP, 0};
#else
  pollfd state{fd, 0, 0};
#endif
  if (poll(&state, 1, 0) < 0) return false;
#ifdef POLLRDHUP
  if ((state.revents & POLLRDHUP) != 0) return false;
#endif
  if ((state.revents & (POLLERR | POLLHUP)) != 0) return false;
#endif
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}

// One transfer handle and its connection: the client has two, so that the
// next upload's connection can be opened ahead on one while the other
// carries the posts in between (AheadClient below).
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::shared_ptr<SharedStore> store);
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void Configure(const HttpSettings& settings) override { settings_ = settings; }
  std::string PostBody(const std::string& url, const std::string& body, Delivery delivery) override;
  std::string PostStreamed(const std::string& url, BodySource& body) override;
  void CheckConnection(const std::string& url) override;

  // On a thread of its own: opens a new connection to url for an upload and
  // waits there, its request not sent, until handover is given the upload
  // (then sends it and reports its outcome) or is abandoned (then ends it
  // unsent), at most the idle time a connection may stand.
  void RunOpenedAhead(const std::string& url, UploadHandover& handover);

 private:
  // Where the reading of the answer's header stands. Informational answers
  // (1xx) are followed by a further status line; lines after the final header
  // are trailers of a chunked body.
  enum class HeaderState { kAwaitingStatus, kInHeader, kFinalHeaderDone };

  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static int OnRequestReady(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnSocketOptions(void* self, curl_socket_t fd, curlsocktype purpose);
  static int OnCloseSocket(void* self, curl_socket_t fd);
  static int OnProgress(void* self, curl_off_t download_total, curl_off_t downloaded, curl_off_t upload_total,
                        curl_off_t uploaded);

  // The options of how to reach the server, shared by posts and connection checks.
  void SetConnectionOptions(CURL* handle, char* error_buffer) const;
  // Sends the post whose body libcurl has been given, of body_size bytes.
  std::string Send(const std::string& url, size_t body_size, Delivery delivery);
  void ApplySettings(CURL* handle) const;
  void ApplyProxy(CURL* handle) const;
  void StartPost();
  void StartAnswer();
  // The answer of the post that ended with code, or its failure raised.
  std::string Conclude(CURLcode code);
  // In a transfer opened ahead, before its request: waits for the upload.
  int AwaitUpload();
  bool HandoverAbandoned() const;
  void NoteProgress() { last_progress_ = Clock::now(); }
  void ForgetSecureCookies();
  CURLcode Perform();
  bool LostKeptConnection(CURLcode code) const;
  bool FinalAnswerIsSuccess() const;
  // 0 for no limit.
  size_t BodyLimit() const { return settings_.max_response_bytes; }
  size_t HeaderLimit() const {
    return BodyLimit() == 0 ? kLibraryHeaderLineLimit : std::min(BodyLimit(), kLibraryHeaderLineLimit);
  }
  bool OverBodyLimit(uint64_t bytes) const { return BodyLimit() != 0 && bytes > BodyLimit(); }
  bool RefuseAnnouncedBody();
  bool TakeHeaderLine(std::string_view line);
  bool TakeBody(std::string_view bytes);
  bool TakeUnframedAnswer(std::string_view bytes);
  bool Refuse(std::exception_ptr failure);
  PostStage Stage() const { return requests_started_ > 0 ? PostStage::kRequestSent : PostStage::kBeforeRequest; }
  [[noreturn]] void RaiseTransferFailure(CURL* handle, CURLcode code, const char* error_text,
                                         PostStage stage) const;

  using Clock = std::chrono::steady_clock;

  // The TLS sessions and the cookies: kept apart from the multi handle,
  // which goes whenever the server did not keep its connection, wherever
  // libcurl keeps its own cache. Declared first, so that it outlives every
  // handle that uses it.
  std::shared_ptr<SharedStore> store_;
  // The sockets this handle opened that libcurl has not closed yet: after a
  // fresh start (RunOpenedAhead), the one of its new connection. Declared
  // before the handles, whose cleanup closes their sockets.
  std::vector<curl_socket_t> open_sockets_;
  EasyHandle handle_;
  // The transfer runs on a multi handle of its own, so that the time limits
  // are looked at every few milliseconds; it also keeps the open connection.
  MultiHandle multi_;
  // After a post that went once, the connection opened ahead for the next
  // post that needs a new one.
  SpareConnection spare_;
  HttpSettings settings_;
  SystemTrust system_trust_;
  char error_buffer_[CURL_ERROR_SIZE] = {};

  // State of the post under way.
  Delivery delivery_ = Delivery::kReusable;
  std::optional<Clock::time_point> deadline_;  // PostTimeout
  // A streamed body, and how much of its size is still to be read.
  BodySource* source_ = nullptr;
  size_t source_left_ = 0;
  std::string body_;
  std::string status_line_;
  HeaderState header_state_ = HeaderState::kAwaitingStatus;
  bool has_location_ = false;
  bool keep_alive_asked_ = false;
  // libcurl took the first bytes for no HTTP status line; the client judges them itself.
  bool unframed_answer_ = false;
  size_t header_bytes_ = 0;
  size_t discarded_bytes_ = 0;
  int requests_started_ = 0;
  // The address of the post's last new connection, and a spare handed to it.
  std::optional<SocketAddress> opened_address_;
  curl_socket_t spare_taken_ = CURL_SOCKET_BAD;
  bool resend_refused_ = false;
  bool stalled_ = false;
  bool post_timed_out_ = false;
  Clock::time_point last_progress_;
  curl_off_t bytes_moved_ = 0;
  std::exception_ptr callback_failure_;
  // Set while the transfer is one opened ahead (RunOpenedAhead), and the
  // upload's headers once it is handed over.
  UploadHandover* handover_ = nullptr;
  StringList handed_headers_;
};

CurlHttpClient::CurlHttpClient(std::shared_ptr<SharedStore> store) : store_(std::move(store)) {
  handle_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!handle_ || !multi_) throw ETransferError("libcurl cannot create a transfer handle", PostStage::kBeforeRequest);
  CURL* handle = handle_.get();
  SetConnectionOptions(handle, error_buffer_);
  system_trust_ = SystemTrust::Of(handle);

  // The progress callback drives the response time limit; it takes the
  // place of libcurl's progress meter, so nothing is printed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlHttpClient::OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);

  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  // An answer that does not begin with an HTTP status line reaches the body
  // callback as it came, so that it is reported as the line received.
  curl_easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 1L);
  // Redirects are failures and credentials are never sent.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Servers close idle connections after a few seconds at the least; a
  // connection idle for longer than this is not reused.
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  // Chunks are joined, and a body that a server or a proxy compressed is
  // decompressed (the codings the request offers): the body callback, and
  // MaxResponseBytes, see the answer as the server meant it. A coding that
  // cannot be decoded fails the post.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, AcceptedContentEncodings().c_str());
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // The cookie engine, in memory only: no file is read and none is written.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");

  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlHttpClient::OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlHttpClient::OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  // Read only for a streamed body: a body given whole goes as CURLOPT_POSTFIELDS.
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &CurlHttpClient::OnRead);
  curl_easy_setopt(handle, CURLOPT_READDATA, this);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &CurlHttpClient::OnRequestReady);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &CurlHttpClient::OnOpenSocket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &CurlHttpClient::OnSocketOptions);
  curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CurlHttpClient::OnCloseSocket);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlHttpClient::SetConnectionOptions(CURL* handle, char* error_buffer) const {
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // One thread uses the handles: the share needs no locks.
  curl_easy_setopt(handle, CURLOPT_SHARE, store_->get());
  // Nothing of a post, the password least of all, goes to standard error.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
  // No credentials, and no proxy but the one the settings name (ApplySettings),
  // whatever the environment says.
  curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.2 at the least, also where the system's TLS policy allows older
  // versions: libcurl's default leaves the minimum to that policy.
  curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // OpenSSL takes its cipher suites and its security level from the system's
  // policy, which another program may have loosened; the client keeps its own
  // (TLS 1.3's suites are the library's, all of them sound). Schannel takes
  // no OpenSSL cipher list: there Windows decides.
  if (TlsLibraryIsOpenssl()) curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, kTls12CipherList);
  // Windows' Schannel checks revocation and fails where the CA publishes no
  // revocation list or its server cannot be reached; a certificate that is
  // known to be revoked still fails. OpenSSL builds ignore the option.
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

void CurlHttpClient::ApplySettings(CURL* handle) const {
  // Only the configured scheme: an https client never falls back to plain text.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, settings_.https ? "https" : "http");
  ApplyProxy(handle);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, std::max(settings_.connect_timeout_seconds, 0L));
  if (!settings_.ca_cert_file.empty()) {
    // CACertFile is the whole trust: OpenSSL builds would also trust every CA
    // of the system's CA directory, so none is set. Schannel has no CA
    // directory; given a CA file, it takes that file's certificates as the
    // only roots.
    curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.ca_cert_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  } else {
    curl_easy_setopt(handle, CURLOPT_CAINFO, system_trust_.ca_file ? system_trust_.ca_file->c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, system_trust_.ca_path ? system_trust_.ca_path->c_str() : nullptr);
  }
}

// The proxy of the settings: an http proxy, which an https post passes
// through with CONNECT (the TLS handshake and its checks are the server's),
// an http post as a request for the full address. Its credentials go as
// Basic, with the first request: a proxy that asks first would make libcurl
// send a post without its body.
void CurlHttpClient::ApplyProxy(CURL* handle) const {
  const bool proxied = !settings_.proxy.empty();
  if (curl_easy_setopt(handle, CURLOPT_PROXY, settings_.proxy.c_str()) != CURLE_OK && proxied) {
    throw ETransferError("This build of libcurl cannot use a proxy (Proxy=" + settings_.proxy + ")",
                         PostStage::kBeforeRequest);
  }
  if (!proxied) return;
  curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 0L);
  // The proxy's answer to CONNECT is not the server's: a refused tunnel fails
  // the post before its request, never as the server's status line.
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  const bool credentials = !settings_.proxy_user.empty();
  curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, credentials ? settings_.proxy_user.c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, credentials ? settings_.proxy_password.c_str() : nullptr);
  curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
}

// A cookie marked Secure is never sent over http. libcurl sends it to a
// loopback host (localhost, 127.0.0.1, ::1) over http too, taking that for a
// secure context; such a cookie can only have come over http, so it goes.
void CurlHttpClient::ForgetSecureCookies() {
  curl_slist* listed = nullptr;
  curl_easy_getinfo(handle_.get(), CURLINFO_COOKIELIST, &listed);
  const StringList cookies(listed);
  // libcurl lists nothing also when it runs short of memory listing the
  // store; clearing it then costs nothing when it was empty.
  bool any_secure = cookies == nullptr;
  for (const curl_slist* cookie = cookies.get(); cookie != nullptr; cookie = cookie->next) {
    any_secure = any_secure || IsSecureCookie(cookie->data);
  }
  if (!any_secure) return;
  curl_easy_setopt(handle_.get(), CURLOPT_COOKIELIST, "ALL");
  for (const curl_slist* cookie = cookies.get(); cookie != nullptr; cookie = cookie->next) {
    if (!IsSecureCookie(cookie->data)) curl_easy_setopt(handle_.get(), CURLOPT_COOKIELIST, cookie->data);
  }
}

void CurlHttpClient::StartPost() {
  deadline_.reset();
  if (settings_.post_timeout_seconds > 0) deadline_ = Clock::now() + std::chrono::seconds(settings_.post_timeout_seconds);
  requests_started_ = 0;
  opened_address_.reset();
  spare_taken_ = CURL_SOCKET_BAD;
  resend_refused_ = false;
  post_timed_out_ = false;
  error_buffer_[0] = '\0';
  StartAnswer();
}

void CurlHttpClient::StartAnswer() {
  body_.clear();
  status_line_.clear();
  header_state_ = HeaderState::kAwaitingStatus;
  has_location_ = false;
  keep_alive_asked_ = false;
  unframed_answer_ = false;
  header_bytes_ = 0;
  discarded_bytes_ = 0;
  stalled_ = false;
  bytes_moved_ = 0;
  NoteProgress();
  callback_failure_ = nullptr;
}

// The server closed or reset a kept connection before a byte of answer: it
// closes kept connections without reading what arrives on them, so a post that
// may be resent goes out once more on a new connection, as HTTP clients do.
// libcurl does so on its own only five times in the life of a handle.
bool CurlHttpClient::LostKeptConnection(CURLcode code) const {
  if (delivery_ != Delivery::kReusable) return false;
  if (code != CURLE_RECV_ERROR && code != CURLE_SEND_ERROR && code != CURLE_GOT_NOTHING) return false;
  if (requests_started_ != 1 || header_bytes_ > 0 || !status_line_.empty() || callback_failure_) return false;
  long new_connections = -1;
  curl_easy_getinfo(handle_.get(), CURLINFO_NUM_CONNECTS, &new_connections);
  return new_connections == 0;
}

bool CurlHttpClient::FinalAnswerIsSuccess() const {
  return header_state_ == HeaderState::kFinalHeaderDone && !unframed_answer_ &&
         IsSuccessAnswer(ParseStatusCode(status_line_), has_location_);
}

// Stops the transfer with failure, which the post raises.
bool CurlHttpClient::Refuse(std::exception_ptr failure) {
  callback_failure_ = std::move(failure);
  return false;
}

bool CurlHttpClient::TakeHeaderLine(std::string_view line) {
  header_bytes_ += line.size();
  if (header_bytes_ > HeaderLimit()) {
    return Refuse(std::make_exception_ptr(EResponseTooLarge(ResponseHeaderTooLargeMessage(HeaderLimit()))));
  }
  switch (header_state_) {
    case HeaderState::kAwaitingStatus:
      status_line_ = std::string(WithoutLineEnd(line));
      has_location_ = false;
      keep_alive_asked_ = false;
      header_state_ = HeaderState::kInHeader;
      break;
    case HeaderState::kInHeader:
      if (IsBlankLine(line)) {
        const std::optional<int> code = ParseStatusCode(status_line_);
        const bool informational = code && *code >= 100 && *code <= 199;
        header_state_ = informational ? HeaderState::kAwaitingStatus : HeaderState::kFinalHeaderDone;
        if (!informational) return RefuseAnnouncedBody();
      } else if (HeaderNameIs(line, "location")) {
        has_location_ = true;
      } else if (AsksForKeepAlive(line)) {
        keep_alive_asked_ = true;
      }
      break;
    case HeaderState::kFinalHeaderDone:
      break;
  }
  return true;
}

// libcurl hands over bytes before any header only when they do not begin with
// an HTTP status line. Their first line is the status line as received, and
// no such answer is a success; the rest is not read.
bool CurlHttpClient::TakeUnframedAnswer(std::string_view bytes) {
  const size_t line_end = bytes.find('\n');
  status_line_.append(bytes.substr(0, line_end));
  if (status_line_.size() > HeaderLimit()) {
    return Refuse(std::make_exception_ptr(EResponseTooLarge(ResponseHeaderTooLargeMessage(HeaderLimit()))));
  }
  if (line_end == std::string_view::npos) return true;  // a close before the line end is a closed connection
  status_line_ = std::string(WithoutLineEnd(status_line_));
  unframed_answer_ = true;
  header_state_ = HeaderState::kFinalHeaderDone;
  return false;
}

// A final header announcing a body above the limit ends the post at once,
// rather than when that many bytes have come or the server stalls. A failure
// answer fails by its status line, as when its body passes the limit.
bool CurlHttpClient::RefuseAnnouncedBody() {
  curl_off_t announced = -1;
  curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced < 0 || !OverBodyLimit(static_cast<uint64_t>(announced))) return true;
  if (!FinalAnswerIsSuccess()) return false;
  return Refuse(std::make_exception_ptr(EResponseTooLarge(ResponseTooLargeMessage(BodyLimit()))));
}

// A large body is written into fresh memory page by page; in pages of 2 MiB
// where the system has them, so that a 64 MiB answer takes a few dozen page
// faults instead of some 16,000. A hint only: nothing else changes.
void AdviseLargePages([[maybe_unused]] char* data, [[maybe_unused]] size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

bool CurlHttpClient::TakeBody(std::string_view bytes) {
  if (header_state_ == HeaderState::kAwaitingStatus) return TakeUnframedAnswer(bytes);
  // The body of a failed answer is read and dropped, up to the limit; its
  // status line is the failure either way.
  if (!FinalAnswerIsSuccess()) {
    discarded_bytes_ += bytes.size();
    return !OverBodyLimit(discarded_bytes_);
  }
  if (body_.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An announced body over the limit was refused with its header.
    if (announced > 0) {
      const uint64_t most = BodyLimit() != 0 ? BodyLimit() : kMostReservedAhead;
      body_.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(announced), most)));
      AdviseLargePages(body_.data(), body_.capacity());
    }
  }
  if (OverBodyLimit(uint64_t{body_.size()} + bytes.size())) {
    return Refuse(std::make_exception_ptr(EResponseTooLarge(ResponseTooLargeMessage(BodyLimit()))));
  }
  body_.append(bytes);
  return true;
}

size_t CurlHttpClient::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlHttpClient*>(self);
  const size_t length = size * count;
  client->NoteProgress();
  try {
    return client->TakeHeaderLine(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return client->Refuse(std::current_exception());
  }
}

size_t CurlHttpClient::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlHttpClient*>(self);
  const size_t length = size * count;
  client->NoteProgress();
  try {
    return client->TakeBody(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return client->Refuse(std::current_exception());
  }
}

size_t CurlHttpClient::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* client = static_cast<CurlHttpClient*>(self);
  if (client->source_ == nullptr) return CURL_READFUNC_ABORT;
  const size_t wanted = std::min(size * count, client->source_left_);
  if (wanted == 0) return 0;
  try {
    const size_t read = client->source_->Read(buffer, wanted);
    if (read == 0) {
      const size_t sent = client->source_->Size() - client->source_left_;
      client->Refuse(std::make_exception_ptr(ETransferError(
          "The request body ended after " + std::to_string(sent) + " of its " +
              std::to_string(client->source_->Size()) + " bytes",
          client->Stage())));
      return CURL_READFUNC_ABORT;
    }
    client->source_left_ -= read;
    return read;
  } catch (...) {
    client->Refuse(std::current_exception());
    return CURL_READFUNC_ABORT;
  }
}

int CurlHttpClient::OnRequestReady(void* self, char*, char*, int, int) {
  auto* client = static_cast<CurlHttpClient*>(self);
  if (client->handover_ != nullptr && client->requests_started_ == 0) return client->AwaitUpload();
  // libcurl sends a request again, on a new connection, only when a reused
  // connection ended before a byte of answer arrived (LostKeptConnection).
  // Whether libcurl or the client makes it, that one resend is all; a post
  // that goes once has none, and fails as its closed connection would.
  const int allowed = client->delivery_ == Delivery::kOnce ? 1 : 2;
  if (++client->requests_started_ > allowed) {
    client->resend_refused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  client->NoteProgress();
  return CURL_PREREQFUNC_OK;
}

curl_socket_t CurlHttpClient::OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* client = static_cast<CurlHttpClient*>(self);
  const SocketAddress wanted(*address);
  client->opened_address_ = wanted;
  client->spare_taken_ = CURL_SOCKET_BAD;
  // Whichever post needs a new connection takes the spare: it has carried no request.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const curl_socket_t spare = client->spare_.Take(wanted);
    if (spare != CURL_SOCKET_BAD) return client->spare_taken_ = spare;
  }
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD) client->open_sockets_.push_back(fd);
  return fd;
}

int CurlHttpClient::OnCloseSocket(void* self, curl_socket_t fd) {
  auto* client = static_cast<CurlHttpClient*>(self);
  std::erase(client->open_sockets_, fd);
  CloseSocket(fd);
  return 0;
}

int CurlHttpClient::OnSocketOptions(void* self, curl_socket_t fd, curlsocktype) {
  auto* client = static_cast<CurlHttpClient*>(self);
  if (fd != client->spare_taken_) return CURL_SOCKOPT_OK;
  client->spare_taken_ = CURL_SOCKET_BAD;
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

int CurlHttpClient::OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* client = static_cast<CurlHttpClient*>(self);
  // A connection opened ahead that is no longer wanted stops connecting.
  if (client->handover_ != nullptr && client->requests_started_ == 0 && client->HandoverAbandoned()) return 1;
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
  if (!multi_) multi_.reset(curl_multi_init());
  if (!multi_ || curl_multi_add_handle(multi_.get(), handle_.get()) != CURLM_OK) {
    throw ETransferError("libcurl cannot start the transfer", PostStage::kBeforeRequest);
  }
  int running = 1;
  CURLMcode multi_code = curl_multi_perform(multi_.get(), &running);
  while (multi_code == CURLM_OK && running > 0) {
    // Leaving the loop with the transfer running ends it when the handle is removed.
    if (deadline_ && Clock::now() >= *deadline_) {
      post_timed_out_ = true;
      break;
    }
    multi_code = curl_multi_poll(multi_.get(), nullptr, 0, kPollMilliseconds, nullptr);
    if (multi_code == CURLM_OK) multi_code = curl_multi_perform(multi_.get(), &running);
  }
  CURLcode code = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle_.get()) code = message->data.result;
  }
  curl_multi_remove_handle(multi_.get(), handle_.get());
  // A connection is kept only when the server asked for it. libcurl keeps an
  // HTTP/1.1 connection unless told to close; dropping the pool closes it.
  if (!keep_alive_asked_) multi_.reset();
  if (multi_code != CURLM_OK) throw ETransferError(curl_multi_strerror(multi_code), Stage());
  return code;
}

std::string CurlHttpClient::PostBody(const std::string& url, const std::string& body, Delivery delivery) {
  // libcurl sends the caller's buffer as it stands, a resend too; nothing copies it.
  source_ = nullptr;
  curl_easy_setopt(handle_.get(), CURLOPT_POSTFIELDS, body.data());
  return Send(url, body.size(), delivery);
}

std::string CurlHttpClient::PostStreamed(const std::string& url, BodySource& body) {
  // Without POSTFIELDS libcurl reads the body through OnRead. It cannot be
  // read again, so it goes once: libcurl's own resend would need a rewind.
  struct Detach {
    ~Detach() { client.source_ = nullptr; }
    CurlHttpClient& client;
  } detach{*this};
  source_ = &body;
  source_left_ = body.Size();
  curl_easy_setopt(handle_.get(), CURLOPT_POSTFIELDS, nullptr);
  return Send(url, body.Size(), Delivery::kOnce);
}

std::string CurlHttpClient::Send(const std::string& url, size_t body_size, Delivery delivery) {
  const StringList headers = ToStringList(RequestHeaderLines(url, body_size));
  CURL* handle = handle_.get();
  ApplySettings(handle);
  if (!settings_.https) ForgetSecureCookies();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));

  // A post that goes once goes on a new connection: the server may close a
  // kept one at any moment, and a post lost on it could not be sent again.
  // The kept connection is closed first, so that the new one takes its place.
  delivery_ = delivery;
  const bool once = delivery == Delivery::kOnce;
  if (once) multi_.reset();
  spare_.CloseIfTooOld();
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, once ? 1L : 0L);
  StartPost();
  CURLcode code = Perform();
  if (LostKeptConnection(code)) {
    StartAnswer();
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    code = Perform();
  }
  curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
  // After an upload that the server took, the next upload is likely to come
  // a few posts later: over http its connection is opened now, so that its
  // handshake goes on meanwhile (over https the client opens it whole, TLS
  // and all, on its other handle).
  if (kOpensAhead && once && !settings_.https && code == CURLE_OK && !callback_failure_ &&
      FinalAnswerIsSuccess() && opened_address_) {
    spare_.Open(*opened_address_);
  }
  return Conclude(code);
}

std::string CurlHttpClient::Conclude(CURLcode code) {
  if (callback_failure_) std::rethrow_exception(callback_failure_);
  if (header_state_ == HeaderState::kFinalHeaderDone && !FinalAnswerIsSuccess()) {
    throw EHttpStatusError(status_line_, ParseStatusCode(status_line_).value_or(0));
  }
  if (post_timed_out_) throw ETimeoutError(PostTimeoutMessage(settings_.post_timeout_seconds), Stage());
  if (stalled_) throw ETimeoutError(ResponseTimeoutMessage(settings_.response_timeout_seconds), Stage());
  if (FinalAnswerIsSuccess() && code == CURLE_OK) return std::move(body_);
  if (resend_refused_) throw EConnectionClosed();
  // libcurl refuses a header line longer than its own limit as out of memory.
  if (code == CURLE_OUT_OF_MEMORY && requests_started_ > 0 && header_state_ != HeaderState::kFinalHeaderDone) {
    throw EResponseTooLarge(ResponseHeaderTooLargeMessage(HeaderLimit()));
  }
  RaiseTransferFailure(handle_.get(), code, error_buffer_, Stage());
}

void CurlHttpClient::RunOpenedAhead(const std::string& url, UploadHandover& handover) {
  std::string answer;
  std::exception_ptr failure;
  try {
    // The upload's own headers come with it; its body is read through OnRead,
    // its size unknown until then (libcurl adds no length of its own).
    const StringList headers = ToStringList({"Expect:", "Transfer-Encoding:"});
    CURL* handle = handle_.get();
    ApplySettings(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    delivery_ = Delivery::kOnce;
    multi_.reset();
    handover_ = &handover;
    StartPost();
    deadline_.reset();  // PostTimeout starts with the upload
    answer = Conclude(Perform());
  } catch (...) {
    failure = std::current_exception();
  }
  curl_easy_setopt(handle_.get(), CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, nullptr);
  handover_ = nullptr;
  source_ = nullptr;
  handed_headers_.reset();
  const std::lock_guard<std::mutex> lock(handover.mutex);
  handover.answer = std::move(answer);
  handover.failure = failure;
  handover.step = UploadHandover::Step::kDone;
  handover.changed.notify_all();
}

int CurlHttpClient::AwaitUpload() {
  UploadHandover& handover = *handover_;
  std::unique_lock<std::mutex> lock(handover.mutex);
  using Step = UploadHandover::Step;
  if (handover.step == Step::kOpening) handover.step = Step::kWaiting;
  handover.changed.notify_all();
  handover.changed.wait_for(lock, std::chrono::seconds(kIdleConnectionSeconds),
                            [&handover] { return handover.step == Step::kGo || handover.step == Step::kAbandoned; });
  if (handover.step != Step::kGo) handover.step = Step::kAbandoned;
  // A connection the server has closed meanwhile carries nothing: the upload
  // goes on a new one instead.
  if (handover.step != Step::kGo || open_sockets_.size() != 1 || !ConnectionStands(open_sockets_.front())) {
    return CURL_PREREQFUNC_ABORT;
  }
  handed_headers_ = ToStringList(handover.headers);
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, handed_headers_.get());
  source_ = handover.body;
  source_left_ = handover.body->Size();
  if (settings_.post_timeout_seconds > 0) deadline_ = Clock::now() + std::chrono::seconds(settings_.post_timeout_seconds);
  handover.sent = true;
  ++requests_started_;
  NoteProgress();
  return CURL_PREREQFUNC_OK;
}

bool CurlHttpClient::HandoverAbandoned() const {
  const std::lock_guard<std::mutex> lock(handover_->mutex);
  return handover_->step == UploadHandover::Step::kAbandoned;
}

void CurlHttpClient::CheckConnection(const std::string& url) {
  // A handle of its own, so that the posts' connection and cookies stay as they are.
  EasyHandle probe(curl_easy_init());
  if (!probe) throw ETransferError("libcurl cannot create a transfer handle", PostStage::kBeforeRequest);
  char error_text[CURL_ERROR_SIZE] = {};
  SetConnectionOptions(probe.get(), error_text);
  ApplySettings(probe.get());
  curl_easy_setopt(probe.get(), CURLOPT_URL, url.c_str());
  // Name lookup, connection and TLS handshake with its checks; no request.
  curl_easy_setopt(probe.get(), CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = curl_easy_perform(probe.get());
  if (code != CURLE_OK) RaiseTransferFailure(probe.get(), code, error_text, PostStage::kBeforeRequest);
}

void CurlHttpClient::RaiseTransferFailure(CURL* handle, CURLcode code, const char* error_text,
                                          PostStage stage) const {
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_OK:  // the connection ended without a complete answer
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      throw EConnectionClosed();
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (os_errno != 0) throw ESocketError(static_cast<int>(os_errno), stage);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // The request goes out only once the connection (and its TLS) stands.
      if (stage == PostStage::kBeforeRequest) {
        // libcurl's own limit applies when none is set.
        constexpr long kLibraryDefaultConnectSeconds = 300;
        throw ETimeoutError(ConnectTimeoutMessage(settings_.connect_timeout_seconds > 0
                                                      ? settings_.connect_timeout_seconds
                                                      : kLibraryDefaultConnectSeconds),
                            stage);
      }
      throw ETimeoutError(ResponseTimeoutMessage(settings_.response_timeout_seconds), stage);
    default:
      break;
  }
  throw ETransferError(error_text[0] != '\0' ? error_text : curl_easy_strerror(code), stage);
}

// A body held whole, read as a streamed one.
class WholeBody final : public BodySource {
 public:
  explicit WholeBody(const std::string& bytes) : bytes_(bytes) {}
  size_t Size() const override { return bytes_.size(); }
  size_t Read(char* buffer, size_t max) override {
    const size_t count = std::min(max, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return count;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// The client: posts go on one transfer handle, which keeps the connection the
// server kept open. Over https, after an upload the server took, the other
// handle opens the next upload's connection on a thread of its own, TLS
// handshake and all, and holds it unused for the idle time a connection may
// stand; the next upload to the same address goes on it and its handle then
// carries the posts. A connection that did not stand, or did not come, is
// never waited for beyond its own connect: the upload then goes on a new
// connection of its own, as without it.
class AheadClient final : public HttpClient {
 public:
  AheadClient()
      : store_(std::make_shared<SharedStore>()),
        current_(std::make_unique<CurlHttpClient>(store_)),
        other_(std::make_unique<CurlHttpClient>(store_)) {}
  AheadClient(const AheadClient&) = delete;
  AheadClient& operator=(const AheadClient&) = delete;
  ~AheadClient() override { Abandon(); }

  void Configure(const HttpSettings& settings) override {
    Abandon();
    settings_ = settings;
    current_->Configure(settings);
    other_->Configure(settings);
  }

  std::string PostBody(const std::string& url, const std::string& body, Delivery delivery) override {
    if (delivery != Delivery::kOnce) return current_->PostBody(url, body, delivery);
    WholeBody source(body);
    return Upload(url, source, [&] { return current_->PostBody(url, body, Delivery::kOnce); });
  }

  std::string PostStreamed(const std::string& url, BodySource& body) override {
    return Upload(url, body, [&] { return current_->PostStreamed(url, body); });
  }

  void CheckConnection(const std::string& url) override { current_->CheckConnection(url); }

 private:
  template <typename Direct>
  std::string Upload(const std::string& url, BodySource& body, Direct direct) {
    std::optional<std::string> answer = SendOnConnectionOpenedAhead(url, body);
    if (!answer) answer = direct();
    OpenAhead(url);
    return std::move(*answer);
  }

  // The upload's answer when it went on the connection opened ahead (raising
  // its failure); nothing when there was none to take.
  std::optional<std::string> SendOnConnectionOpenedAhead(const std::string& url, BodySource& body) {
    if (!worker_.joinable()) return std::nullopt;
    if (url != ahead_url_) {
      Abandon();
      return std::nullopt;
    }
    {
      const std::lock_guard<std::mutex> lock(handover_->mutex);
      using Step = UploadHandover::Step;
      if (handover_->step == Step::kOpening || handover_->step == Step::kWaiting) {
        handover_->headers = RequestHeaderLines(url, body.Size());
        handover_->body = &body;
        handover_->step = Step::kGo;
        handover_->changed.notify_all();
      }
    }
    worker_.join();
    const std::unique_ptr<UploadHandover> handover = std::move(handover_);
    if (!handover->sent) return std::nullopt;
    // That handle now holds the upload's connection, for the posts after it.
    std::swap(current_, other_);
    if (handover->failure) std::rethrow_exception(handover->failure);
    return std::move(handover->answer);
  }

  // After an upload the server took: a connection that cannot be opened
  // ahead (no thread to be had) changes nothing of that upload.
  void OpenAhead(const std::string& url) noexcept {
    if (!kOpensAhead || !settings_.https) return;
    try {
      handover_ = std::make_unique<UploadHandover>();
      ahead_url_ = url;
      worker_ = std::thread([engine = other_.get(), handover = handover_.get(), url] {
        engine->RunOpenedAhead(url, *handover);
      });
    } catch (...) {
      handover_.reset();
    }
  }

  // Ends the connection opened ahead, unused.
  void Abandon() {
    if (!worker_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(handover_->mutex);
      if (handover_->step != UploadHandover::Step::kDone) handover_->step = UploadHandover::Step::kAbandoned;
      handover_->changed.notify_all();
    }
    worker_.join();
    handover_.reset();
  }

  std::shared_ptr<SharedStore> store_;
  std::unique_ptr<CurlHttpClient> current_;
  std::unique_ptr<CurlHttpClient> other_;
  HttpSettings settings_;
  // The thread of the connection opened ahead on other_, while there is one.
  std::unique_ptr<UploadHandover> handover_;
  std::string ahead_url_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient() { return std::make_unique<AheadClient>(); }

}  // namespace tolva
