/*
 * Drives one blocking TLS connection to the sandbox on the loopback address and parses HTTP/1.1
 * responses from raw bytes. connect creates the context, socket and SSL object in that order and
 * must succeed before send, readResponse or closedByPeer are called; all three share ssl_ and
 * buffer_. fill appends each SSL_read to buffer_ and, when a read yields nothing, records in end_
 * through endOf why the stream stopped. The info callback reaches its client through the SSL app
 * data to keep a fatal alert.
 */
#include "tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace sandbox_test {

std::unique_ptr<httplib::SSLClient> httpsClient(const sandbox::Server& server, int readTimeoutSeconds) {
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server.port());
  c->set_ca_cert_path(server.caFile().c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(3);
  c->set_read_timeout(readTimeoutSeconds);
  return c;
}

// Returns the first header whose name matches case-insensitively; an absent header and an empty
// value both give an empty string.
std::string RawResponse::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

TlsClient::~TlsClient() {
  // Each guard lets a connect that failed partway still release exactly what it created.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

bool TlsClient::connect(int port, const std::string& caFile, int tlsVersion) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_ || SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1) {
    error_ = "cannot load CA file";
    return false;
  }
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  // With tlsVersion 0 only the floor TLS 1.2 is set, so 1.3 stays allowed; a nonzero value sets
  // floor and ceiling alike, pinning that version.
  SSL_CTX_set_min_proto_version(ctx_, tlsVersion ? tlsVersion : TLS1_2_VERSION);
  if (tlsVersion) SSL_CTX_set_max_proto_version(ctx_, tlsVersion);

  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // These 3 s limits end a blocking SSL_read from a silent peer with EAGAIN, which endOf reports
  // as TimedOut.
  timeval tv{3, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error_ = "connect failed";
    return false;
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  // Set before SSL_connect so onInfo can find this client during the handshake.
  SSL_set_app_data(ssl_, this);
  SSL_set_info_callback(ssl_, &TlsClient::onInfo);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  // Emptied so that errors inspected after the call belong to this call only.
  ERR_clear_error();
  if (SSL_connect(ssl_) != 1) {
    long verify = SSL_get_verify_result(ssl_);
    verifyResult_ = verify;
    // A failed certificate check is named by its verify result; any other handshake failure gets a
    // generic message.
    error_ = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "handshake failed";
    return false;
  }
  return true;
}

std::string TlsClient::negotiatedVersion() const { return ssl_ ? SSL_get_version(ssl_) : ""; }

bool TlsClient::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    int n = SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool TlsClient::fill() {
  char buf[16384];
  ERR_clear_error();
  // Reset so that SSL_ERROR_SYSCALL with errno still 0 reads as a plain TCP close (Eof).
  errno = 0;
  int n = SSL_read(ssl_, buf, sizeof buf);
  if (n <= 0) {
    end_ = endOf(n, errno);
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

TlsClient::End TlsClient::endOf(int readResult, int readErrno) {
  switch (SSL_get_error(ssl_, readResult)) {
    case SSL_ERROR_ZERO_RETURN:
      return End::CloseNotify;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return End::TimedOut;  // the socket's receive time-out ran out
    case SSL_ERROR_SYSCALL:
      if (readErrno == ECONNRESET) return End::Reset;
      if (readErrno == EAGAIN || readErrno == EWOULDBLOCK) return End::TimedOut;
      return readErrno == 0 ? End::Eof : End::Failed;
    case SSL_ERROR_SSL:
      return ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ? End::Eof : End::Failed;
    default:
      return End::Failed;
  }
}

void TlsClient::onInfo(const SSL* ssl, int where, int value) {
  // Only a fatal alert refuses; a warning (close_notify) is an orderly end.
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value >> 8) != SSL3_AL_FATAL) return;
  auto* self = static_cast<TlsClient*>(SSL_get_app_data(ssl));
  // Keeps the low byte, the description: value 0x0228 is level 2 (fatal), description 40.
  if (self) self->peerAlert_ = value & 0xff;
}

const char* endName(TlsClient::End end) {
  switch (end) {
    case TlsClient::End::Open: return "open";
    case TlsClient::End::CloseNotify: return "TLS close";
    case TlsClient::End::Eof: return "close without TLS close";
    case TlsClient::End::Reset: return "reset";
    case TlsClient::End::TimedOut: return "timed out";
    case TlsClient::End::Failed: return "TLS failure";
  }
  return "?";
}

bool TlsClient::readResponse(RawResponse& out) {
  out = RawResponse();
  size_t end;
  // If the stream ends before the blank line, false is returned and the partial head stays in
  // buffer_.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return false;
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);

  size_t lineEnd = head.find("\r\n");
  std::string statusLine = head.substr(0, lineEnd);
  size_t sp = statusLine.find(' ');
  if (sp == std::string::npos) return false;
  // "HTTP/1.1 404 Not Found" gives 404.
  out.status = std::atoi(statusLine.c_str() + sp + 1);
  // The head was cut before its blank line, so the last header has no CRLF: lineEnd turns npos and
  // substr runs to the end. Lines without a colon are skipped.
  while (lineEnd != std::string::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(' ', colon + 1);
    out.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
  }

  std::string length = out.header("Content-Length");
  // The body is whatever arrives until the stream ends, and complete is set regardless.
  if (length.empty()) {
    while (fill()) {
    }
    out.body.swap(buffer_);
    out.complete = true;
    return true;
  }
  // With Content-Length 10 and 15 bytes buffered, 5 stay for the next response; if the stream ends
  // at 7 bytes, body holds 7 and complete is false.
  size_t want = std::strtoul(length.c_str(), nullptr, 10);
  while (buffer_.size() < want && fill()) {
  }
  out.complete = buffer_.size() >= want;
  out.body = buffer_.substr(0, want);
  buffer_.erase(0, out.body.size());
  return true;
}

bool TlsClient::closedByPeer(int timeoutMs) {
  if (!buffer_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  // Decrypted data already pending counts as readable; a poll time-out or error means not closed.
  // Any byte read below is dropped.
  if (SSL_pending(ssl_) == 0 && ::poll(&p, 1, timeoutMs) <= 0) return false;
  char c;
  return SSL_read(ssl_, &c, 1) <= 0;
}

}  // namespace sandbox_test
