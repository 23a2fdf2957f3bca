#include "tools/echo_server.h"

#include "media/engine/clocks.h"
#include "media/engine/rtcp_packet.h"
#include "media/engine/rtp_packet.h"
#include "platform/udp_socket.h"
#include "sip/sip_digest.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <thread>

namespace echo {

namespace {

// A TCP peer that sends more than this without completing a message is cut off.
constexpr size_t kMaxTcpInput = 65536;
// Responses a TCP peer has not read yet: beyond the first bound the server
// stops reading its requests, beyond the second it closes the connection.
constexpr size_t kTcpOutputPause = 65536;
constexpr size_t kMaxTcpOutput = 1 << 20;
// A UDP datagram larger than this is not SIP the server answers.
constexpr size_t kMaxDatagram = 65535;
// Datagrams read from one socket before the loop looks at the others.
constexpr int kReadBurst = 64;
// The most a G.711 call sends: 10 ms packets (100 a second) of 80 bytes plus
// the 12-byte RTP header, with room for header extensions and a burst of half
// a second after a stall.
constexpr double kRtpPacketsPerSecond = 100;
constexpr double kRtpBytesPerSecond = 12000;
constexpr double kRtpBurstSeconds = 0.5;
constexpr size_t kRtpHeaderBytes = 12;
constexpr size_t kMaxRtpBytes = 1500;
// Nonces kept per call: a client answers the latest challenge.
constexpr size_t kNoncesPerCall = 4;
// How often the calls are walked for their time limits, and the counters printed.
constexpr uint64_t kWalkMs = 20;
constexpr uint64_t kCountersMs = 10000;
// Pause after a pass that echoed RTP, microseconds (see Serve).
constexpr useconds_t kRtpGatherUs = 1000;
// After a failed accept with no spare descriptor, the listener rests this long.
constexpr uint64_t kAcceptPauseMs = 100;
// 2xx retransmission (RFC 3261 timers T1, T2 and the 64*T1 give-up).
constexpr uint64_t kT1Ms = 500;
constexpr uint64_t kT2Ms = 4000;
constexpr uint64_t kGiveUpMs = 64 * kT1Ms;
// Longest single poll, so that stop requests and timers are seen promptly.
constexpr int kPollMs = 20;

// The bandwidth of one G.711 call with its headers, of which RTCP takes 5 %.
constexpr double kCallBytesPerSecond = 50 * (160 + 12 + 8 + 20);
// Sender reports are answered at once, but no more often than this.
constexpr int64_t kAnswerSpacingNs = 1'000'000'000;

using media::SteadyNs;
using media::UnixNs;

double UnitRandom() {
  static std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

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

uint64_t AddressKey(const Ipv4Endpoint& address) { return address.Key(); }

std::string Dotted(const Ipv4Endpoint& address) { return address.Text(); }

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
  // A request line "METHOD URI SIP/2.0" with Via, From, To, Call-ID and a
  // CSeq "number METHOD" of the same method.
  bool IsValidRequest() const;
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

bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("-.!%*_+`'~", c) == nullptr) return false;
  }
  return true;
}

bool Message::IsValidRequest() const {
  const size_t first = start_line.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : start_line.find(' ', first + 1);
  if (second == std::string::npos || Lower(start_line.substr(second + 1)) != "sip/2.0") return false;
  const std::string method = start_line.substr(0, first);
  const std::string uri = start_line.substr(first + 1, second - first - 1);
  if (!IsToken(method) || uri.empty() || uri.find(':') == std::string::npos) return false;
  for (const char* name : {"via", "from", "to", "call-id", "cseq"}) {
    if (Header(name).empty()) return false;
  }
  const std::string cseq = Header("cseq");
  const size_t space = cseq.find(' ');
  if (space == 0 || space == std::string::npos || space > 10) return false;
  for (size_t i = 0; i < space; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(cseq[i]))) return false;
  }
  return Trim(cseq.substr(space + 1)) == method;
}

// A response to `request`: its Via lines, From, To (with our tag), Call-ID and
// CSeq. A response that sets a dialog up (101..299 to an INVITE) carries the
// request's Record-Route too, so that the caller's ACK and BYE pass the same
// proxies (RFC 3261 12.1.1).
std::string Response(const Message& request, const std::string& status, const std::string& to_tag,
                     const std::string& extra_headers, const std::string& body) {
  std::string text = "SIP/2.0 " + status + "\r\n";
  for (const std::string& via : request.All("via")) text += "Via: " + via + "\r\n";
  if (request.Method() == "INVITE" && status.compare(0, 3, "101") >= 0 && status.compare(0, 3, "299") <= 0) {
    for (const std::string& route : request.All("record-route")) text += "Record-Route: " + route + "\r\n";
  }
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

// What arrived of an INVITE, for its 200 OK, in header fields of our own that
// other callers ignore ("Revizerar-Received: KEY VALUE"): where it came from,
// its request line, top Via, Contact and the SDP's first o=, c= and m= lines.
// The caller compares them with what it sent and so finds a router that
// rewrote the message on the way. Each value is cut to 200 bytes, so that the
// answer stays within one packet.
std::string MirrorHeaders(const Message& request, const std::string& source) {
  constexpr size_t kMaxValue = 200;
  std::string out;
  const auto add = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out += std::string("Revizerar-Received: ") + key + " " + value.substr(0, kMaxValue) + "\r\n";
  };
  add("source", source);
  add("request", request.start_line);
  const std::vector<std::string> vias = request.All("via");
  if (!vias.empty()) add("via", vias.front());
  add("contact", request.Header("contact"));
  bool o = false, c = false, m = false;
  size_t at = 0;
  while (at < request.body.size()) {
    size_t end = request.body.find('\n', at);
    if (end == std::string::npos) end = request.body.size();
    std::string line = request.body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (!o && line.rfind("o=", 0) == 0) add("sdp-o", line.substr(2)), o = true;
    if (!c && line.rfind("c=", 0) == 0) add("sdp-c", line.substr(2)), c = true;
    if (!m && line.rfind("m=audio ", 0) == 0) add("sdp-m", line.substr(2)), m = true;
  }
  return out;
}

