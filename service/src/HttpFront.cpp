/*
 * Serves HTTP or HTTPS on one I/O thread and hands each fully read request to a worker pool, whose
 * reply is posted back to the I/O thread to be written. Impl owns the acceptor, the io_context,
 * the optional TLS context, the pool, the list of live sessions and the per-source connection
 * counts. OnAccept admits a socket, evicting the oldest idle session when a limit is reached, and
 * starts a CPlainSession or CTlsSession. Each session then loops through ReadNext, BeginRequest,
 * OnHeader, ReadRest, Dispatch and Answer. A request that breaks a limit gets a short refusal
 * instead, followed by a linger that drains the rest of its input. Nothing is accepted until Run
 * is called.
 */
#include "HttpFront.h"

#include "gatewayd/Request.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <stdexcept>

namespace gatewayd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Far above any request of the protocol, far below what would hurt.
constexpr std::size_t kMaxTargetBytes = 8 * 1024;
// Passed to the parser's header_limit; a longer header block fails the header read with
// http::error::header_limit, which Fail answers with 400.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// HeaderRefusal counts the fields one by one, so a request with 101 fields is refused with 400.
constexpr std::size_t kMaxHeaderFields = 100;
// After a refusal the rest of the request is read and dropped for a while,
// so that the client, still sending, gets to read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);

// No copy is made: the result points into the header or message it came from and is valid only
// while that lives.
std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

// Accepts digits in either case; -1 tells UrlDecoded to leave the '%' and what follows as written.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a space and '%' with two hex digits becomes that byte, so "a%41+b"
// gives "aA b". A '%' without two hex digits after it is copied unchanged.
std::string UrlDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Names are decoded before comparison, and the first matching pair wins. A name without '=' gives
// "", and nullopt means no pair had that name. For example, ("a=1&b=x%20y", "b") gives "x y".
std::optional<std::string> ParamIn(std::string_view pairs, std::string_view name) {
  while (!pairs.empty()) {
    const auto amp = pairs.find('&');
    const std::string_view pair = pairs.substr(0, amp);
    const auto eq = pair.find('=');
    if (UrlDecoded(pair.substr(0, eq)) == name)
      return eq == pair.npos ? std::string() : UrlDecoded(pair.substr(eq + 1));
    // With no '&' left, the substr above took the whole remainder, so this pair was the last and
    // the loop ends.
    pairs = amp == pairs.npos ? std::string_view() : pairs.substr(amp + 1);
  }
  return std::nullopt;
}

// One form for the address of a client, whatever the socket's family.
std::string AddressText(const asio::ip::address& a) {
  // An IPv4 client on a dual-stack socket appears as ::ffff:a.b.c.d. Reducing it to a.b.c.d lets
  // it count once in perSource and match a trusted proxy written in IPv4 form.
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return a.to_v6().to_v4().to_string();
  return a.to_string();
}

// Only a literal IPv4 or IPv6 address passes, normalised by AddressText. Host names and
// "address:port" forms give nullopt.
std::optional<std::string> ParsedAddress(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  boost::system::error_code ec;
  const auto a = asio::ip::make_address(std::string(text), ec);
  if (ec)
    return std::nullopt;
  return AddressText(a);
}

// The client behind a proxy: X-Real-IP, or the last hop of X-Forwarded-For
// (the one the proxy appended; the ones before it are the client's word).
std::optional<std::string> ForwardedClient(const http::request_header<>& header) {
  // X-Real-IP takes precedence once present: if it does not parse, the result is nullopt and
  // X-Forwarded-For is not read.
  if (const auto real = header.find("X-Real-IP"); real != header.end())
    return ParsedAddress(View(real->value()));
  if (const auto fwd = header.find("X-Forwarded-For"); fwd != header.end()) {
    const std::string_view list = View(fwd->value());
    const auto comma = list.rfind(',');
    return ParsedAddress(comma == list.npos ? list : list.substr(comma + 1));
  }
  return std::nullopt;
}

