#pragma once

#include <cstddef>
#include <string>

namespace tolva {

// How the client reaches the server; read from TolvaClient.properties.
struct HttpSettings {
  bool https = false;             // Protocol=https: certificate and host name always verified
  std::string ca_cert_file;       // CACertFile: trust store for https, empty = the system's
  // ConnectTimeout: longest wait for the connection (and its TLS handshake);
  // 0 leaves libcurl's own limit of 300 seconds.
  long connect_timeout_seconds = 30;
  // ResponseTimeout: longest time the exchange may stall once the request
  // goes out (no byte of request or answer moving); a slow answer that keeps
  // moving is not cut. 0: no limit.
  long response_timeout_seconds = 300;
  // PostTimeout: longest time one post may take as a whole, however slowly its
  // answer keeps moving. 0: no limit.
  long post_timeout_seconds = 900;
  // MaxResponseBytes: largest answer (body, or its header) accepted; a larger
  // one fails the post as soon as the limit is passed, or as soon as its header
  // announces a larger body. 0: no limit on the body; the header keeps the
  // 100 KiB that libcurl allows a header line.
  size_t max_response_bytes = size_t{64} << 20;
  // Proxy: "http://host:port", the http proxy that every connection goes
  // through (CONNECT for https); empty: none. Never taken from the environment.
  std::string proxy;
  // ProxyUser, ProxyPassword: the proxy's Basic credentials; no user: none.
  std::string proxy_user;
  std::string proxy_password;
};

}  // namespace tolva