// The URI inside the angle brackets of a From, To or Contact value.
std::string UriOf(const std::string& value) {
  const size_t open = value.find('<');
  const size_t close = value.find('>', open);
  if (open == std::string::npos || close == std::string::npos) return value.substr(0, value.find(';'));
  return value.substr(open + 1, close - open - 1);
}

// "user@host" of a From value, without scheme and parameters.
std::string IdentityOf(const std::string& from) {
  std::string uri = UriOf(from);
  if (uri.rfind("sip:", 0) == 0) uri = uri.substr(4);
  return uri.substr(0, uri.find_first_of(";?"));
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

// The branch parameter of the topmost Via.
std::string TopBranch(const Message& message) {
  const std::vector<std::string> vias = message.All("via");
  if (vias.empty()) return {};
  const std::string via = vias.front().substr(0, vias.front().find(','));
  const size_t at = via.find("branch=");
  if (at == std::string::npos) return {};
  const size_t end = via.find_first_of(";, ", at + 7);
  return via.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// The audio address and port of an SDP offer ("c=IN IP4" and "m=audio"); false when it has none.
bool SdpAudio(const std::string& body, Ipv4Endpoint* address) {
  std::string host;
  long port = -1;
  size_t position = 0;
  while (position < body.size()) {
    size_t end = body.find('\n', position);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    position = end + 1;
    if (line.rfind("c=IN IP4 ", 0) == 0 && (host.empty() || port < 0)) {
      host = Trim(line.substr(9));
      host = host.substr(0, host.find('/'));
    } else if (line.rfind("m=audio ", 0) == 0 && port < 0) {
      char* stop = nullptr;
      port = std::strtol(line.c_str() + 8, &stop, 10);
      if (stop == line.c_str() + 8) port = -1;
    }
  }
  if (host.empty() || port <= 0 || port > 65535) return false;
  const std::optional<Ipv4Endpoint> result = Ipv4Endpoint::FromDotted(host, static_cast<uint16_t>(port));
  if (!result) return false;
  *address = *result;
  return true;
}

}  // namespace

Server::Server(Options options) : options_(std::move(options)) {
  if (options_.realm.empty()) options_.realm = PublicAddress();
}

Server::~Server() = default;

std::string Server::PublicAddress() const {
  return options_.public_address.empty() ? options_.address : options_.public_address;
}

bool Server::Start(std::string* error) {
  const std::optional<Ipv4Endpoint> address = Ipv4Endpoint::FromDotted(options_.address, 0);
  if (!address) {
    *error = "not an IPv4 address: " + options_.address;
    return false;
  }
  std::optional<Ipv4Endpoint> public_address;
  if (!options_.public_address.empty()) {
    public_address = Ipv4Endpoint::FromDotted(options_.public_address, 0);
    if (!public_address) {
      *error = "not an IPv4 address: " + options_.public_address;
      return false;
    }
  }
  if (address->address == 0 && options_.public_address.empty()) {
    *error = "listening on 0.0.0.0 needs --public-address, the address callers reach this host at";
    return false;
  }
  const auto at = [&address](uint16_t port) { return Ipv4Endpoint{address->address, port}; };
  const auto reason = [](uint32_t code) { return std::string(std::strerror(static_cast<int>(code))); };

  // With port 0 the UDP socket picks the port and TCP takes the same one; a
  // port whose TCP side is taken is given back and another one tried.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (const uint32_t code = udp_.Bind(at(options_.port)); code != 0) {
      *error = "UDP " + options_.address + ":" + std::to_string(options_.port) + ": " + reason(code);
      return false;
    }
    sip_port_ = udp_.LocalPort();
    bool bind_failed = false;
    const uint32_t code = tcp_.Listen(at(sip_port_), 64, &bind_failed);
    if (code == 0) break;
    udp_.Close();
    if (!bind_failed) {
      *error = "listen: " + reason(code);
      return false;
    }
    if (!IsAddressInUse(code) || options_.port != 0) {
      *error = "TCP " + options_.address + ":" + std::to_string(sip_port_) + ": " + reason(code);
      return false;
    }
  }
  if (!tcp_.IsOpen()) {
    *error = "no port free for both UDP and TCP";
    return false;
  }
  // RTCP takes the port above RTP's (RFC 3550 section 11): with RTP port 0,
  // an even port whose neighbour is free too.
  for (int attempt = 0; attempt < 50 && !rtcp_.IsOpen(); ++attempt) {
    if (const uint32_t code = rtp_.Bind(at(options_.rtp_port)); code != 0) {
      *error = "RTP " + options_.address + ":" + std::to_string(options_.rtp_port) + ": " + reason(code);
      return false;
    }
    rtp_port_ = rtp_.LocalPort();
    const bool pair = rtp_port_ < 65535 && (options_.rtp_port != 0 || rtp_port_ % 2 == 0);
    const uint32_t code = pair ? rtcp_.Bind(at(static_cast<uint16_t>(rtp_port_ + 1))) : 0;
    if (pair && code == 0) break;
    if (options_.rtp_port != 0) {
      *error = "RTCP " + options_.address + ":" + std::to_string(rtp_port_ + 1) + ": " +
               (pair ? reason(code) : std::string("no port above it"));
      return false;
    }
    rtp_.Close();
  }
  if (!rtcp_.IsOpen()) {
    *error = "no even port free for RTP with the port above it for RTCP";
    return false;
  }
  // Room for the packets of many calls between two passes of the loop (the
  // kernel caps it at net.core.rmem_max and wmem_max).
  rtp_.SetBufferBytes(1 << 20);

  // Our own addresses, which RTP is never sent to: every interface's, the
  // whole loopback network, the bound and the public one.
  own_ips_.insert(address->address);
  if (public_address) own_ips_.insert(public_address->address);
  for (const std::string& text : LocalIPv4Addresses()) {
    if (const std::optional<Ipv4Endpoint> own = Ipv4Endpoint::FromDotted(text, 0)) own_ips_.insert(own->address);
  }
  return true;
}

