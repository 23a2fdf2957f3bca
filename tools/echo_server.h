#pragma once

#include "media/engine/rtcp_session.h"
#include "media/engine/rtp_statistics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/server_sockets.h"

// The echo-test server: a SIP user agent server on UDP and TCP that plays the
// service's echo-test account for demos, tests and providers. It answers an
// INVITE with 100 Trying and a digest challenge (MD5, qop auth), checks the
// answer against its password, accepts with 180 Ringing and a 200 OK whose
// SDP points at its own RTP port (and whose "Revizerar-Received" header fields
// tell the caller what arrived of its INVITE, from where), echoes the RTP of each established call back
// to that call's far end, answers BYE, OPTIONS and CANCEL, and writes one line
// per transaction to stderr. Options make it misbehave on purpose.
//
// RTCP (RFC 3550 section 6) on the RTP port + 1, or on the RTP port when the
// far end multiplexes (RFC 5761): for each far end whose RTP it hears, it
// counts what really arrived (loss, extended highest sequence, interarrival
// jitter) and sends receiver reports on that stream, with LSR/DLSR from the
// far end's sender reports, about every 5 s and at once after a sender report
// (at most one a second), and BYE when the call ends.
//
// It may face the open Internet: a datagram that is not a SIP request is
// dropped unanswered, RTP is echoed only within a call and at a G.711 call's
// rate, and every piece of state (calls, nonces, TCP connections and their
// buffers) has a bound and a time limit.
// Single-threaded: one poll loop serves every socket.
namespace echo {

struct Options {
  std::string address = "127.0.0.1";
  std::string public_address;  // address named in SDP and Contact; empty: `address` (required for 0.0.0.0)
  uint16_t port = 5060;      // 0: any free port, the same for UDP and TCP
  uint16_t rtp_port = 0;     // 0: any free port
  std::string password = "Vex7Onid";
  std::string realm;         // empty: the public address
  bool reason_unauthorized = false;  // "401 Unauthorized" instead of "401 Authentication required"
  bool never_answer = false;         // log requests, send nothing
  bool challenge_forever = false;    // answer every INVITE with 401, whatever its credentials
  int bye_after_s = -1;              // end each call with our own BYE this long after its ACK; -1: never
  bool no_contact = false;           // leave the Contact out of the 200 OK
  bool coalesce = false;             // send 100 Trying and 180 Ringing in one write
  int gap_ms = 100;                  // pause between the responses to one INVITE
  int answer_delay_ms = 0;           // every answer to an INVITE waits this long first (a slow server)
  int duration_s = 0;                // stop after this long; 0: only when stop_fd is readable
  WaitHandle stop_fd = -1;           // readable when the server must stop (the stop signals'); -1: none
  int max_calls = 1000;              // calls held at once, challenged ones included; beyond: 503
  int call_timeout_s = 60;           // a call with no SIP message and no RTP for this long is freed
  int max_call_s = 600;              // an established call is ended with our BYE after this long
  int nonce_life_s = 30;             // a nonce older than this is stale
  int max_connections = 256;         // TCP connections at once; more are closed at once
  int tcp_idle_s = 60;               // a connection that sends nothing for this long is closed (not during its call)
  int lose_received_percent = 0;     // this share of the callers' RTP, at random (within a packet), is taken as never arrived
};

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the sockets; false with `error` set when that fails.
  bool Start(std::string* error);
  uint16_t SipPort() const { return sip_port_; }
  uint16_t RtpPort() const { return rtp_port_; }  // RTCP is on the port above it
  // Serves until stop_fd is readable or the duration has passed.
  void Serve();

 private:
  struct Peer {
    bool udp = true;
    Ipv4Endpoint address;
    uint64_t connection = 0;  // TCP: id of the connection
  };
  struct Connection {
    StreamConnection stream;
    Ipv4Endpoint address;
    std::string input;
    std::string output;        // bytes the socket has not taken yet
    uint64_t last_input_ms = 0;
    bool closing = false;      // closed by the loop once the current pass is over
  };
  struct Nonce {
    std::string value;
    uint64_t issued_ms = 0;
    uint64_t last_count = 0;   // highest nonce count accepted with it; 0: none yet
  };
  struct Call {
    Peer peer;
    std::string to_tag;
    std::vector<Nonce> nonces;  // the latest few, oldest first
    std::string opaque;
    // The INVITE transaction in progress or last answered, for retransmissions and CANCEL.
    std::string invite;          // the request itself
    std::string invite_branch;
    std::string invite_cseq;
    bool final_pending = false;  // its final response is still waiting to go out
    std::string last_final;      // its final response once sent, for a retransmitted INVITE (UDP)
    std::string ok_response;     // the 200 OK, kept for retransmission until the ACK
    uint64_t retransmit_at_ms = 0;
    uint64_t retransmit_interval_ms = 0;
    uint64_t ok_sent_ms = 0;
    bool acked = false;
    uint64_t established_ms = 0;
    uint64_t bye_at_ms = 0;
    uint64_t last_activity_ms = 0;
    // Dialog of the far end, for our own BYE.
    std::string from, to, contact;
    std::vector<std::string> routes;  // the INVITE's Record-Route values, in order
    int bye_cseq = 0;
    // RTP far end: from the SDP offer, or the first packet from the signalling peer's address.
    Ipv4Endpoint media;
    bool has_media = false;
    bool media_latched = false;  // a packet came from `media`; no other address is taken any more
  };
  // RTCP with one far end: its stream as received and our reports on it.
  struct Reports {
    Reports(uint32_t ssrc, std::string cname);
    media::SourceStatistics received;
    media::RtcpSession session;
    Ipv4Endpoint to;  // its RTCP address: its RTP port + 1, or where its RTCP came from
    bool mux = false;  // its RTCP came on the RTP port: ours goes there too
    int64_t last_answer_ns = 0;  // the last sender report answered at once
  };
  // The calls whose far end is one address, and the allowance of RTP that
  // address may be sent back: a token bucket of packets and one of bytes.
  struct Route {
    int calls = 0;
    double packets = 0;
    double bytes = 0;
    uint64_t filled_ms = 0;
    uint64_t last_packet_ms = 0;  // the last packet echoed; 0: none yet
    bool heard = false;           // a packet has come from this far end
    std::shared_ptr<Reports> reports;  // once RTP was heard
    uint64_t offered = 0;         // packets that could have been taken as lost on purpose
    uint64_t lost_on_purpose = 0;
  };
  struct Pending {
    Peer peer;
    std::string bytes;
    std::string call_id;
    bool is_ok = false;     // the 200 OK: starts the retransmission clock
    bool is_final = false;  // the final response of the INVITE transaction
  };

