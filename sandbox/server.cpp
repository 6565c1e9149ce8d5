#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>
#include <unordered_map>

#include "admin_api.h"
#include "json.h"
#include "pki.h"
#include "sandbox.h"
#include "tls_front.h"

namespace sandbox {
namespace {

// Handlers that hold a request (delay, NoAnswer) each keep a worker busy; leave room for the rest.
constexpr size_t kRouteWorkers = 32;

// The pattern is compiled once, when script() or scriptOnce() is called.
struct Script {
  std::string method;
  std::regex pattern;
  Reply reply;
};

// Keeps the compiled regex beside the public Fault, so faults() can hand out copies without it.
struct ActiveFault {
  Server::Fault fault;
  std::regex pattern;
};

// Wall-clock milliseconds, used for receivedAtMs and answeredAtMs.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads of the page and the API change nothing; journaling them would bury the requests a tester looks for
// (the page polls every second).
bool adminRead(const std::string& method) { return method == "GET" || method == "HEAD"; }

// Case-insensitive, so a script for "get" matches "GET".
bool methodMatches(const std::string& wanted, const std::string& method) {
  return wanted.empty() || wanted == "*" || equalsIgnoreCase(wanted, method);
}

// mkstemps with suffix length 4 keeps ".pem" and fills in the XXXXXX; an unset or empty TMPDIR
// means /tmp. Returns "" on failure, removing a partly written file.
std::string writeTempFile(const std::string& content) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/vireo-sandbox-ca-XXXXXX.pem";
  int fd = mkstemps(&path[0], 4);
  if (fd < 0) return std::string();
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return std::string();
    }
    off += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace

// AdminApi is given the owning Server, so admin requests can act through its public methods.
struct Server::Impl {
  explicit Impl(Server& server) : admin(server) {}

  Options options;
  Backend backend;
  Pki pki;
  // Set only by the constructor; start() refuses to run without it.
  bool pkiReady = false;
  std::string caPath;

  std::mutex lifeMutex;  // serialises start() and stop()
  bool running = false;
  std::unique_ptr<httplib::Server> http;
  std::thread httpThread;
  std::unique_ptr<TlsFront> front;
  int port = 0;

  mutable std::mutex journalMutex;
  mutable std::condition_variable journalCv;
  std::vector<JournalEntry> journal;
  // Not reset by clearJournal(), so entry ids keep rising for the Server's whole life.
  unsigned long long journalSerial = 0;
  std::unordered_map<std::string, size_t> unanswered;  // exchange tag -> journal index
  AdminApi admin;

  mutable std::mutex scriptMutex;
  std::deque<Script> once;
  std::vector<Script> always;
  std::vector<ActiveFault> faults;
  // Fault ids start at 1 and are never reused, so addFault() can return 0 to mean nothing was
  // added.
  int faultSerial = 0;
  // Atomic because the front's context factory reads it without taking scriptMutex.
  std::atomic<TlsFault> tlsFault{TlsFault::None};

  std::mutex stopMutex;
  std::condition_variable stopCv;
  // Cleared by start() and set by stop(); handlers held by a delay or a stall wait on it through
  // stopCv.
  bool stopping = false;