// Peers choose much of what is logged (methods, CSeq, user names): every
// byte outside printable ASCII is written as \xNN, so that a line of the log
// is one line and carries no terminal controls.
void Server::Log(const std::string& line) const {
  std::string text;
  text.reserve(line.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text += c;
    }
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::string Server::PeerText(const Peer& peer) const {
  return std::string(peer.udp ? "udp " : "tcp ") + Dotted(peer.address);
}

bool Server::IsOwnAddress(const Ipv4Endpoint& address) const {
  const uint32_t ip = address.address;
  // Nowhere to echo to: the unspecified address, multicast and broadcast.
  if (ip == 0 || ip >= 0xe0000000u) return true;
  const uint16_t port = address.port;
  if (port == 0) return true;
  if (port != rtp_port_ && port != rtp_port_ + 1 && port != sip_port_) return false;
  return (ip >> 24) == 127 || own_ips_.count(ip) != 0;
}

void Server::LogCounters(bool always) {
  const std::string text = "RTP packets echoed: " + std::to_string(rtp_echoed_) +
                           "; dropped: not of a call " + std::to_string(rtp_not_call_) + ", malformed " +
                           std::to_string(rtp_malformed_) + ", over the call rate " + std::to_string(rtp_over_rate_) +
                           "; RTCP sent " + std::to_string(rtcp_sent_) + ", taken " + std::to_string(rtcp_taken_) +
                           ", not of a call " + std::to_string(rtcp_not_call_) + ", refused " +
                           std::to_string(rtcp_refused_) +
                           "; datagrams that are not SIP requests: " + std::to_string(sip_dropped_) +
                           "; calls refused: " + std::to_string(calls_refused_) +
                           "; connections refused: " + std::to_string(tcp_refused_) +
                           "; calls: " + std::to_string(calls_.size()) +
                           "; connections: " + std::to_string(connections_.size());
  if (always) {
    Log("stopped; " + text);
  } else if (text != last_counters_) {
    Log(text);
  }
  last_counters_ = text;
}

void Server::Serve() {
  const uint64_t stop_at = options_.duration_s > 0 ? NowMs() + static_cast<uint64_t>(options_.duration_s) * 1000 : 0;
  next_counters_ms_ = NowMs() + kCountersMs;
  while (stop_at == 0 || NowMs() < stop_at) {
    const uint64_t now = NowMs();
    // A negative handle is never ready, so without a stop_fd its entry never fires.
    SocketWaiter waiter;
    const size_t udp = waiter.Add(udp_.Handle(), true, false);
    const size_t tcp = waiter.Add(now >= accept_paused_until_ms_ ? tcp_.Handle() : -1, true, false);
    const size_t rtp = waiter.Add(rtp_.Handle(), true, false);
    const size_t stop = waiter.Add(options_.stop_fd, true, false);
    const size_t rtcp = waiter.Add(rtcp_.Handle(), true, false);
    std::vector<std::pair<uint64_t, size_t>> watched;
    for (const auto& [id, connection] : connections_) {
      // A peer that does not read its responses is not read from either.
      watched.emplace_back(id, waiter.Add(connection.stream.Handle(), connection.output.size() < kTcpOutputPause,
                                          !connection.output.empty()));
    }
    bool rtp_pass = false;
    uint32_t wait_error = 0;
    const int ready = waiter.Wait(static_cast<int>(kWalkMs), &wait_error);
    if (ready < 0) {
      Log("poll: " + std::string(std::strerror(static_cast<int>(wait_error))));
      break;
    }
    if (ready > 0) {
      if (waiter.Ready(stop)) break;
      if (waiter.Ready(udp)) ReadUdp();
      if (waiter.Ready(tcp)) AcceptConnections();
      if (waiter.Ready(rtp)) {
        EchoRtp();
        rtp_pass = true;
      }
      if (waiter.Ready(rtcp)) ReadRtcp();
      for (const auto& [id, index] : watched) {
        const uint8_t flags = waiter.Ready(index);
        if (flags == 0) continue;
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second.closing) continue;
        if (flags & SocketWaiter::kWritable) FlushConnection(it->second);
        if (flags & (SocketWaiter::kReadable | SocketWaiter::kClosed)) ReadConnection(id);
      }
    }
    RunTimers();
    SendDueReports();
    SweepConnections(NowMs());
    // RTP comes a packet at a time from every call: a short pause lets the
    // packets of many calls gather, so that one wake-up and one pair of
    // system calls serve them all. It delays an echo by at most this much.
    if (rtp_pass) std::this_thread::sleep_for(std::chrono::microseconds(kRtpGatherUs));
  }
  LogCounters(true);
}

void Server::AcceptConnections() {
  for (int i = 0; i < kReadBurst; ++i) {
    StreamListener::Accepted accepted = tcp_.Accept();
    using Kind = StreamListener::Accepted::Kind;
    if (accepted.kind == Kind::kNone) return;
    if (accepted.kind != Kind::kConnection) {
      // Out of descriptors: the listener closed the waiting connection with
      // its spare one, or (without a spare) is not watched for a while.
      ++tcp_refused_;
      if (accepted.kind == Kind::kPaused) accept_paused_until_ms_ = NowMs() + kAcceptPauseMs;
      if (tcp_refused_ == 1 || tcp_refused_ % 100 == 0) {
        Log("tcp connection refused: out of file descriptors (" + std::to_string(tcp_refused_) +
            " refused so far)");
      }
      return;
    }
    if (connections_.size() >= static_cast<size_t>(options_.max_connections)) {
      accepted.connection.Close();
      ++tcp_refused_;
      if (tcp_refused_ == 1 || tcp_refused_ % 100 == 0) {
        Log("tcp " + Dotted(accepted.peer) + " refused: " + std::to_string(options_.max_connections) +
            " connections open (" + std::to_string(tcp_refused_) + " refused so far)");
      }
      continue;
    }
    Connection connection;
    connection.stream = std::move(accepted.connection);
    connection.address = accepted.peer;
    connection.last_input_ms = NowMs();
    connections_[next_connection_++] = std::move(connection);
    Log("tcp " + Dotted(accepted.peer) + " connected");
  }
}

