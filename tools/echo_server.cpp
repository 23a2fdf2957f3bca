#include "tools/echo_server.h"

#include "sip/sip_digest.h"

#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace echo {

namespace {

// A TCP peer that sends more than this without completing a message is cut off.
constexpr size_t kMaxTcpInput = 65536;
// 2xx retransmission (RFC 3261 timers T1, T2 and the 64*T1 give-up).
constexpr uint64_t kT1Ms = 500;
constexpr uint64_t kT2Ms = 4000;
constexpr uint64_t kGiveUpMs = 64 * kT1Ms;
// Longest single poll, so that stop requests and timers are seen promptly.
constexpr int kPollMs = 20;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string RandomHex(size_t length) {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) text += kDigits[generator() % 16];
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Dotted(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// One parsed SIP message: start line, headers in order (names folded to their
// long lower-case form), body.
struct Message {
  std::string start_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key == name) values.push_back(value);
    }
    return values;
  }
  bool IsRequest() const { return start_line.rfind("SIP/2.0 ", 0) != 0; }
  std::string Method() const { return start_line.substr(0, start_line.find(' ')); }
  std::string CSeqNumber() const {
    const std::string cseq = Header("cseq");
    return cseq.substr(0, cseq.find(' '));
  }
};

std::string LongName(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower == "v") return "via";
  if (lower == "f") return "from";
  if (lower == "t") return "to";
  if (lower == "i") return "call-id";
  if (lower == "m") return "contact";
  if (lower == "l") return "content-length";
  if (lower == "c") return "content-type";
  return lower;
}

Message Parse(const std::string& text) {
  Message message;
  const size_t header_end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, header_end);
  if (header_end != std::string::npos) message.body = text.substr(header_end + 4);
  size_t position = 0;
  bool first = true;
  while (position <= head.size()) {
    size_t end = head.find("\r\n", position);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(position, end - position);
    position = end + 2;
    if (first) {
      message.start_line = line;
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    message.headers.emplace_back(LongName(Trim(line.substr(0, colon))), Trim(line.substr(colon + 1)));
  }
  return message;
}