  // True when stop() began before the wait ended. timeoutMs < 0 waits for stop() alone.
  bool waitForStop(int timeoutMs) {
    std::unique_lock<std::mutex> lock(stopMutex);
    if (timeoutMs < 0) {
      stopCv.wait(lock, [this] { return stopping; });
      return true;
    }
    // wait_for returns the predicate's value, so a delay of 2000 ms with no stop() returns false
    // after 2 s and the reply goes ahead.
    return stopCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return stopping; });
  }

  // The front carries out these two modes itself because they cut the connection before the head
  // is complete, which the route server cannot do.
  static bool frontFault(const Reply& reply) {
    return reply.mode == Reply::Mode::Reset || reply.mode == Reply::Mode::CloseMidHead;
  }

  // The fault or script that answers method and path, taken when `take` accepts it (a once-script is used
  // up, a fault counts the hit). `fault` names the fault switch taken.
  bool pickIf(const std::string& method, const std::string& path, Reply& out, bool (*take)(const Reply&),
              std::string* fault = nullptr) {
    // `take` is asked about the first match in each tier only; if it refuses, the search ends with
    // false and lower tiers are not tried.
    std::lock_guard<std::mutex> lock(scriptMutex);
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
      if (methodMatches(it->fault.rule.method, method) && std::regex_match(path, it->pattern)) {
        Reply reply = it->fault.rule.reply();
        if (!take(reply)) return false;
        out = std::move(reply);
        // Journal label such as "#3 " followed by the rule's flag.
        if (fault) *fault = "#" + std::to_string(it->fault.id) + " " + it->fault.rule.flag();
        // With times 2, the second hit makes hits 2 and erases the rule; a times of 0 or below
        // never equals the incremented count, so that rule stays until removed.
        // std::next(it).base() is the forward iterator to the same element.
        if (++it->fault.hits == it->fault.rule.times) faults.erase(std::next(it).base());
        return true;
      }
    }
    for (auto it = once.begin(); it != once.end(); ++it) {
      if (methodMatches(it->method, method) && std::regex_match(path, it->pattern)) {
        if (!take(it->reply)) return false;
        out = std::move(it->reply);
        once.erase(it);
        return true;
      }
    }
    // Searched newest first, so the latest matching script() wins.
    for (auto it = always.rbegin(); it != always.rend(); ++it) {
      if (methodMatches(it->method, method) && std::regex_match(path, it->pattern)) {
        if (!take(it->reply)) return false;
        // Copied rather than moved, because a lasting script answers again.
        out = it->reply;
        return true;
      }
    }
    return false;
  }

  // Takes the first match whatever its mode, counting the fault hit or using up the once-script.
  bool pick(const std::string& method, const std::string& path, Reply& out, std::string& fault) {
    return pickIf(method, path, out, [](const Reply&) { return true; }, &fault);
  }

  // The journal entry of a forwarded exchange, while it is there and unanswered.
  void note(const std::string& exchange, const std::string& fault, int status, bool answered) {
    // Requests that carry no front tag are not tracked.
    if (exchange.empty()) return;
    std::lock_guard<std::mutex> lock(journalMutex);
    auto it = unanswered.find(exchange);
    // Missing when clearJournal() ran meanwhile or the exchange was never registered; the call
    // then does nothing.
    if (it == unanswered.end()) return;
    JournalEntry& e = journal[it->second];
    // Called twice per exchange: first unanswered, to show the fault label while the request is
    // held, then with the final status.
    if (!fault.empty()) e.fault = fault;
    if (!answered) return;
    e.status = status;
    e.answeredAtMs = nowMs();
    unanswered.erase(it);
  }

  // Sends the head now and the body as `write` produces it; `write` returns false to end the
  // connection there.
  static void provide(httplib::Response& res, const Reply& reply, size_t length,
                      std::function<bool(size_t offset, httplib::DataSink& sink)> write) {
    res.set_content_provider(length, reply.contentType.empty() ? "application/octet-stream" : reply.contentType,
                             [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
  }

  // Content providers of the fault modes; the body bytes stay alive with the provider.
  void provideFault(httplib::Response& res, Reply& reply) {
    // The body moves into a shared_ptr so every copy of the provider lambda shares it and it lives
    // as long as the provider.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    switch (reply.mode) {
      case Reply::Mode::StallAfterHead:
      case Reply::Mode::StallMidBody: {
        // StallAfterHead writes no body bytes; StallMidBody writes faultAt bytes, capped at the
        // body size. The declared length is at least one byte more than is written, so the
        // provider is always called and the client waits for more; an empty body under
        // StallAfterHead declares 1 byte.
        const size_t sent = reply.mode == Reply::Mode::StallMidBody ? std::min(reply.faultAt, body->size()) : 0;
        provide(res, reply, std::max<size_t>(body->size(), sent + 1), [this, body, sent](size_t offset, httplib::DataSink& sink) {
          if (offset == 0 && sent > 0) sink.write(body->data(), sent);
          // Holds a route worker until stop(); returning false then drops the connection.
          waitForStop(-1);
          return false;
        });
        break;
      }
      case Reply::Mode::ShortBody:
        // Declares faultAt more bytes than the body, at least 1: a 10-byte body with faultAt 0
        // declares 11, writes 10, then drops the connection.
        provide(res, reply, body->size() + std::max<size_t>(reply.faultAt, 1), [body](size_t offset, httplib::DataSink& sink) {
          if (offset == 0 && !body->empty()) sink.write(body->data(), body->size());
          return false;
        });
        break;
      case Reply::Mode::Drip: {
        // Each call waits `pause` and writes the next piece from `offset`; a 10-byte body with
        // dripBytes 4 goes out as 4, 4 and 2 bytes. A stop() during a pause ends the body there.
        const size_t piece = std::max<size_t>(reply.dripBytes, 1);
        const int pause = reply.dripMs;
        provide(res, reply, body->size(), [this, body, piece, pause](size_t offset, httplib::DataSink& sink) {
          if (pause > 0 && waitForStop(pause)) return false;
          return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
        });
        break;
      }
      case Reply::Mode::Huge: {
        // One 64 KiB block of spaces, shared by every Huge reply and written over and over.
        static const std::string filler(64 * 1024, ' ');
        const unsigned long long total = reply.hugeBytes;
        if (reply.chunked) {
          // The chunked provider ignores its offset argument, so the count of bytes sent lives in
          // a shared counter; when it reaches total, n is 0 and the stream is finished.
          auto sent = std::make_shared<unsigned long long>(0);
          res.set_chunked_content_provider(
              reply.contentType.empty() ? "application/octet-stream" : reply.contentType,
              [total, sent](size_t, httplib::DataSink& sink) {
                const size_t n = static_cast<size_t>(std::min<unsigned long long>(filler.size(), total - *sent));
                *sent += n;
                if (n == 0) {
                  sink.done();
                  return true;
                }
                return sink.write(filler.data(), n);
              });
          break;
        }
        provide(res, reply, static_cast<size_t>(total), [total](size_t offset, httplib::DataSink& sink) {
          // httplib passes the offset, so each call writes up to 64 KiB of what is left of total.
          const size_t n = static_cast<size_t>(std::min<unsigned long long>(filler.size(), total - offset));
          return sink.write(filler.data(), n);
        });
        break;
      }
      default:  // CloseMidBody
        // Returning false from the provider makes the route server drop the connection after the
        // half already written; the front then closes the client side.
        provide(res, reply, body->size(), [body](size_t offset, httplib::DataSink& sink) {
          // A 1-byte body has half 0, so nothing is written before the drop.
          size_t half = body->size() / 2;
          if (offset == 0 && half > 0) sink.write(body->data(), half);
          return false;
        });
        break;
    }
  }

  // Rebuilds the request as a JournalEntry for the admin API and the backend; the target is split
  // at the first '?' into path and query.
  void answer(const httplib::Request& req, httplib::Response& res) {
    JournalEntry request;
    request.method = req.method;
    request.target = req.target;
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    std::string exchange;  // the front's tag comes last; a client's own header of that name is no tag
    for (const auto& h : req.headers) {
      if (equalsIgnoreCase(h.first, TlsFront::kExchangeTag)) {
        exchange = h.second;
        continue;
      }
      // The header named TlsFront::kForwardedRange is passed on as Range.
      request.headers.push_back(Header{equalsIgnoreCase(h.first, TlsFront::kForwardedRange) ? "Range" : h.first, h.second});
    }
    request.body = req.body;

    Reply reply;
    std::string fault;
    try {
      // Admin paths bypass faults and scripts entirely.
      if (AdminApi::owns(request.path)) {
        reply = admin.handle(request);
      } else if (!pick(request.method, request.path, reply, fault)) {
        if (options.backend) {
          reply = backend.handle(request);
        } else {
          reply.status = 404;
          reply.body = json::Object().add("error", "not found").str();
        }
      } else if (reply.backendAnswer && options.backend) {
        Reply answer = backend.handle(request);
        reply.status = answer.status;
        reply.body = std::move(answer.body);
        reply.contentType = std::move(answer.contentType);
        answer.headers.insert(answer.headers.end(), reply.headers.begin(), reply.headers.end());  // e.g. Retry-After
        reply.headers = std::move(answer.headers);
      }
    } catch (const std::exception&) {  // regex engine limits on hostile paths
      reply = Reply();
      reply.status = 500;
      reply.body = json::Object().add("error", "internal error").str();
    }
    // Stores the fault label before any wait, so a held request already shows it in the journal.
    note(exchange, fault, 0, false);

    // A NoAnswer reply always ends here, once stop() wakes it; a delay ends here only when stop()
    // comes first. Either way the entry stays unanswered.
    if ((reply.delayMs > 0 && waitForStop(reply.delayMs)) ||
        (reply.mode == Reply::Mode::NoAnswer && waitForStop(-1))) {
      res.status = 503;  // shutting down; the front has already dropped the client
      return;
    }
    // The status is journaled before the body is sent, so a fault mode that cuts the body still
    // records the scripted status.
    note(exchange, fault, reply.status, true);
    res.status = reply.status;
    for (const Header& h : reply.headers) res.set_header(h.name.c_str(), h.value);
    if (reply.mode != Reply::Mode::Normal) {
      provideFault(res, reply);
    } else if (reply.contentType.empty()) {
      // Without a content type the body is assigned directly instead of through set_content.
      res.body = std::move(reply.body);
    } else {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  }

  // Called by the front for each request as it arrives, before forwarding; the default action is
  // Forward.
  FrontAction record(JournalEntry&& entry, const std::string& exchange) {
    FrontAction action;
    entry.receivedAtMs = nowMs();
    entry.admin = AdminApi::owns(entry.path);
    // Admin reads are neither journaled nor checked against faults.
    if (entry.admin && adminRead(entry.method)) return action;
    Reply fault;
    try {
      // Only a fault or script whose mode the front carries out is taken here; any other match is
      // left in place for answer(), so a hit is counted and a once-script used up exactly once.
      if (!entry.admin && pickIf(entry.method, entry.path, fault, frontFault, &entry.fault)) {
        action.kind = fault.mode == Reply::Mode::Reset ? FrontAction::Kind::Reset : FrontAction::Kind::CloseMidHead;
        action.headBytes = fault.faultAt;
      }
    } catch (const std::exception&) {  // regex engine limits: the route server answers 500
    }
    {
      std::lock_guard<std::mutex> lock(journalMutex);
      entry.id = ++journalSerial;
      // Only forwarded exchanges reach answer(), so only they are mapped from tag to their index
      // in the journal.
      if (action.kind == FrontAction::Kind::Forward) unanswered[exchange] = journal.size();
      journal.push_back(std::move(entry));
    }
    // Wakes waitForJournal() callers after the lock is released.
    journalCv.notify_all();
    return action;
  }

  // stop() makes the listen loop return, join() waits for it, and only then is the server
  // destroyed.
  void shutdownRoutes() {
    http->stop();
    httpThread.join();
    http.reset();
  }
};

// Certificates are made once per Server; if that fails, start() always fails, and if the file
// cannot be written, caFile() returns "".
Server::Server(Options options) : d_(new Impl(*this)) {
  d_->options = options;
  d_->pkiReady = d_->pki.generate(options.untrustedCertificate);
  if (d_->pkiReady) d_->caPath = writeTempFile(d_->pki.caPem);
}

// Stops first, so no handshake still needs the CA file when it is removed.
Server::~Server() {
  stop();
  if (!d_->caPath.empty()) ::unlink(d_->caPath.c_str());
}

bool Server::start() {
  Impl& d = *d_;
  std::lock_guard<std::mutex> life(d.lifeMutex);
  // A second start() while running changes nothing and reports success.
  if (d.running) return true;
  if (!d.pkiReady) return false;
  {
    std::lock_guard<std::mutex> lock(d.stopMutex);
    // Cleared so that handlers of this run wait again after an earlier stop().
    d.stopping = false;
  }

  d.http.reset(new httplib::Server);
  d.http->new_task_queue = [] { return new httplib::ThreadPool(kRouteWorkers); };
  // Connection lifetime is the client's business; the front ends it when either side closes.
  d.http->set_keep_alive_max_count(1000000);
  d.http->set_keep_alive_timeout(30);
  d.http->set_tcp_nodelay(true);
  auto handler = [&d](const httplib::Request& req, httplib::Response& res) { d.answer(req, res); };
  // Every method on every path goes to the one handler.
  d.http->Get(".*", handler);
  d.http->Post(".*", handler);
  d.http->Put(".*", handler);
  d.http->Patch(".*", handler);
  d.http->Delete(".*", handler);
  d.http->Options(".*", handler);
  // Loopback only, on a port the system picks; clients reach it only through the front.
  int routePort = d.http->bind_to_any_port("127.0.0.1");
  if (routePort <= 0) {
    d.http.reset();
    return false;
  }
  httplib::Server* routes = d.http.get();
  d.httpThread = std::thread([routes] { routes->listen_after_bind(); });
  // stop() is a no-op until the listen loop runs, so do not hand out a server before it does.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every millisecond for up to 5 s.
  while (!routes->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!routes->is_running()) {
    d.httpThread.detach();  // never started listening; nothing can stop it safely
    // The server object is released rather than destroyed, so the detached thread never touches
    // freed memory.
    d.http.release();
    return false;
  }

  // The context factory reads tlsFault when it is called, so setTlsFault() needs no restart.
  d.front.reset(new TlsFront([&d] { return d.pki.context(d.tlsFault.load()); }, routePort,
                             [&d](JournalEntry&& e, const std::string& exchange) { return d.record(std::move(e), exchange); }));
  // Options port 0 lets the front take an ephemeral port; if it fails, the route server is shut
  // down again.
  if (!d.front->start(d.options.port)) {
    d.front.reset();
    d.shutdownRoutes();
    return false;
  }
  d.port = d.front->port();
  // The backend learns its real public origin, the front's address, only once the port is known.
  d.backend.setPublicOrigin("https://" + hostPort());
  d.running = true;
  return true;
}

void Server::stop() {
  Impl& d = *d_;
  std::lock_guard<std::mutex> life(d.lifeMutex);
  // Does nothing when not running.
  if (!d.running) return;
  // Front first: clients must not receive what held handlers write once woken, and closing the
  // route-side sockets is what releases route workers idling in keep-alive.
  d.front->stop();
  d.front.reset();
  {
    std::lock_guard<std::mutex> lock(d.stopMutex);
    // Set only after the front is gone, so whatever the woken handlers write reaches no client.
    d.stopping = true;
  }
  d.stopCv.notify_all();
  d.shutdownRoutes();
  d.running = false;
}

int Server::port() const { return d_->port; }

// The port is 0 before the first successful start().
std::string Server::hostPort() const { return "127.0.0.1:" + std::to_string(d_->port); }

std::string Server::caFile() const { return d_->caPath; }

std::string Server::caPem() const { return d_->pki.caPem; }

void Server::script(const std::string& method, const std::string& pathPattern, Reply reply) {
  // The regex is built before the lock, so a std::regex_error leaves the scripts unchanged.
  Script s{method, std::regex(pathPattern, std::regex::ECMAScript), std::move(reply)};
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  d_->always.push_back(std::move(s));
}

void Server::scriptOnce(const std::string& method, const std::string& pathPattern, Reply reply) {
  Script s{method, std::regex(pathPattern, std::regex::ECMAScript), std::move(reply)};
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  d_->once.push_back(std::move(s));
}

void Server::setTlsFault(TlsFault fault) { d_->tlsFault = fault; }

int Server::addFault(const FaultRule& rule) {
  ActiveFault f;
  try {
    // An invalid pattern returns 0, which no fault id can be.
    f.pattern = std::regex(rule.path, std::regex::ECMAScript);
  } catch (const std::exception&) {
    return 0;
  }
  f.fault.rule = rule;
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  f.fault.id = ++d_->faultSerial;
  d_->faults.push_back(std::move(f));
  return d_->faults.back().fault.id;
}

std::vector<Server::Fault> Server::faults() const {
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  std::vector<Fault> out;
  // Oldest first, as addFault() appends.
  for (const ActiveFault& f : d_->faults) out.push_back(f.fault);
  return out;
}

bool Server::removeFault(int id) {
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  for (auto it = d_->faults.begin(); it != d_->faults.end(); ++it)
    if (it->fault.id == id) {
      d_->faults.erase(it);
      return true;
    }
  return false;
}

size_t Server::clearFaults() {
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  const size_t n = d_->faults.size();
  d_->faults.clear();
  return n;
}

void Server::clearScripts() {
  std::lock_guard<std::mutex> lock(d_->scriptMutex);
  d_->once.clear();
  d_->always.clear();
}

std::vector<JournalEntry> Server::journal() const {
  std::lock_guard<std::mutex> lock(d_->journalMutex);
  return d_->journal;
}

void Server::clearJournal() {
  std::lock_guard<std::mutex> lock(d_->journalMutex);
  // The tag map is cleared too, since its indexes would point past the emptied journal.
  d_->journal.clear();
  d_->unanswered.clear();
}

bool Server::waitForJournal(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(d_->journalMutex);
  // A negative timeout checks once without waiting; the predicate is tested before any wait, so an
  // already long enough journal returns true at once.
  return d_->journalCv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                                [this, count] { return d_->journal.size() >= count; });
}

Backend& Server::backend() { return d_->backend; }

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  // Changes only the calling thread's mask; threads created later inherit it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
  const sigset_t set = stopSignals();
  int received = 0;
  // Blocks until SIGINT or SIGTERM is pending and takes it; which one arrived is not used.
  sigwait(&set, &received);
}

}  // namespace sandbox