void Server::CloseConnection(Connection& connection, const std::string& why) {
  if (connection.closing) return;
  connection.closing = true;
  Log("tcp " + Dotted(connection.address) + " " + why);
}

void Server::SweepConnections(uint64_t now) {
  const uint64_t idle_ms = static_cast<uint64_t>(options_.tcp_idle_s) * 1000;
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& connection = it->second;
    if (!connection.closing && now - connection.last_input_ms >= idle_ms) {
      // A connection quiet during its established call stays open until the call ends.
      bool in_call = false;
      for (const auto& [call_id, call] : calls_) {
        in_call = in_call || (!call.peer.udp && call.peer.connection == it->first && call.acked);
      }
      if (in_call) {
        connection.last_input_ms = now;
      } else {
        CloseConnection(connection, "idle for " + std::to_string(options_.tcp_idle_s) + " s; closed");
      }
    }
    if (connection.closing) {
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::FlushConnection(Connection& connection) {
  while (!connection.output.empty()) {
    const StreamConnection::Io io = connection.stream.Send(connection.output.data(), connection.output.size());
    if (io.would_block) return;
    if (io.error != 0) {
      CloseConnection(connection, "send: " + std::string(std::strerror(static_cast<int>(io.error))) + "; closed");
      return;
    }
    connection.output.erase(0, io.bytes);
  }
}

void Server::ReadConnection(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.closing) return;
  Connection& connection = it->second;
  char buffer[8192];
  const StreamConnection::Io io = connection.stream.Receive(buffer, sizeof buffer);
  if (io.would_block) return;
  if (io.bytes == 0) {
    CloseConnection(connection, "closed");
    return;
  }
  connection.last_input_ms = NowMs();
  connection.input.append(buffer, io.bytes);
  Peer peer;
  peer.udp = false;
  peer.address = connection.address;
  peer.connection = id;
  // Stream framing: headers up to the blank line, then Content-Length bytes.
  // Handling a message never erases a connection (closing waits for the sweep),
  // so `connection` stays valid here.
  for (;;) {
    while (connection.input.rfind("\r\n", 0) == 0) connection.input.erase(0, 2);  // keep-alive line breaks
    const size_t header_end = connection.input.find("\r\n\r\n");
    if (header_end == std::string::npos) break;
    const Message head = Parse(connection.input.substr(0, header_end + 4));
    const std::string length_text = head.Header("content-length");
    char* stop = nullptr;
    const unsigned long long body_length = std::strtoull(length_text.c_str(), &stop, 10);
    if ((!length_text.empty() && *stop != '\0') || body_length > kMaxTcpInput) {
      // Without a length the stream cannot be framed any further.
      CloseConnection(connection, "sent a message without a usable Content-Length; closed");
      return;
    }
    if (connection.input.size() < header_end + 4 + body_length) break;
    const std::string message = connection.input.substr(0, header_end + 4 + body_length);
    connection.input.erase(0, message.size());
    HandleMessage(message, peer);
    if (connection.closing) return;
  }
  if (connection.input.size() > kMaxTcpInput) {
    CloseConnection(connection, "sent too much without a whole message; closed");
  }
}

void Server::ReadUdp() {
  static char buffer[kMaxDatagram];
  for (int i = 0; i < kReadBurst; ++i) {
    DatagramPort::Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    if (udp_.ReceiveBatch(std::span<DatagramPort::Datagram>(&datagram, 1)) == 0) return;
    if (datagram.length == 0 || datagram.truncated) {
      ++sip_dropped_;
      continue;
    }
    Peer peer;
    peer.udp = true;
    peer.address = datagram.peer;
    HandleMessage(std::string(buffer, datagram.length), peer);
  }
}

// Reads what the RTP socket holds, a batch at a time, and sends back in one
// call what may be echoed.
void Server::EchoRtp() {
  static char buffers[kReadBurst][kMaxRtpBytes];
  static DatagramPort::Datagram incoming[kReadBurst];
  static DatagramPort::Datagram outgoing[kReadBurst];
  for (int i = 0; i < kReadBurst; ++i) {
    incoming[i] = {};
    incoming[i].data = buffers[i];
    incoming[i].capacity = sizeof buffers[i];
  }
  const size_t received = rtp_.ReceiveBatch(incoming);
  if (received == 0) return;
  const uint64_t now = NowMs();
  size_t echo_count = 0;
  for (size_t i = 0; i < received; ++i) {
    const size_t size = incoming[i].length;
    const Ipv4Endpoint& from = incoming[i].peer;
    // Version 2 in the top two bits, a whole fixed header, no more than a G.711 packet can be.
    if (size < kRtpHeaderBytes || incoming[i].truncated || (static_cast<unsigned char>(buffers[i][0]) >> 6) != 2) {
      ++rtp_malformed_;
      continue;
    }
    if (IsOwnAddress(from)) {
      ++rtp_not_call_;
      continue;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffers[i]);
    if (media::ClassifyMuxed(std::span<const uint8_t>(bytes, size)) == media::MuxedKind::kRtcp) {
      TakeRtcp(from, bytes, size, true);
      continue;
    }
    const uint64_t key = AddressKey(from);
    auto route = routes_.find(key);
    if (route == routes_.end()) {
      // The first packet from the signalling address of an established call
      // whose far end has not been heard from becomes that far end.
      auto candidate = latchable_.find(from.address);
      if (candidate == latchable_.end()) {
        ++rtp_not_call_;
        continue;
      }
      auto call = calls_.find(candidate->second);
      latchable_.erase(candidate);
      if (call == calls_.end()) {
        ++rtp_not_call_;
        continue;
      }
      SetMedia(call->second, from);
      route = routes_.find(key);
      if (route == routes_.end()) {
        ++rtp_not_call_;
        continue;
      }
    }
    Route& allowance = route->second;
    if (!allowance.heard) {
      // The far end has spoken: its calls take no other address any more.
      allowance.heard = true;
      for (auto [first, last] = latchable_.equal_range(from.address); first != last;) {
        auto call = calls_.find(first->second);
        if (call != calls_.end() && call->second.has_media && AddressKey(call->second.media) == key) {
          call->second.media_latched = true;
          first = latchable_.erase(first);
        } else {
          ++first;
        }
      }
    }
    // Loss on the way here made on purpose: neither counted nor echoed.
    if (LoseOnPurpose(allowance)) continue;
    // What arrived is reported, echoed or not.
    RecordRtp(allowance, from, bytes, size);
    const double elapsed_s = static_cast<double>(now - allowance.filled_ms) / 1000.0;
    allowance.filled_ms = now;
    const double calls = allowance.calls;
    allowance.packets = std::min(allowance.packets + elapsed_s * kRtpPacketsPerSecond * calls,
                                 kRtpPacketsPerSecond * kRtpBurstSeconds * calls);
    allowance.bytes = std::min(allowance.bytes + elapsed_s * kRtpBytesPerSecond * calls,
                               kRtpBytesPerSecond * kRtpBurstSeconds * calls);
    if (allowance.packets < 1 || allowance.bytes < static_cast<double>(size)) {
      ++rtp_over_rate_;
      continue;
    }
    allowance.last_packet_ms = now;
    allowance.packets -= 1;
    allowance.bytes -= static_cast<double>(size);
    outgoing[echo_count++] = incoming[i];
  }
  // A full socket buffer drops the rest, as the network would.
  rtp_echoed_ += rtp_.SendBatch(std::span<const DatagramPort::Datagram>(outgoing, echo_count));
}

Server::Reports::Reports(uint32_t ssrc, std::string cname)
    : session(ssrc, std::move(cname), kCallBytesPerSecond) {}

void Server::RecordRtp(Route& route, const Ipv4Endpoint& from, const uint8_t* bytes, size_t size) {
  const std::optional<media::RtpPacket> packet = media::ParseRtp(std::span<const uint8_t>(bytes, size));
  if (!packet) return;
  const int64_t now = SteadyNs();
  if (!route.reports) {
    route.reports = std::make_shared<Reports>(static_cast<uint32_t>(std::random_device{}()),
                                              "echo-test@" + PublicAddress());
    route.reports->to = Ipv4Endpoint{from.address, static_cast<uint16_t>(from.port + 1)};
    route.reports->session.Start(now, UnitRandom());
  }
  // Arrival on the RTP clock of G.711; only audio enters the jitter.
  const double arrival_units = static_cast<double>(now) * 8000.0 / 1e9;
  const bool audio = packet->payload_type == media::kPayloadPcmu || packet->payload_type == media::kPayloadPcma;
  route.reports->received.Add(packet->ssrc, packet->sequence, packet->timestamp, arrival_units, audio);
}

bool Server::LoseOnPurpose(Route& route) {
  if (options_.lose_received_percent <= 0) return false;
  ++route.offered;
  // At random, but never more than a packet off the share asked for: the
  // loss a call shows is the one asked for, not what a run's dice gave (a
  // share of 6 % of some 800 packets would otherwise range from 4 to 8 %).
  const double due = static_cast<double>(route.offered) * options_.lose_received_percent / 100.0;
  const auto lost = static_cast<double>(route.lost_on_purpose);
  bool lose = UnitRandom() * 100 < options_.lose_received_percent;
  if (lost + 1 < due) lose = true;
  if (lost > due) lose = false;
  if (lose) ++route.lost_on_purpose;
  return lose;
}

void Server::ReadRtcp() {
  char buffer[kMaxRtpBytes];
  for (int i = 0; i < kReadBurst; ++i) {
    DatagramPort::Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    if (rtcp_.ReceiveBatch(std::span<DatagramPort::Datagram>(&datagram, 1)) == 0) return;
    if (datagram.truncated || IsOwnAddress(datagram.peer)) {
      ++rtcp_refused_;
      continue;
    }
    TakeRtcp(datagram.peer, reinterpret_cast<const uint8_t*>(buffer), datagram.length, false);
  }
}

void Server::TakeRtcp(const Ipv4Endpoint& from, const uint8_t* bytes, size_t size, bool mux) {
  // The far end's RTCP comes from its RTP port, multiplexed, or from the port above it.
  Ipv4Endpoint rtp = from;
  if (!mux) rtp.port = static_cast<uint16_t>(from.port - 1);
  auto route = routes_.find(AddressKey(rtp));
  if (route == routes_.end() || !route->second.reports) {
    ++rtcp_not_call_;
    return;
  }
  Reports& reports = *route->second.reports;
  const int64_t now = SteadyNs();
  const std::span<const uint8_t> datagram(bytes, size);
  if (!reports.session.Receive(datagram, now, UnixNs())) {
    ++rtcp_refused_;
    return;
  }
  ++rtcp_taken_;
  reports.to = from;
  reports.mux = mux;
  const std::optional<media::RtcpCompound> compound = media::ParseRtcp(datagram);
  const bool sender_report =
      compound && std::any_of(compound->reports.begin(), compound->reports.end(),
                              [](const media::RtcpReport& report) { return report.sender.has_value(); });
  // A sender report is answered at once, so that even a short call learns
  // its round trip and its uplink from a block that covers nearly all of it.
  if (sender_report && now - reports.last_answer_ns >= kAnswerSpacingNs) {
    reports.last_answer_ns = now;
    SendReport(reports, false);
  }
}

void Server::SendReport(Reports& reports, bool last) {
  const int64_t now = SteadyNs();
  std::vector<media::HeardSource> heard;
  const media::ReceiveStatistics& current = reports.received.Current();
  if (current.Received() > 0) {
    heard.push_back({reports.received.CurrentSsrc(),
                     media::ReceivedCounts{current.Expected(), current.Received(), current.ExtendedHighest(),
                                           current.JitterUnits()}});
  }
  // The server echoes the far end's packets under their own SSRC and sends
  // none of its own: a receiver report.
  const media::SentCounts none;
  const std::vector<uint8_t> compound = last ? reports.session.Goodbye(now, UnixNs(), none, heard)
                                             : reports.session.Report(now, UnixNs(), none, heard, UnitRandom());
  if (IsOwnAddress(reports.to)) return;
  DatagramPort& port = reports.mux ? rtp_ : rtcp_;
  if (port.SendTo(reports.to, reinterpret_cast<const char*>(compound.data()), compound.size())) ++rtcp_sent_;
}

void Server::SendDueReports() {
  const int64_t now = SteadyNs();
  for (auto& [key, route] : routes_) {
    if (route.reports && now >= route.reports->session.NextReportNs()) SendReport(*route.reports, false);
  }
}

void Server::ReleaseRoute(std::map<uint64_t, Route>::iterator route) {
  if (--route->second.calls > 0) return;
  if (route->second.reports) {
    Reports& reports = *route->second.reports;
    SendReport(reports, true);
    // What the far end's stream lost on its way here, as the reports said it.
    const media::SourceStatistics& heard = reports.received;
    char figures[160];
    std::snprintf(figures, sizeof figures, "received %llu of %llu, lost %.2f %%, jitter %.2f ms",
                  static_cast<unsigned long long>(heard.Received()), static_cast<unsigned long long>(heard.Expected()),
                  heard.LossPercent(), heard.JitterUnits() / 8.0);
    const Ipv4Endpoint from{static_cast<uint32_t>(route->first >> 16), static_cast<uint16_t>(route->first & 0xffff)};
    Log("RTP from " + Dotted(from) + " ended: " + figures);
  }
  routes_.erase(route);
}

// Points the call's RTP at `address` (none when it is one of ours) and keeps
// the routes' count of calls per far end.
void Server::SetMedia(Call& call, const Ipv4Endpoint& address) {
  if (call.has_media) {
    auto old = routes_.find(AddressKey(call.media));
    if (old != routes_.end()) ReleaseRoute(old);
    call.has_media = false;
  }
  if (IsOwnAddress(address)) return;
  call.media = address;
  call.has_media = true;
  Route& route = routes_[AddressKey(address)];
  if (route.calls == 0) {
    route.filled_ms = NowMs();
    route.packets = kRtpPacketsPerSecond * kRtpBurstSeconds;
    route.bytes = kRtpBytesPerSecond * kRtpBurstSeconds;
  }
  ++route.calls;
}

void Server::Establish(Call& call, uint64_t now) {
  call.acked = true;
  call.established_ms = now;
  if (call.has_media) {
    // The offer's address becomes a route only now that the call is established.
    const Ipv4Endpoint offered = call.media;
    call.has_media = false;
    SetMedia(call, offered);
  }
}

void Server::EraseCall(const std::string& call_id) {
  auto it = calls_.find(call_id);
  if (it == calls_.end()) return;
  if (it->second.acked && it->second.has_media) {
    auto route = routes_.find(AddressKey(it->second.media));
    if (route != routes_.end()) ReleaseRoute(route);
  }
  const uint32_t ip = it->second.peer.address.address;
  for (auto [first, last] = latchable_.equal_range(ip); first != last;) {
    first = first->second == call_id ? latchable_.erase(first) : std::next(first);
  }
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    entry = entry->second.call_id == call_id ? pending_.erase(entry) : std::next(entry);
  }
  calls_.erase(it);
}

