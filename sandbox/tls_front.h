// TLS listener in front of the plain-HTTP route server. The route server's parser loses the arrival order
// of headers, so each connection's decrypted request bytes are parsed here and journaled before they are
// forwarded.
#ifndef SANDBOX_TLS_FRONT_H
#define SANDBOX_TLS_FRONT_H

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "http_types.h"

namespace sandbox {

class TlsFront {
 public:
  // The route server would act on a Range header by itself: cut any 200 body to it, and refuse what
  // it cannot parse before a route sees the request. Forwarded under this name instead, it reaches the
  // routes untouched, and the services decide how to answer it.
  static constexpr const char* kForwardedRange = "X-Sandbox-Forwarded-Range";

  // Forwarded requests carry this header last, naming the exchange: the route server tells by it which
  // journal entry it answers. Not journaled; the services never see it.
  static constexpr const char* kExchangeTag = "X-Sandbox-Exchange";

  // Journals one request and says whether to forward it; runs on connection threads. `exchange` is the
  // value of the kExchangeTag header it is forwarded with.
  using OnRequest = std::function<FrontAction(JournalEntry&&, const std::string& exchange)>;
  // The server context of a new connection; it must outlive the connection.
  using PickContext = std::function<SSL_CTX*()>;

  TlsFront(PickContext pickContext, int backendPort, OnRequest onRequest);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool start(int port);  // listening on 127.0.0.1 when it returns true
  void stop();           // closes every connection and joins every thread
  int port() const { return port_; }

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void acceptLoop();
  void serve(int clientFd);
  int connectBackend() const;
  void deliver(int& backend, std::string& up) const;
  void act(SSL* ssl, int clientFd, const FrontAction& action);

  PickContext pickContext_;
  int backendPort_;
  OnRequest onRequest_;
  int listenFd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;  // readable once stop() begins; never drained
  int port_ = 0;
  std::atomic<unsigned long long> connectionSerial_{0};
  std::thread acceptThread_;
  std::list<std::unique_ptr<Connection>> connections_;  // owned by the accept thread
};

}  // namespace sandbox

#endif
