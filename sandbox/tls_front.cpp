#include "tls_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "request_parser.h"

namespace sandbox {
namespace {

// After an SSL_read or SSL_write that moved nothing: adds what the client
// socket must become ready for; false when the connection is gone.
bool awaitSsl(SSL* ssl, int result, short& events) {
  const int e = SSL_get_error(ssl, result);
  if (e == SSL_ERROR_WANT_READ) {
    events |= POLLIN;
    return true;
  }
  if (e == SSL_ERROR_WANT_WRITE) {
    events |= POLLOUT;
    return true;
  }
  return false;
}

constexpr int kHandshakeTimeoutMs = 10000;
constexpr size_t kMaxBuffered = 256 * 1024;  // per direction; reading pauses above it

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Clients that write a request in pieces without TCP_NODELAY hold each piece until the previous one is
// acknowledged; delayed ACKs would add 40 ms per piece. Linux clears the flag again, hence per read.
void quickAck(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// False on time-out, on stop, or on a poll failure.
bool waitFor(int fd, short events, int wakeFd, int timeoutMs) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && p[1].revents == 0;
  }
}

}  // namespace

TlsFront::TlsFront(PickContext pickContext, int backendPort, OnRequest onRequest)
    : pickContext_(std::move(pickContext)), backendPort_(backendPort), onRequest_(std::move(onRequest)) {}

TlsFront::~TlsFront() { stop(); }

bool TlsFront::start(int port) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  try {
    acceptThread_ = std::thread(&TlsFront::acceptLoop, this);
  } catch (...) {
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    return false;
  }
  return true;
}

void TlsFront::stop() {
  if (wakeWrite_ >= 0) {
    ssize_t n = ::write(wakeWrite_, "x", 1);
    (void)n;
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  closeFd(listenFd_);
  closeFd(wakeRead_);
  closeFd(wakeWrite_);
}

void TlsFront::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno != EINTR) break;
    if (p[1].revents) break;
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
        waitFor(-1, 0, wakeRead_, 50);  // out of resources: back off instead of spinning
      continue;
    }
    setNoDelay(fd);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    try {
      auto c = std::make_unique<Connection>();
      Connection* raw = c.get();
      raw->thread = std::thread([this, fd, raw] {
        serve(fd);
        raw->finished = true;
      });
      connections_.push_back(std::move(c));
    } catch (...) {
      ::close(fd);
    }
  }
  for (auto& c : connections_) c->thread.join();
  connections_.clear();
}

int TlsFront::connectBackend() const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(backendPort_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A loopback connect completes at once, so it may block.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  setNoDelay(fd);
  return fd;
}

// A request in the journal has reached the service, whether or not its client waits for the answer: the
// route server gets every byte read before the client went away, then the connection's end.
void TlsFront::deliver(int& backend, std::string& up) const {
  if (up.empty() || (backend < 0 && (backend = connectBackend()) < 0)) return;
  while (!up.empty()) {
    ssize_t n = ::send(backend, up.data(), up.size(), MSG_NOSIGNAL);
    if (n > 0) {
      up.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(backend, POLLOUT, wakeRead_, kHandshakeTimeoutMs))
      continue;
    return;
  }
}