void Server::Send(const Peer& peer, const std::string& bytes) {
  if (peer.udp) {
    udp_.SendTo(peer.address, bytes.data(), bytes.size());
    return;
  }
  auto it = connections_.find(peer.connection);
  if (it == connections_.end() || it->second.closing) return;
  Connection& connection = it->second;
  // What the socket does not take now waits for it to become writable.
  connection.output += bytes;
  if (connection.output.size() > kMaxTcpOutput) {
    CloseConnection(connection, "does not read its responses; closed");
    return;
  }
  FlushConnection(connection);
}

void Server::HandleMessage(const std::string& text, const Peer& peer) {
  const Message message = Parse(text);
  if (!message.IsRequest()) {
    // Responses (to our own BYE) are never answered; one a second is logged,
    // so that a flood of them cannot flood the log.
    ++sip_dropped_;
    const uint64_t now = NowMs();
    if (message.start_line.size() > 12 && now - last_response_log_ms_ >= 1000) {
      last_response_log_ms_ = now;
      Log("[" + PeerText(peer) + "] response " + message.start_line + " CSeq " + message.Header("cseq"));
    }
    return;
  }
  if (!message.IsValidRequest()) {
    // Garbage gets no answer at all, so that the server never reflects it.
    ++sip_dropped_;
    return;
  }
  const std::string call_id = message.Header("call-id");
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
  if (method == "CANCEL") {
    HandleCancel(text, peer);
    return;
  }
  auto call = calls_.find(call_id);
  if (call != calls_.end()) call->second.last_activity_ms = NowMs();
  if (method == "ACK") {
    if (call != calls_.end() && !call->second.ok_response.empty() && !call->second.acked) {
      Establish(call->second, NowMs());
      if (!call->second.media_latched) {
        latchable_.emplace(call->second.peer.address.address, call_id);
      }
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
    if (call == calls_.end()) {
      Send(peer, Response(message, "481 Call/Transaction Does Not Exist", {}, {}, {}));
      Log(prefix + " -> 481 Call/Transaction Does Not Exist");
      return;
    }
    Send(peer, Response(message, "200 OK", call->second.to_tag, {}, {}));
    Log(prefix + " -> 200 OK (call ended; RTP packets echoed so far: " + std::to_string(rtp_echoed_) + ")");
    EraseCall(call_id);
    return;
  }
  // The one place OPTIONS is answered: 200 OK with what the server allows.
  if (method == "OPTIONS") {
    Send(peer, Response(message, "200 OK", RandomHex(16), "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS\r\n", {}));
    Log(prefix + " -> 200 OK");
    return;
  }
  Send(peer, Response(message, "501 Not Implemented", RandomHex(16), {}, {}));
  Log(prefix + " -> 501 Not Implemented");
}

void Server::HandleCancel(const std::string& text, const Peer& peer) {
  const Message message = Parse(text);
  const std::string call_id = message.Header("call-id");
  const std::string prefix = "[" + PeerText(peer) + "] CANCEL " + message.CSeqNumber();
  auto call = calls_.find(call_id);
  if (call == calls_.end() || call->second.invite_branch != TopBranch(message) ||
      call->second.invite_cseq != message.CSeqNumber()) {
    Send(peer, Response(message, "481 Call/Transaction Does Not Exist", {}, {}, {}));
    Log(prefix + " -> 481 Call/Transaction Does Not Exist");
    return;
  }
  Send(peer, Response(message, "200 OK", call->second.to_tag, {}, {}));
  if (!call->second.final_pending) {
    Log(prefix + " -> 200 OK (the INVITE was answered already)");
    return;
  }
  const Message invite = Parse(call->second.invite);
  Send(peer, Response(invite, "487 Request Terminated", call->second.to_tag, {}, {}));
  Log(prefix + " -> 200 OK, 487 Request Terminated for the INVITE");
  EraseCall(call_id);
}

void Server::HandleInvite(const std::string& text, const Peer& peer) {
  const Message message = Parse(text);
  const std::string call_id = message.Header("call-id");
  const std::string prefix = "[" + PeerText(peer) + "] INVITE " + message.CSeqNumber();
  const uint64_t now = NowMs();
  auto existing = calls_.find(call_id);
  if (existing == calls_.end() && calls_.size() >= static_cast<size_t>(options_.max_calls)) {
    ++calls_refused_;
    Send(peer, Response(message, "503 Service Unavailable", RandomHex(16), "Retry-After: 5\r\n", {}));
    // A flood is logged by its first and every hundredth refusal, not line by line.
    if (calls_refused_ == 1 || calls_refused_ % 100 == 0) {
      Log(prefix + " -> 503 Service Unavailable (" + std::to_string(options_.max_calls) + " calls held; " +
          std::to_string(calls_refused_) + " refused so far)");
    }
    return;
  }
  Call& call = calls_[call_id];
  call.last_activity_ms = now;
  const std::string branch = TopBranch(message);
  if (existing != calls_.end() && !branch.empty() && branch == call.invite_branch &&
      message.CSeqNumber() == call.invite_cseq) {
    // A retransmission: the answer already given goes again, nothing is decided twice.
    if (peer.udp && !call.final_pending && !call.last_final.empty()) Send(peer, call.last_final);
    Log(prefix + " -> (retransmission)");
    return;
  }
  if (existing != calls_.end() && call.acked) {
    // A new INVITE in an established call starts over; its media is settled again.
    EraseCall(call_id);
    calls_[call_id].last_activity_ms = now;
  }
  Call& current = calls_[call_id];
  current.peer = peer;
  if (current.to_tag.empty()) current.to_tag = RandomHex(16);
  if (current.opaque.empty()) current.opaque = RandomHex(32);
  current.invite = text;
  current.invite_branch = branch;
  current.invite_cseq = message.CSeqNumber();
  current.final_pending = true;
  current.last_final.clear();
  const uint64_t gap = static_cast<uint64_t>(options_.gap_ms < 0 ? 0 : options_.gap_ms);
  // When the answers go out; nonces and call times stay on the real clock.
  const uint64_t due = now + static_cast<uint64_t>(options_.answer_delay_ms < 0 ? 0 : options_.answer_delay_ms);

  // Which credentials came, and do they hold?
  std::string verdict;
  bool stale = false;
  std::string user;
  const std::string credentials = message.Header("authorization");
  Nonce* used = nullptr;
  uint64_t count = 0;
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
    for (Nonce& issued : current.nonces) {
      if (issued.value == nonce) used = &issued;
    }
    const std::string nc = value("nc");
    char* stop = nullptr;
    count = nc.size() == 8 ? std::strtoull(nc.c_str(), &stop, 16) : 0;
    const bool count_ok = nc.size() == 8 && stop != nullptr && *stop == '\0';
    const std::string identity = IdentityOf(message.Header("from"));
    DigestInput digest;
    digest.username = Q(user);
    digest.realm = Q(value("realm"));
    digest.password = Q(options_.password);
    digest.method = QStringLiteral("INVITE");
    digest.uri = Q(value("uri"));
    digest.nonce = Q(nonce);
    digest.qop = Q(value("qop"));
    digest.nonce_count = Q(nc);
    digest.cnonce = Q(value("cnonce"));
    if (used == nullptr) {
      verdict = "unknown nonce";
    } else if (now - used->issued_ms > static_cast<uint64_t>(options_.nonce_life_s) * 1000) {
      verdict = "stale nonce";
      stale = true;
    } else if (user.empty() || (user != identity && user != identity.substr(0, identity.find('@')))) {
      verdict = "user name is not the caller's";
    } else if (value("qop") != "auth" || value("cnonce").empty() || !count_ok) {
      verdict = "answer without qop auth";
    } else if (count <= used->last_count) {
      verdict = "nonce count did not grow";
    } else if (value("realm") != options_.realm) {
      verdict = "wrong realm";
    } else if (DigestResponse(digest) != Q(value("response"))) {
      verdict = "digest mismatch";
    }
  }

  std::string trying = Response(message, "100 Trying", {}, {}, {});
  if (!verdict.empty()) {
    const std::string nonce = RandomHex(32);
    if (current.nonces.size() >= kNoncesPerCall) current.nonces.erase(current.nonces.begin());
    current.nonces.push_back({nonce, now, 0});
    const std::string reason = options_.reason_unauthorized ? "401 Unauthorized" : "401 Authentication required";
    const std::string challenge = "WWW-Authenticate: Digest realm=\"" + options_.realm + "\", nonce=\"" + nonce +
                                  "\", opaque=\"" + current.opaque + "\", algorithm=MD5, qop=\"auth\"" +
                                  (stale ? ", stale=true" : "") + "\r\n";
    pending_.emplace(due, Pending{peer, trying, call_id, false, false});
    pending_.emplace(due + gap,
                     Pending{peer, Response(message, reason, current.to_tag, challenge, {}), call_id, false, true});
    Log(prefix + " -> 100 Trying, " + reason + " (" + verdict + ")");
    return;
  }
  used->last_count = count;

  const std::string local = PublicAddress();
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
  extra += MirrorHeaders(message, Dotted(peer.address));
  const std::string ringing = Response(message, "180 Ringing", current.to_tag, {}, {});
  if (options_.coalesce) {
    pending_.emplace(due, Pending{peer, trying + ringing, call_id, false, false});
  } else {
    pending_.emplace(due, Pending{peer, trying, call_id, false, false});
    pending_.emplace(due + gap, Pending{peer, ringing, call_id, false, false});
  }
  current.ok_response = Response(message, "200 OK", current.to_tag, extra, sdp);
  current.acked = false;
  current.from = message.Header("from");
  current.to = message.Header("to") + ";tag=" + current.to_tag;
  current.contact = UriOf(message.Header("contact"));
  // The dialog's route set as this end sees it: the Record-Route in order.
  current.routes = message.All("record-route");
  current.bye_cseq = 1;
  Ipv4Endpoint offered;
  current.has_media = SdpAudio(message.body, &offered) && !IsOwnAddress(offered);
  if (current.has_media) current.media = offered;
  pending_.emplace(due + 2 * gap, Pending{peer, current.ok_response, call_id, true, true});
  Log(prefix + " -> 100 Trying, 180 Ringing, 200 OK (authenticated as " + user + ")");
}

