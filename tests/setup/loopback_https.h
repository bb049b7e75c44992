#pragma once
// A small HTTPS server on 127.0.0.1 for the tests of the version request: it answers every
// request with one fixed response, using a self-signed certificate made at test time. Also a listener that accepts connections and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/files.h"

namespace pelg::setup::testing {

/// A certificate and its key for the address 127.0.0.1, written into a directory.
struct TestCertificate {
  std::string Cert;
  std::string Key;
  std::string Error;  // why none could be made; empty when made
};

/// Makes a fresh self-signed P-256 certificate, valid for a day, for 127.0.0.1.
inline TestCertificate makeCertificate(const std::string& dir) {
  TestCertificate made{files::join(dir, "cert.pem"), files::join(dir, "key.pem"), ""};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 60 * 60);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    ok = san != nullptr && X509_add_ext(cert, san, -1) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(san);
  }
  if (ok) {
    FILE* certFile = std::fopen(made.Cert.c_str(), "w");
    FILE* keyFile = std::fopen(made.Key.c_str(), "w");
    ok = certFile != nullptr && keyFile != nullptr && PEM_write_X509(certFile, cert) == 1 &&
         PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (certFile != nullptr) std::fclose(certFile);
    if (keyFile != nullptr) std::fclose(keyFile);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) {
    char reason[256] = "unknown";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return {"", "", reason};
  }
  return made;
}

/// A listening socket on 127.0.0.1 with a port of the system's choice; -1 on failure.
inline int listenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

/// Accepts nothing: a client's connection waits in the queue and its handshake is never answered.
class SilentListener {
 public:
  SilentListener() { fd_ = listenLoopback(&port_); }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  bool ok() const { return fd_ >= 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/latest"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LoopbackHttps {
 public:
  /// Serves response (the whole HTTP response, head and body) to every request.
  LoopbackHttps(const TestCertificate& certificate, std::string response) : response_(std::move(response)) {
    // A client that stops reading early closes the connection under the server's write.
    ::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_chain_file(context_, certificate.Cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, certificate.Key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return;
    }
    fd_ = listenLoopback(&port_);
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttps() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (context_ != nullptr) SSL_CTX_free(context_);
  }
  LoopbackHttps(const LoopbackHttps&) = delete;
  LoopbackHttps& operator=(const LoopbackHttps&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string url(const std::string& path = "/latest") const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  /// The requests answered so far.
  int requests() const { return requests_; }

  /// A response with the status line and the body.
  static std::string response(const std::string& status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      timeval limit{2, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      SSL* tls = SSL_new(context_);
      SSL_set_fd(tls, client);
      if (SSL_accept(tls) == 1) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(tls, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<size_t>(n));
        }
        if (request.find("\r\n\r\n") != std::string::npos) {
          ++requests_;
          SSL_write(tls, response_.data(), static_cast<int>(response_.size()));
          SSL_shutdown(tls);
        }
      }
      SSL_free(tls);
      ERR_clear_error();
      ::close(client);
    }
  }

  std::string response_;
  SSL_CTX* context_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

}  // namespace pelg::setup::testing