void TlsFront::serve(int clientFd) {
  SSL* ssl = SSL_new(pickContext_());
  if (!ssl || SSL_set_fd(ssl, clientFd) != 1) {
    SSL_free(ssl);
    ::close(clientFd);
    return;
  }

  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
  for (;;) {
    ERR_clear_error();
    int r = SSL_accept(ssl);
    if (r == 1) {
      ready = true;
      break;
    }
    int e = SSL_get_error(ssl, r);
    short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!events || left.count() <= 0 || !waitFor(clientFd, events, wakeRead_, static_cast<int>(left.count()))) break;
  }

  // One thread owns this SSL*: every step below is non-blocking, and the thread sleeps in poll() only
  // after a pass that moved no byte, when each direction is blocked on something poll can report.
  int backend = -1;
  if (ready) {
    const bool resumed = SSL_session_reused(ssl) == 1;
    RequestParser parser;
    parser.renameForwarded("Range", kForwardedRange);
    const std::string exchangePrefix = std::to_string(++connectionSerial_) + ".";
    parser.tagForwarded(kExchangeTag, exchangePrefix);
    unsigned long long exchanges = 0;
    std::vector<JournalEntry> done;
    std::string up, down;  // plaintext not yet written to the route server / to the client
    bool backendClosed = false;
    int retryLen = 0;  // an SSL_write that wants retrying must get the same length
    char buf[16384];
    FrontAction action;
    for (;;) {
      bool moved = false;
      short clientEvents = 0, backendEvents = 0;

      bool clientGone = false;
      quickAck(clientFd);
      while (up.size() < kMaxBuffered) {
        ERR_clear_error();
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          moved = true;
          // Journal first: the reply cannot exist before the route server has these bytes.
          if (parser.failed()) {
            up.append(buf, static_cast<size_t>(n));
            continue;
          }
          parser.feed(buf, static_cast<size_t>(n), done, &up);
          for (JournalEntry& entry : done) {
            entry.tlsSessionReused = resumed;
            FrontAction a = onRequest_(std::move(entry), exchangePrefix + std::to_string(++exchanges));
            if (action.kind == FrontAction::Kind::Forward) action = a;
          }
          done.clear();
          if (action.kind != FrontAction::Kind::Forward) break;
          continue;
        }
        clientGone = !awaitSsl(ssl, n, clientEvents);
        break;
      }
      if (action.kind != FrontAction::Kind::Forward) {
        act(ssl, clientFd, action);
        break;
      }
      if (clientGone) {
        // The request and the client's close often arrive in one pass (always on a busy machine, when
        // the client gave up before this thread ran): what the journal holds still reaches the service.
        if (!backendClosed) deliver(backend, up);
        break;
      }

      if (backendClosed) up.clear();
      if (!up.empty() && backend < 0 && (backend = connectBackend()) < 0) break;
      while (!up.empty()) {
        ssize_t n = ::send(backend, up.data(), up.size(), MSG_NOSIGNAL);
        if (n > 0) {
          moved = true;
          up.erase(0, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          backendEvents |= POLLOUT;
        } else {
          backendClosed = true;
          up.clear();
        }
        break;
      }

      while (backend >= 0 && !backendClosed && down.size() < kMaxBuffered) {
        ssize_t n = ::recv(backend, buf, sizeof buf, 0);
        if (n > 0) {
          moved = true;
          down.append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
          backendEvents |= POLLIN;
        else
          backendClosed = true;
        break;
      }

      while (!down.empty()) {
        int len = retryLen ? retryLen : static_cast<int>(std::min<size_t>(down.size(), INT_MAX));
        ERR_clear_error();
        int n = SSL_write(ssl, down.data(), len);
        if (n > 0) {
          moved = true;
          retryLen = 0;
          down.erase(0, static_cast<size_t>(n));
          continue;
        }
        retryLen = len;
        clientGone = !awaitSsl(ssl, n, clientEvents);
        break;
      }
      if (clientGone) {
        if (!backendClosed) deliver(backend, up);
        break;
      }

      if (backendClosed && down.empty()) {  // the route server ended the exchange: so do we
        ERR_clear_error();
        SSL_shutdown(ssl);
        break;
      }
      if (moved) continue;

      pollfd p[3] = {{clientEvents ? clientFd : -1, clientEvents, 0},
                     {backendEvents ? backend : -1, backendEvents, 0},
                     {wakeRead_, POLLIN, 0}};
      int r = ::poll(p, 3, -1);
      if ((r < 0 && errno != EINTR) || p[2].revents) break;
    }
  }
  closeFd(backend);
  SSL_free(ssl);
  ::close(clientFd);
}

// The scripted connection faults that the route server cannot produce. Nothing of the request is
// forwarded.
void TlsFront::act(SSL* ssl, int clientFd, const FrontAction& action) {
  if (action.kind == FrontAction::Kind::Reset) {
    // A zero linger time makes close() send RST instead of FIN.
    linger l{1, 0};
    setsockopt(clientFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return;
  }
  static const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\nConnection: close\r\n\r\n";
  const std::string part = head.substr(0, std::min(action.headBytes, head.size() - 1));
  size_t off = 0;
  while (off < part.size()) {
    ERR_clear_error();
    int n = SSL_write(ssl, part.data() + off, static_cast<int>(part.size() - off));
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    short events = 0;
    if (!awaitSsl(ssl, n, events) || !waitFor(clientFd, events, wakeRead_, kHandshakeTimeoutMs)) return;
  }
  ERR_clear_error();
  SSL_shutdown(ssl);
}

}  // namespace sandbox
