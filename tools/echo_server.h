#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

// The echo-test server: a SIP user agent server on UDP and TCP that plays the
// service's echo-test account for demos and tests. It answers an INVITE with
// 100 Trying and a digest challenge (MD5, qop auth), checks the answer against
// its password, accepts with 180 Ringing and a 200 OK whose SDP points at its
// own RTP port, echoes every RTP packet to its sender, answers BYE, and writes
// one line per transaction to stderr. Options make it misbehave on purpose.
// Single-threaded: one poll loop serves every socket.
namespace echo {

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = 5060;      // 0: any free port, the same for UDP and TCP
  uint16_t rtp_port = 0;     // 0: any free port
  std::string password = "Vex7Onid";
  std::string realm;         // empty: the address
  bool reason_unauthorized = false;  // "401 Unauthorized" instead of "401 Authentication required"
  bool never_answer = false;         // log requests, send nothing
  bool challenge_forever = false;    // answer every INVITE with 401, whatever its credentials
  int bye_after_s = -1;              // end each call with our own BYE this long after its ACK; -1: never
  bool no_contact = false;           // leave the Contact out of the 200 OK
  bool coalesce = false;             // send 100 Trying and 180 Ringing in one write
  int gap_ms = 100;                  // pause between the responses to one INVITE
  int duration_s = 0;                // stop after this long; 0: only when stop_fd is readable
  int stop_fd = -1;                  // readable when the server must stop (a signalfd); -1: none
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
  uint16_t RtpPort() const { return rtp_port_; }
  // Serves until stop_fd is readable or the duration has passed.
  void Serve();

 private:
  struct Peer {
    bool udp = true;
    sockaddr_in address{};
    uint64_t connection = 0;  // TCP: id of the connection
  };
  struct Connection {
    int fd = -1;
    sockaddr_in address{};
    std::string input;
  };
  struct Call {
    Peer peer;
    std::string to_tag;
    std::vector<std::string> nonces;
    std::string opaque;
    std::string ok_response;  // the 200 OK, kept for retransmission until the ACK
    uint64_t retransmit_at_ms = 0;
    uint64_t retransmit_interval_ms = 0;
    uint64_t ok_sent_ms = 0;
    bool acked = false;
    uint64_t bye_at_ms = 0;
    bool ended = false;
    // Dialog of the far end, for our own BYE.
    std::string from, to, contact;
    int bye_cseq = 0;
  };
  struct Pending {
    uint64_t due_ms = 0;
    Peer peer;
    std::string bytes;
    std::string call_id;
    bool is_ok = false;  // the 200 OK: starts the retransmission clock
  };

  void AcceptConnection();
  void ReadConnection(uint64_t id);
  void ReadUdp();
  void EchoRtp();
  void HandleMessage(const std::string& message, const Peer& peer);
  void HandleInvite(const std::string& message, const Peer& peer);
  void RunTimers();
  void Send(const Peer& peer, const std::string& bytes);
  std::string PeerText(const Peer& peer) const;
  void Log(const std::string& line) const;

  Options options_;
  int udp_fd_ = -1;
  int tcp_fd_ = -1;
  int rtp_fd_ = -1;
  uint16_t sip_port_ = 0;
  uint16_t rtp_port_ = 0;
  uint64_t next_connection_ = 1;
  std::map<uint64_t, Connection> connections_;
  std::map<std::string, Call> calls_;
  std::vector<Pending> pending_;
  uint64_t rtp_echoed_ = 0;
};

}  // namespace echo