void Server::SendBye(const std::string& call_id, Call& call, const std::string& why) {
  const std::string target = call.contact.empty() ? "sip:" + Dotted(call.peer.address) : call.contact;
  std::string bye = "BYE " + target + " SIP/2.0\r\n";
  bye += std::string("Via: SIP/2.0/") + (call.peer.udp ? "UDP " : "TCP ") + PublicAddress() + ":" +
         std::to_string(sip_port_) + ";rport;branch=z9hG4bK" + RandomHex(24) + "\r\n";
  bye += "Max-Forwards: 70\r\n";
  // In the dialog's route set: sent to where the INVITE came from, which is
  // its first route when proxies record-routed.
  for (const std::string& route : call.routes) bye += "Route: " + route + "\r\n";
  bye += "From: " + call.to + "\r\n";
  bye += "To: " + call.from + "\r\n";
  bye += "Call-ID: " + call_id + "\r\n";
  bye += "CSeq: " + std::to_string(call.bye_cseq++) + " BYE\r\n";
  bye += "Content-Length: 0\r\n\r\n";
  Send(call.peer, bye);
  Log("[" + PeerText(call.peer) + "] BYE sent (" + why + ")");
}

void Server::RunTimers() {
  const uint64_t now = NowMs();
  while (!pending_.empty() && pending_.begin()->first <= now) {
    const Pending entry = std::move(pending_.begin()->second);
    pending_.erase(pending_.begin());
    Send(entry.peer, entry.bytes);
    auto call = calls_.find(entry.call_id);
    if (call == calls_.end()) continue;
    if (entry.is_final) {
      call->second.final_pending = false;
      call->second.last_final = entry.bytes;
    }
    if (entry.is_ok) {
      call->second.ok_sent_ms = now;
      call->second.retransmit_interval_ms = kT1Ms;
      call->second.retransmit_at_ms = now + kT1Ms;
    }
  }
  if (now >= next_walk_ms_) {
    next_walk_ms_ = now + kWalkMs;
    WalkCalls(now);
  }
  if (now >= next_counters_ms_) {
    next_counters_ms_ = now + kCountersMs;
    LogCounters(false);
  }
}