  void AcceptConnections();
  void ReadConnection(uint64_t id);
  void FlushConnection(Connection& connection);
  void CloseConnection(Connection& connection, const std::string& why);
  void SweepConnections(uint64_t now);
  void ReadUdp();
  void EchoRtp();
  void ReadRtcp();
  // Whether the next packet of `route` is taken as lost on its way here.
  bool LoseOnPurpose(Route& route);
  // Counts one RTP packet of `route`'s far end, received from `from`.
  void RecordRtp(Route& route, const Ipv4Endpoint& from, const uint8_t* bytes, size_t size);
  // RTCP from `from`, on the RTP port when `mux`.
  void TakeRtcp(const Ipv4Endpoint& from, const uint8_t* bytes, size_t size, bool mux);
  void SendReport(Reports& reports, bool last);
  void SendDueReports();
  // One call fewer on the route; the last one says BYE and frees it.
  void ReleaseRoute(std::map<uint64_t, Route>::iterator route);
  void HandleMessage(const std::string& message, const Peer& peer);
  void HandleInvite(const std::string& message, const Peer& peer);
  void HandleCancel(const std::string& message, const Peer& peer);
  void RunTimers();
  void WalkCalls(uint64_t now);
  uint64_t LastActivity(const Call& call) const;
  void SendBye(const std::string& call_id, Call& call, const std::string& why);
  void EraseCall(const std::string& call_id);
  void Establish(Call& call, uint64_t now);
  void SetMedia(Call& call, const Ipv4Endpoint& address);
  bool IsOwnAddress(const Ipv4Endpoint& address) const;
  void Send(const Peer& peer, const std::string& bytes);
  std::string PeerText(const Peer& peer) const;
  std::string PublicAddress() const;
  void LogCounters(bool always);
  void Log(const std::string& line) const;

  Options options_;
  DatagramPort udp_;
  StreamListener tcp_;
  DatagramPort rtp_;
  DatagramPort rtcp_;
  uint16_t sip_port_ = 0;
  uint16_t rtp_port_ = 0;
  std::set<uint32_t> own_ips_;  // this host's IPv4 addresses, host order
  uint64_t next_connection_ = 1;
  std::map<uint64_t, Connection> connections_;
  uint64_t accept_paused_until_ms_ = 0;
  std::map<std::string, Call> calls_;
  std::map<uint64_t, Route> routes_;              // by far-end address and port
  std::multimap<uint32_t, std::string> latchable_;  // established calls not yet latched, by signalling address
  std::multimap<uint64_t, Pending> pending_;      // by time due
  uint64_t next_walk_ms_ = 0;
  uint64_t next_counters_ms_ = 0;
  uint64_t last_response_log_ms_ = 0;
  // Counters, printed every 10 s when they changed and at the stop.
  uint64_t rtp_echoed_ = 0;
  uint64_t rtp_not_call_ = 0;    // not from the far end of an established call
  uint64_t rtp_malformed_ = 0;   // shorter than an RTP header, not version 2, or too long
  uint64_t rtp_over_rate_ = 0;   // beyond what a G.711 call sends
  uint64_t rtcp_sent_ = 0;
  uint64_t rtcp_taken_ = 0;
  uint64_t rtcp_not_call_ = 0;   // not from a far end whose RTP we hear
  uint64_t rtcp_refused_ = 0;    // malformed or beyond the rate, as RtcpSession judges it
  uint64_t sip_dropped_ = 0;     // not a SIP request with the mandatory headers (responses included)
  uint64_t calls_refused_ = 0;   // 503: --max-calls reached
  uint64_t tcp_refused_ = 0;     // --max-connections reached or out of descriptors
  std::string last_counters_;
};

}  // namespace echo