// What the front end refuses before the body is read: 0 when nothing.
int HeaderRefusal(const http::request_header<>& header) {
  if (header.target().size() > kMaxTargetBytes)
    return 400;
  if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) > kMaxHeaderFields)
    return 400;
  // A compressed body could inflate to any size; no client compresses.
  const auto encoding = header.find(http::field::content_encoding);
  if (encoding != header.end() && !beast::iequals(encoding->value(), "identity"))
    return 415;
  const auto transfer = header.find(http::field::transfer_encoding);
  // iequals compares the whole value, so a list such as "gzip, chunked" is refused with 415; only
  // a bare "chunked" passes.
  if (transfer != header.end() && !beast::iequals(transfer->value(), "chunked"))
    return 415;
  return 0;
}

} // namespace

// A query parameter wins over the body. The body is searched only when the content type starts
// with the form type, so "application/x-www-form-urlencoded; charset=utf-8" also qualifies. Absent
// and empty parameters both give "".
std::string FormValue(const FrontRequest& request, std::string_view name) {
  if (auto v = ParamIn(request.query, name))
    return *v;
  if (request.contentType.rfind("application/x-www-form-urlencoded", 0) == 0)
    if (auto v = ParamIn(request.body, name))
      return *v;
  return {};
}

class CSession;

// State shared by every session. The io_context has a concurrency hint of 1, matching the single
// thread that calls Run.
struct CHttpFront::Impl {
  Impl(const FrontConfig& c, FrontHandlers h);

  void Accept();
  void OnAccept(const boost::system::error_code& ec, tcp::socket socket);
  bool Admit(const std::string& address);
  // Of all connections, or of those counted against source.
  void EvictOldestIdle(const std::string* source = nullptr);
  bool Trusted(const std::string& address) const;
  // Counts a connection against its source; false when the source has
  // its fill.
  bool TakeSource(const std::string& source);
  void ReleaseSource(const std::string& source);

  FrontConfig config;
  FrontHandlers handlers;
  std::vector<std::string> trusted;
  // Each CSession inserts itself in its constructor and erases itself in Release, so a destroyed
  // session does not stay here. EvictOldestIdle scans this list, and Admit compares its size with
  // maxConnections.
  std::list<CSession*> sessions; // the live ones, for eviction
  // Open connections per client address. An entry is erased when its count falls to zero, so the
  // map holds only sources that still have connections.
  std::map<std::string, int> perSource;
  std::optional<asio::ssl::context> tls;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
  // Runs handlers.serve; its thread count comes from config.workers.
  asio::thread_pool workers;
};

// One connection. Lives on the I/O thread only, except for the service
// call, which runs on a worker with a copy of the request.
class CSession : public std::enable_shared_from_this<CSession> {
public:
  // Registers in sessions at once so that the next Admit counts this connection. An untrusted peer
  // counts against its own address from the start, while a trusted proxy counts against nothing
  // until a request names a client.
  CSession(CHttpFront::Impl& front, std::string address, std::string peer)
      : front_(front), address_(std::move(address)), peer_(std::move(peer)) {
    self_ = front_.sessions.insert(front_.sessions.end(), this);
    if (!front_.Trusted(address_)) {
      front_.TakeSource(address_);
      source_ = address_;
    }
  }
  // Release is idempotent, so a session already released by Evict does not decrement the counts
  // again when it is destroyed.
  virtual ~CSession() { Release(); }

  virtual void Start() = 0;
  // Closes the socket; the slot is free at once.
  void Evict() {
    // Release comes first, so the slot frees immediately and Admit can take the new socket in the
    // same call; pending handlers finish later with errors and drop the last references.
    Release();
    Close();
  }
  bool Idle() const { return idle_; }
  const std::string& Source() const { return source_; }
  Clock::time_point IdleSince() const { return idleSince_; }

protected:
  using Done = std::function<void(boost::system::error_code, std::size_t)>;
  virtual void Close() = 0;
  virtual beast::tcp_stream& Tcp() = 0;
  virtual void ReadSome(Done done) = 0;
  virtual void ReadHeader(Done done) = 0;
  virtual void ReadBody(Done done) = 0;
  virtual void Write(Done done) = 0;
  virtual void WriteContinue(Done done) = 0;
  virtual void EndSending() = 0;