// Parameters of a Digest credentials header; values lose their quotes.
std::map<std::string, std::string> DigestParameters(const std::string& header) {
  std::map<std::string, std::string> parameters;
  std::string rest = header;
  if (Lower(rest.substr(0, 7)) == "digest ") rest = rest.substr(7);
  size_t position = 0;
  while (position < rest.size()) {
    const size_t equals = rest.find('=', position);
    if (equals == std::string::npos) break;
    const std::string name = Lower(Trim(rest.substr(position, equals - position)));
    size_t value_begin = equals + 1;
    while (value_begin < rest.size() && rest[value_begin] == ' ') ++value_begin;
    std::string value;
    if (value_begin < rest.size() && rest[value_begin] == '"') {
      const size_t close = rest.find('"', value_begin + 1);
      value = rest.substr(value_begin + 1, close == std::string::npos ? std::string::npos : close - value_begin - 1);
      position = close == std::string::npos ? rest.size() : close + 1;
    } else {
      const size_t comma = rest.find(',', value_begin);
      value = Trim(rest.substr(value_begin, comma == std::string::npos ? std::string::npos : comma - value_begin));
      position = comma == std::string::npos ? rest.size() : comma;
    }
    parameters[name] = value;
    const size_t comma = rest.find(',', position);
    if (comma == std::string::npos) break;
    position = comma + 1;
  }
  return parameters;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Server::Server(Options options) : options_(std::move(options)) {
  if (options_.realm.empty()) options_.realm = options_.address;
}

Server::~Server() {
  for (auto& [id, connection] : connections_) ::close(connection.fd);
  for (int fd : {udp_fd_, tcp_fd_, rtp_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Server::Start(std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + options_.address;
    return false;
  }
  auto bind_socket = [&](int type, uint16_t port, int* fd_out) -> int {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    const int on = 1;
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = address;
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
      const int code = errno;
      ::close(fd);
      return code;
    }
    *fd_out = fd;
    return 0;
  };
  auto bound_port = [](int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  };

  // With port 0 the UDP socket picks the port and TCP takes the same one; a
  // port whose TCP side is taken is given back and another one tried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (int code = bind_socket(SOCK_DGRAM, options_.port, &udp_fd_); code != 0) {
      *error = "UDP " + options_.address + ":" + std::to_string(options_.port) + ": " + std::strerror(code);
      return false;
    }
    sip_port_ = bound_port(udp_fd_);
    const int code = bind_socket(SOCK_STREAM, sip_port_, &tcp_fd_);
    if (code == 0) break;
    ::close(udp_fd_);
    udp_fd_ = -1;
    if (code != EADDRINUSE || options_.port != 0) {
      *error = "TCP " + options_.address + ":" + std::to_string(sip_port_) + ": " + std::strerror(code);
      return false;
    }
  }
  if (tcp_fd_ < 0) {
    *error = "no port free for both UDP and TCP";
    return false;
  }
  if (::listen(tcp_fd_, 16) < 0) {
    *error = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  if (int code = bind_socket(SOCK_DGRAM, options_.rtp_port, &rtp_fd_); code != 0) {
    *error = "RTP " + options_.address + ":" + std::to_string(options_.rtp_port) + ": " + std::strerror(code);
    return false;
  }
  rtp_port_ = bound_port(rtp_fd_);
  return true;
}

void Server::Log(const std::string& line) const {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string Server::PeerText(const Peer& peer) const {
  return std::string(peer.udp ? "udp " : "tcp ") + Dotted(peer.address);
}

void Server::Serve() {
  const uint64_t stop_at = options_.duration_s > 0 ? NowMs() + static_cast<uint64_t>(options_.duration_s) * 1000 : 0;
  while (stop_at == 0 || NowMs() < stop_at) {
    // poll() skips a negative descriptor, so without a stop_fd entry 3 never fires.
    std::vector<pollfd> fds = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}, {rtp_fd_, POLLIN, 0},
                               {options_.stop_fd, POLLIN, 0}};
    std::vector<uint64_t> ids;
    for (const auto& [id, connection] : connections_) {
      fds.push_back({connection.fd, POLLIN, 0});
      ids.push_back(id);
    }
    const int ready = ::poll(fds.data(), fds.size(), kPollMs);
    if (ready < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (ready > 0) {
      if (fds[3].revents) break;
      if (fds[0].revents) ReadUdp();
      if (fds[1].revents) AcceptConnection();
      if (fds[2].revents) EchoRtp();
      for (size_t i = 0; i < ids.size(); ++i) {
        if (fds[i + 4].revents) ReadConnection(ids[i]);
      }
    }
    RunTimers();
  }
  Log("stopped; RTP packets echoed: " + std::to_string(rtp_echoed_));
}

void Server::AcceptConnection() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(tcp_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  Connection connection;
  connection.fd = fd;
  connection.address = peer;
  connections_[next_connection_++] = connection;
  Log("tcp " + Dotted(peer) + " connected");
}

void Server::ReadConnection(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& connection = it->second;
  char buffer[8192];
  const ssize_t received = ::recv(connection.fd, buffer, sizeof buffer, 0);
  if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (received <= 0) {
    Log("tcp " + Dotted(connection.address) + " closed");
    ::close(connection.fd);
    connections_.erase(it);
    return;
  }
  connection.input.append(buffer, static_cast<size_t>(received));
  Peer peer;
  peer.udp = false;
  peer.address = connection.address;
  peer.connection = id;
  // Stream framing: headers up to the blank line, then Content-Length bytes.
  for (;;) {
    Connection& current = connections_.at(id);
    while (current.input.rfind("\r\n", 0) == 0) current.input.erase(0, 2);  // keep-alive line breaks
    const size_t header_end = current.input.find("\r\n\r\n");
    if (header_end == std::string::npos) break;
    const Message head = Parse(current.input.substr(0, header_end + 4));
    const size_t body_length = static_cast<size_t>(std::strtoul(head.Header("content-length").c_str(), nullptr, 10));
    if (current.input.size() < header_end + 4 + body_length) break;
    const std::string message = current.input.substr(0, header_end + 4 + body_length);
    current.input.erase(0, message.size());
    HandleMessage(message, peer);
    if (connections_.find(id) == connections_.end()) return;
  }
  Connection& current = connections_.at(id);
  if (current.input.size() > kMaxTcpInput) {
    Log("tcp " + Dotted(current.address) + " sent too much without a whole message; closed");
    ::close(current.fd);
    connections_.erase(id);
  }
}

void Server::ReadUdp() {
  char buffer[65536];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t received =
      ::recvfrom(udp_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (received <= 0) return;
  Peer peer;
  peer.udp = true;
  peer.address = from;
  HandleMessage(std::string(buffer, static_cast<size_t>(received)), peer);
}

void Server::EchoRtp() {
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t received =
      ::recvfrom(rtp_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (received <= 0) return;
  ::sendto(rtp_fd_, buffer, static_cast<size_t>(received), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  ++rtp_echoed_;
}

void Server::Send(const Peer& peer, const std::string& bytes) {
  if (peer.udp) {
    ::sendto(udp_fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer.address),
             sizeof peer.address);
    return;
  }
  auto it = connections_.find(peer.connection);
  if (it == connections_.end()) return;
  // SIP messages are small; a peer too slow to take one is not waited for.
  ::send(it->second.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

namespace {

// A response to `request`: its Via lines, From, To (with our tag), Call-ID and CSeq.
std::string Response(const Message& request, const std::string& status, const std::string& to_tag,
                     const std::string& extra_headers, const std::string& body) {
  std::string text = "SIP/2.0 " + status + "\r\n";
  for (const std::string& via : request.All("via")) text += "Via: " + via + "\r\n";
  text += "From: " + request.Header("from") + "\r\n";
  std::string to = request.Header("to");
  if (!to_tag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + to_tag;
  text += "To: " + to + "\r\n";
  text += "Call-ID: " + request.Header("call-id") + "\r\n";
  text += "CSeq: " + request.Header("cseq") + "\r\n";
  text += "Server: revizerar-echo-server\r\n";
  text += extra_headers;
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return text;
}

// The URI inside the angle brackets of a From, To or Contact value.
std::string UriOf(const std::string& value) {
  const size_t open = value.find('<');
  const size_t close = value.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return value.substr(0, value.find(';'));
  return value.substr(open + 1, close - open - 1);
}

// "user@" of the request URI in a request line, or nothing when it names no user.
std::string RequestUser(const std::string& request_line) {
  const size_t begin = request_line.find(' ');
  if (begin == std::string::npos) return {};
  const size_t end = request_line.find(' ', begin + 1);
  std::string uri = request_line.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
  if (uri.rfind("sip:", 0) == 0) uri = uri.substr(4);
  const size_t at = uri.find('@');
  return at == std::string::npos ? std::string() : uri.substr(0, at + 1);
}

}  // namespace

void Server::HandleMessage(const std::string& text, const Peer& peer) {
  const Message message = Parse(text);
  const std::string call_id = message.Header("call-id");
  if (!message.IsRequest()) {
    Log("[" + PeerText(peer) + "] response " + message.start_line + " CSeq " + message.Header("cseq"));
    return;
  }
  const std::string method = message.Method();
  const std::string prefix = "[" + PeerText(peer) + "] " + method + " " + message.CSeqNumber();
  if (options_.never_answer) {
    Log(prefix + " -> (no answer: never-answer)");
    return;
  }
  if (method == "INVITE") {
    HandleInvite(text, peer);
    return;
  }
  auto call = calls_.find(call_id);
  if (method == "ACK") {
    if (call != calls_.end() && !call->second.ok_response.empty() && !call->second.acked) {
      call->second.acked = true;
      if (options_.bye_after_s >= 0) {
        call->second.bye_at_ms = NowMs() + static_cast<uint64_t>(options_.bye_after_s) * 1000;
      }
      Log(prefix + " -> call established");
    } else {
      Log(prefix + " -> (acknowledged)");
    }
    return;
  }
  if (method == "BYE") {
    if (call == calls_.end() || call->second.ended) {
      Send(peer, Response(message, "481 Call/Transaction Does Not Exist", {}, {}, {}));
      Log(prefix + " -> 481 Call/Transaction Does Not Exist");
      return;
    }
    call->second.ended = true;
    call->second.ok_response.clear();
    Send(peer, Response(message, "200 OK", call->second.to_tag, {}, {}));
    Log(prefix + " -> 200 OK (call ended; RTP packets echoed so far: " + std::to_string(rtp_echoed_) + ")");
    return;
  }
  if (method == "OPTIONS") {
    Send(peer, Response(message, "200 OK", RandomHex(16), "Allow: INVITE, ACK, BYE, OPTIONS\r\n", {}));
    Log(prefix + " -> 200 OK");
    return;
  }
  Send(peer, Response(message, "501 Not Implemented", RandomHex(16), {}, {}));
  Log(prefix + " -> 501 Not Implemented");
}

void Server::HandleInvite(const std::string& text, const Peer& peer) {
  const Message message = Parse(text);
  const std::string call_id = message.Header("call-id");
  const std::string prefix = "[" + PeerText(peer) + "] INVITE " + message.CSeqNumber();
  Call& call = calls_[call_id];
  call.peer = peer;
  if (call.to_tag.empty()) call.to_tag = RandomHex(16);
  if (call.opaque.empty()) call.opaque = RandomHex(32);
  const uint64_t now = NowMs();
  const uint64_t gap = static_cast<uint64_t>(options_.gap_ms < 0 ? 0 : options_.gap_ms);

  // Which credentials came, and do they hold?
  std::string verdict;
  std::string user;
  const std::string credentials = message.Header("authorization");
  if (options_.challenge_forever) {
    verdict = "challenge-forever";
  } else if (credentials.empty()) {
    verdict = "no credentials";
  } else {
    const auto parameters = DigestParameters(credentials);
    auto value = [&](const char* name) {
      auto it = parameters.find(name);
      return it == parameters.end() ? std::string() : it->second;
    };
    user = value("username");
    const std::string nonce = value("nonce");
    bool known_nonce = false;
    for (const std::string& issued : call.nonces) known_nonce = known_nonce || issued == nonce;
    DigestInput digest;
    digest.username = Q(user);
    digest.realm = Q(value("realm"));
    digest.password = Q(options_.password);
    digest.method = QStringLiteral("INVITE");
    digest.uri = Q(value("uri"));
    digest.nonce = Q(nonce);
    digest.qop = Q(value("qop"));
    digest.nonce_count = Q(value("nc"));
    digest.cnonce = Q(value("cnonce"));
    if (!known_nonce) {
      verdict = "unknown nonce";
    } else if (value("realm") != options_.realm) {
      verdict = "wrong realm";
    } else if (DigestResponse(digest) != Q(value("response"))) {
      verdict = "digest mismatch";
    }
  }

  std::string trying = Response(message, "100 Trying", {}, {}, {});
  if (!verdict.empty()) {
    const std::string nonce = RandomHex(32);
    call.nonces.push_back(nonce);
    const std::string reason = options_.reason_unauthorized ? "401 Unauthorized" : "401 Authentication required";
    const std::string challenge = "WWW-Authenticate: Digest realm=\"" + options_.realm + "\", nonce=\"" + nonce +
                                  "\", opaque=\"" + call.opaque + "\", algorithm=MD5, qop=\"auth\"\r\n";
    pending_.push_back({now, peer, trying, call_id, false});
    pending_.push_back({now + gap, peer, Response(message, reason, call.to_tag, challenge, {}), call_id, false});
    Log(prefix + " -> 100 Trying, " + reason + " (" + verdict + ")");
    return;
  }

  const std::string local = options_.address;
  const std::string sdp = "v=0\r\no=- " + std::to_string(now) + " 1 IN IP4 " + local +
                          "\r\ns=revizerar-echo-server\r\nc=IN IP4 " + local + "\r\nt=0 0\r\nm=audio " +
                          std::to_string(rtp_port_) +
                          " RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                          "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=sendrecv\r\n";
  std::string extra;
  if (!options_.no_contact) {
    extra += "Contact: <sip:" + RequestUser(message.start_line) + local + ":" + std::to_string(sip_port_) +
             (peer.udp ? "" : ";transport=tcp") + ">\r\n";
  }
  extra += "Content-Type: application/sdp\r\n";
  const std::string ringing = Response(message, "180 Ringing", call.to_tag, {}, {});
  if (options_.coalesce) {
    pending_.push_back({now, peer, trying + ringing, call_id, false});
  } else {
    pending_.push_back({now, peer, trying, call_id, false});
    pending_.push_back({now + gap, peer, ringing, call_id, false});
  }
  call.ok_response = Response(message, "200 OK", call.to_tag, extra, sdp);
  call.acked = false;
  call.ended = false;
  call.from = message.Header("from");
  call.to = message.Header("to") + ";tag=" + call.to_tag;
  call.contact = UriOf(message.Header("contact"));
  call.bye_cseq = 1;
  pending_.push_back({now + 2 * gap, peer, call.ok_response, call_id, true});
  Log(prefix + " -> 100 Trying, 180 Ringing, 200 OK (authenticated as " + user + ")");
}

void Server::RunTimers() {
  const uint64_t now = NowMs();
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->due_ms <= now) {
      due.push_back(std::move(*it));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Pending& entry : due) {
    Send(entry.peer, entry.bytes);
    if (entry.is_ok) {
      auto call = calls_.find(entry.call_id);
      if (call != calls_.end()) {
        call->second.ok_sent_ms = now;
        call->second.retransmit_interval_ms = kT1Ms;
        call->second.retransmit_at_ms = now + kT1Ms;
      }
    }
  }

  for (auto& [call_id, call] : calls_) {
    // The 200 OK is sent again until its ACK comes, over TCP as well.
    if (!call.ok_response.empty() && !call.acked && call.retransmit_at_ms != 0 && now >= call.retransmit_at_ms) {
      if (now - call.ok_sent_ms > kGiveUpMs) {
        Log("[" + PeerText(call.peer) + "] no ACK for the 200 OK of " + call_id + "; given up");
        call.ok_response.clear();
      } else {
        Send(call.peer, call.ok_response);
        Log("[" + PeerText(call.peer) + "] 200 OK sent again (no ACK yet)");
        call.retransmit_interval_ms = std::min(call.retransmit_interval_ms * 2, kT2Ms);
        call.retransmit_at_ms = now + call.retransmit_interval_ms;
      }
    }
    if (call.bye_at_ms != 0 && now >= call.bye_at_ms && !call.ended) {
      call.bye_at_ms = 0;
      call.ended = true;
      const std::string target = call.contact.empty() ? "sip:" + Dotted(call.peer.address) : call.contact;
      std::string bye = "BYE " + target + " SIP/2.0\r\n";
      bye += std::string("Via: SIP/2.0/") + (call.peer.udp ? "UDP " : "TCP ") + options_.address + ":" +
             std::to_string(sip_port_) + ";branch=z9hG4bK" + RandomHex(24) + "\r\n";
      bye += "Max-Forwards: 70\r\n";
      bye += "From: " + call.to + "\r\n";
      bye += "To: " + call.from + "\r\n";
      bye += "Call-ID: " + call_id + "\r\n";
      bye += "CSeq: " + std::to_string(call.bye_cseq++) + " BYE\r\n";
      bye += "Content-Length: 0\r\n\r\n";
      Send(call.peer, bye);
      Log("[" + PeerText(call.peer) + "] BYE sent (bye-after " + std::to_string(options_.bye_after_s) + " s)");
    }
  }
}

}  // namespace echo