// The last SIP message of the call, or the last RTP packet echoed to its far end if later.
uint64_t Server::LastActivity(const Call& call) const {
  if (!call.acked || !call.has_media) return call.last_activity_ms;
  auto route = routes_.find(AddressKey(call.media));
  return route == routes_.end() ? call.last_activity_ms : std::max(call.last_activity_ms, route->second.last_packet_ms);
}

void Server::WalkCalls(uint64_t now) {
  const uint64_t timeout_ms = static_cast<uint64_t>(options_.call_timeout_s) * 1000;
  const uint64_t max_call_ms = static_cast<uint64_t>(options_.max_call_s) * 1000;
  std::vector<std::string> ended;
  for (auto& [call_id, call] : calls_) {
    // The 200 OK is sent again until its ACK comes, over TCP as well.
    if (!call.ok_response.empty() && !call.acked && call.retransmit_at_ms != 0 && now >= call.retransmit_at_ms) {
      if (now - call.ok_sent_ms > kGiveUpMs) {
        Log("[" + PeerText(call.peer) + "] no ACK for the 200 OK of " + call_id + "; given up");
        ended.push_back(call_id);
        continue;
      }
      Send(call.peer, call.ok_response);
      Log("[" + PeerText(call.peer) + "] 200 OK sent again (no ACK yet)");
      call.retransmit_interval_ms = std::min(call.retransmit_interval_ms * 2, kT2Ms);
      call.retransmit_at_ms = now + call.retransmit_interval_ms;
    }
    if (call.acked && call.bye_at_ms != 0 && now >= call.bye_at_ms) {
      SendBye(call_id, call, "bye-after " + std::to_string(options_.bye_after_s) + " s");
      ended.push_back(call_id);
    } else if (call.acked && now - call.established_ms >= max_call_ms) {
      SendBye(call_id, call, "longest call of " + std::to_string(options_.max_call_s) + " s reached");
      ended.push_back(call_id);
    } else if (now - LastActivity(call) >= timeout_ms && !call.final_pending) {
      if (call.acked) {
        SendBye(call_id, call, "nothing heard for " + std::to_string(options_.call_timeout_s) + " s");
      } else {
        Log("[" + PeerText(call.peer) + "] call " + call_id + " freed: nothing heard for " +
            std::to_string(options_.call_timeout_s) + " s");
      }
      ended.push_back(call_id);
    }
  }
  for (const std::string& call_id : ended) EraseCall(call_id);
}

}  // namespace echo