  // Waits for the first byte of the next request, for the idle time.
  void ReadNext() {
    // Marking idle first makes this connection a candidate for eviction while it waits. Bytes of a
    // pipelined request already in buffer_ start that request without waiting for the socket.
    idle_ = true;
    idleSince_ = Clock::now();
    if (buffer_.size() > 0)
      return BeginRequest();
    // When this deadline passes, ReadSome completes with an error and the connection closes.
    Tcp().expires_after(std::chrono::seconds(front_.config.limits.idleSeconds));
    ReadSome([self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      // The n bytes written into the prepared space become input for the header parser.
      self->buffer_.commit(n);
      if (ec)
        return self->Close();
      self->BeginRequest();
    });
  }

  std::shared_ptr<CSession> shared() { return shared_from_this(); }

  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  CHttpFront::Impl& front_;

private:
  // Beast's parser handles a single message, so each request gets a fresh one. The request
  // deadline set here covers both the header and the body.
  void BeginRequest() {
    idle_ = false;
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxRequestBytes);
    Tcp().expires_after(std::chrono::seconds(front_.config.limits.requestSeconds));
    ReadHeader([self = shared()](boost::system::error_code ec, std::size_t) {
      if (ec)
        return self->Fail(ec);
      self->OnHeader();
    });
  }

  // The order matters: size and encoding limits are checked before a forwarded client is counted,
  // and 100 Continue is sent only after both checks pass, so a refused client is never invited to
  // send its body.
  void OnHeader() {
    const auto& header = parser_->get().base();
    if (const int status = HeaderRefusal(header))
      return Refuse(status);
    if (!TakeForwardedSource(header))
      return Refuse(429);
    // header[] yields an empty value for a missing field, so a request without Expect goes
    // straight to the body.
    if (!beast::iequals(header[http::field::expect], "100-continue"))
      return ReadRest();
    WriteContinue([self = shared()](boost::system::error_code ec, std::size_t) {
      if (ec)
        return self->Close();
      self->ReadRest();
    });
  }

  void ReadRest() {
    ReadBody([self = shared()](boost::system::error_code ec, std::size_t) {
      if (ec)
        return self->Fail(ec);
      self->Dispatch();
    });
  }

  // Behind a trusted proxy the connection counts for the client it names.
  bool TakeForwardedSource(const http::request_header<>& header) {
    client_ = address_;
    if (!front_.Trusted(address_))
      return true;
    const std::optional<std::string> forwarded = ForwardedClient(header);
    if (!forwarded)
      return true;
    client_ = *forwarded;
    // The same client as the previous request on this connection already holds its count.
    if (source_ == client_)
      return true;
    front_.ReleaseSource(source_);
    source_.clear();
    if (!front_.TakeSource(client_))
      return false;
    source_ = client_;
    return true;
  }

  // A request that breaks the rules gets an answer; one that just ends or
  // runs out of time does not.
  void Fail(const boost::system::error_code& ec) {
    // A body over the limit gets 413, and other parse errors of Beast's http category get 400. End
    // of stream, partial message, deadline expiry and socket errors close without an answer.
    if (ec == http::error::body_limit)
      return Refuse(413);
    if (ec.category() == http::make_error_code(http::error::body_limit).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
      return Refuse(400);
    Close();
  }

  // Releasing the message spends the parser. The target splits at its first '?'. Keep-alive and
  // version are saved here for Answer, which runs later on the I/O thread.
  FrontRequest Request() {
    http::request<http::string_body> msg = parser_->release();
    FrontRequest r;
    r.post = msg.method() == http::verb::post;
    const std::string_view target = View(msg.target());
    const auto q = target.find('?');
    r.path = std::string(target.substr(0, q));
    r.query = q == target.npos ? std::string() : std::string(target.substr(q + 1));
    r.contentType = std::string(View(msg[http::field::content_type]));
    r.body = std::move(msg.body());
    r.client = client_;
    r.peer = Peer();
    keepAlive_ = msg.keep_alive();
    version_ = msg.version();
    return r;
  }

  // This is address:port for a direct client; once a proxy has named a client, it is the forwarded
  // address only.
  std::string Peer() const { return client_ == address_ ? peer_ : client_; }

  void Dispatch() {
    // Request() runs in the capture list on the I/O thread, before posting, so the worker gets its
    // own copy. The captured shared pointer keeps the session alive during the service call, and
    // the reply is posted back so that Answer touches the socket only from io.
    asio::post(front_.workers, [self = shared(), request = Request()] {
      FrontReply reply = self->front_.handlers.serve(request);
      asio::post(self->front_.io, [self, reply = std::move(reply)] { self->Answer(reply, false); });
    });
  }

  void Refuse(int status) {
    // A refusal always ends the connection after its answer. The version comes from the parsed
    // header when there is one; otherwise it stays at the previous request's value or 11.
    keepAlive_ = false;
    if (parser_ && parser_->is_header_done())
      version_ = parser_->get().version();
    Answer(front_.handlers.refuse(status, Peer()), true);
  }

  void Answer(const FrontReply& reply, bool linger) {
    response_.emplace(static_cast<http::status>(reply.status), version_);
    response_->set(http::field::content_type, reply.contentType);
    response_->body() = reply.body;
    response_->keep_alive(keepAlive_);
    // Sets Content-Length from the body, which lets a client read the reply by its length.
    response_->prepare_payload();
    // The reply's write gets a full request deadline of its own.
    Tcp().expires_after(std::chrono::seconds(front_.config.limits.requestSeconds));
    Write([self = shared(), linger](boost::system::error_code ec, std::size_t) {
      if (ec)
        return self->Close();
      if (linger)
        return self->Linger();
      if (!self->keepAlive_)
        return self->EndSending();
      self->ReadNext();
    });
  }

  void Linger() {
    // Stops sending and then discards incoming bytes for up to kLingerTime; request bytes still in
    // the buffer are dropped first.
    EndSending();
    Tcp().expires_after(kLingerTime);
    buffer_.clear();
    Drain();
  }

  void Drain() {
    // Every chunk is discarded. The loop ends only on an error, which includes the linger deadline
    // expiring and the client closing.
    ReadSome([self = shared()](boost::system::error_code ec, std::size_t) {
      self->buffer_.clear();
      if (ec)
        return self->Close();
      self->Drain();
    });
  }

  void Release() {
    // A value-initialised iterator marks a session already released, which makes this safe to
    // reach from both Evict and the destructor.
    if (self_ == std::list<CSession*>::iterator())
      return;
    front_.sessions.erase(self_);
    self_ = {};
    front_.ReleaseSource(source_);
    source_.clear();
  }

  std::string address_, peer_, client_;
  std::string source_; // what this connection counts against; empty: nothing
  std::list<CSession*>::iterator self_;
  bool idle_ = true;
  Clock::time_point idleSince_ = Clock::now();
  bool keepAlive_ = false;
  // Beast's encoding of HTTP/1.1, used when a refusal comes before any header has been parsed.
  unsigned version_ = 11;
};

namespace {

// The stream's own operations, over TLS or not.
template <class Stream> class CStreamSession : public CSession {
public:
  // Stream is a beast::tcp_stream or an SSL stream over one. Tcp reaches the tcp_stream in both
  // cases, so deadlines set through it apply to reads and writes either way.
  template <class... StreamArgs>
  CStreamSession(CHttpFront::Impl& front, std::string address, std::string peer,
                 StreamArgs&&... streamArgs)
      : CSession(front, std::move(address), std::move(peer)),
        stream_(std::forward<StreamArgs>(streamArgs)...) {}

protected:
  void Close() override { Tcp().close(); }
  beast::tcp_stream& Tcp() override { return beast::get_lowest_layer(stream_); }
  void ReadSome(Done done) override {
    // Reads at most 4096 bytes into the buffer's prepared space; the caller commits what arrived.
    stream_.async_read_some(buffer_.prepare(4096), std::move(done));
  }
  void ReadHeader(Done done) override {
    http::async_read_header(stream_, buffer_, *parser_, std::move(done));
  }
  void ReadBody(Done done) override {
    http::async_read(stream_, buffer_, *parser_, std::move(done));
  }
  void Write(Done done) override { http::async_write(stream_, *response_, std::move(done)); }
  void WriteContinue(Done done) override {
    // Written raw, apart from response_, and it always says HTTP/1.1.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()), std::move(done));
  }

  Stream stream_;
};

class CPlainSession : public CStreamSession<beast::tcp_stream> {
public:
  CPlainSession(CHttpFront::Impl& front, tcp::socket socket, std::string address, std::string peer)
      : CStreamSession(front, std::move(address), std::move(peer), std::move(socket)) {}
  void Start() override { ReadNext(); }

protected:
  void EndSending() override {
    boost::system::error_code ignored;
    // A send-side shutdown tells the client the reply is complete while reads still work, which
    // Linger depends on; errors are ignored.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
};

class CTlsSession : public CStreamSession<beast::ssl_stream<beast::tcp_stream>> {
public:
  CTlsSession(CHttpFront::Impl& front, tcp::socket socket, std::string address, std::string peer)
      : CStreamSession(front, std::move(address), std::move(peer), std::move(socket), *front.tls) {}
  // The handshake counts as idle: a client that does not go on with it
  // makes room for others.
  void Start() override {
    // The handshake is bounded by the request deadline, and a failure closes the connection
    // without an answer.
    Tcp().expires_after(std::chrono::seconds(front_.config.limits.requestSeconds));
    stream_.async_handshake(asio::ssl::stream_base::server,
                            [this, self = shared()](boost::system::error_code ec) {
                              if (ec)
                                return Close();
                              ReadNext();
                            });
  }

protected:
  // The client reads the reply by its length; no close_notify is awaited.
  void EndSending() override {}
};

// Allows only TLS 1.2 and newer and disables compression. Throws if the certificate chain or the
// PEM private key does not load.
asio::ssl::context MakeTls(const FrontConfig& c) {
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                  asio::ssl::context::no_tlsv1_1 | SSL_OP_NO_COMPRESSION);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(c.tlsCert, ec);
  if (!ec)
    tls.use_private_key_file(c.tlsKey, asio::ssl::context::pem, ec);
  if (ec)
    throw std::runtime_error("cannot load the TLS certificate or key");
  return tls;
}

// The port is passed as a numeric service. Only the first resolved endpoint is used.
tcp::endpoint ListenEndpoint(asio::io_context& io, const FrontConfig& c) {
  boost::system::error_code ec;
  tcp::resolver resolver(io);
  const auto found = resolver.resolve(c.listen, std::to_string(c.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty())
    throw std::runtime_error("cannot listen on " + c.listen + ":" + std::to_string(c.port));
  return found.begin()->endpoint();
}

} // namespace

CHttpFront::Impl::Impl(const FrontConfig& c, FrontHandlers h)
    : config(c), handlers(std::move(h)), workers(static_cast<std::size_t>(c.workers)) {
  // Proxies are normalised through ParsedAddress so they compare equal with the AddressText of
  // accepted sockets. A single bad entry throws.
  for (const std::string& proxy : c.limits.trustedProxies) {
    const auto address = ParsedAddress(proxy);
    if (!address)
      throw std::runtime_error("--trusted-proxy needs an IP address, not " + proxy);
    trusted.push_back(*address);
  }
  if (!c.tlsCert.empty())
    tls.emplace(MakeTls(c));
  const tcp::endpoint at = ListenEndpoint(io, c);
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  // reuse_address lets a restarted server bind while old connections linger in TIME_WAIT.
  if (!ec)
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acceptor.bind(at, ec);
  if (!ec)
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error("cannot listen on " + c.listen + ":" + std::to_string(c.port));
}

void CHttpFront::Impl::Accept() {
  acceptor.async_accept(io, [this](boost::system::error_code ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void CHttpFront::Impl::OnAccept(const boost::system::error_code& ec, tcp::socket socket) {
  // operation_aborted means the acceptor was closed, so the loop stops here without re-arming.
  if (ec == asio::error::operation_aborted)
    return;
  if (ec) {
    // Out of file descriptors, most likely: give the others time to end.
    acceptPause.expires_after(std::chrono::milliseconds(100));
    acceptPause.async_wait([this](boost::system::error_code e) {
      if (!e)
        Accept();
    });
    return;
  }
  boost::system::error_code e;
  const tcp::endpoint remote = socket.remote_endpoint(e);
  // remote_endpoint fails when the peer has already gone; such a socket is dropped without a
  // session.
  const std::string address = e ? std::string() : AddressText(remote.address());
  if (!e && Admit(address)) {
    socket.set_option(tcp::no_delay(true), e);
    const std::string peer = address + ":" + std::to_string(remote.port());
    std::shared_ptr<CSession> session;
    if (tls)
      session = std::make_shared<CTlsSession>(*this, std::move(socket), address, peer);
    else
      session = std::make_shared<CPlainSession>(*this, std::move(socket), address, peer);
    session->Start();
  }
  // A refused socket closes as it goes out of scope.
  Accept();
}

bool CHttpFront::Impl::Admit(const std::string& address) {
  // The global limit comes first, making room by evicting the oldest idle connection. Trusted
  // proxies skip the per-address limit. Example: with a limit of 64 and 64 connections counted for
  // one address, that address's oldest idle connection is evicted; if none is idle, the new one is
  // refused.
  if (sessions.size() >= static_cast<std::size_t>(config.limits.maxConnections))
    EvictOldestIdle();
  if (sessions.size() >= static_cast<std::size_t>(config.limits.maxConnections))
    return false;
  if (Trusted(address))
    return true;
  const auto full = [&] {
    const auto it = perSource.find(address);
    return it != perSource.end() && it->second >= config.limits.maxConnectionsPerAddress;
  };
  if (full())
    EvictOldestIdle(&address);
  return !full();
}

void CHttpFront::Impl::EvictOldestIdle(const std::string* source) {
  // A linear scan that evicts at most one session and does nothing when no candidate is idle.
  CSession* oldest = nullptr;
  for (CSession* s : sessions)
    if (s->Idle() && (!source || s->Source() == *source) &&
        (!oldest || s->IdleSince() < oldest->IdleSince()))
      oldest = s;
  if (oldest)
    oldest->Evict();
}

bool CHttpFront::Impl::Trusted(const std::string& address) const {
  return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

bool CHttpFront::Impl::TakeSource(const std::string& source) {
  // operator[] creates a zero entry for a new source. That entry is erased again if even zero is
  // at the limit, so a refusal leaves no empty entry behind.
  int& n = perSource[source];
  if (n >= config.limits.maxConnectionsPerAddress) {
    if (n == 0)
      perSource.erase(source);
    return false;
  }
  ++n;
  return true;
}

void CHttpFront::Impl::ReleaseSource(const std::string& source) {
  // An empty source means the connection was counted against nothing.
  if (source.empty())
    return;
  const auto it = perSource.find(source);
  if (it != perSource.end() && --it->second <= 0)
    perSource.erase(it);
}

CHttpFront::CHttpFront(const FrontConfig& config, FrontHandlers handlers)
    : impl_(std::make_unique<Impl>(config, std::move(handlers))) {}

CHttpFront::~CHttpFront() {
  // Queued service calls that have not started are abandoned, while running ones finish before
  // join returns.
  impl_->workers.stop();
  impl_->workers.join();
}

int CHttpFront::Port() const {
  // Useful when the configured port is 0 and the system chose one.
  return impl_->acceptor.local_endpoint().port();
}

void CHttpFront::Run() {
  // Blocks; the calling thread becomes the I/O thread until Stop.
  impl_->Accept();
  impl_->io.run();
}

void CHttpFront::Stop() {
  // io_context::stop may be called from any thread; it makes Run return.
  impl_->io.stop();
}

} // namespace gatewayd
