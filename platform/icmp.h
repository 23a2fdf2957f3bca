#pragma once

#include <cstdint>
#include <memory>
#include <span>

// ICMP echo over IPv4: one request, one answer, the way the probes need it.
//
// Status codes are IP status values of error_codes.h (kIpSuccess for an echo
// reply, kIpTtlExpiredTransit for a router's time-exceeded answer,
// kIpReqTimedOut when nothing came ...), or an errno value when sending failed
// for a reason that has no IP status.

// The outcome of one echo call.
struct IcmpEchoReply {
  // True when an answer to this very request arrived: the echo reply, or an
  // ICMP error (time exceeded, destination unreachable ...) quoting it.
  bool answered = false;
  // IP status of the answer; when nothing was answered, why: kIpReqTimedOut,
  // or the failure of the send.
  uint32_t status = 0;
  // Who answered (network byte order): the destination, or a router on the way.
  uint32_t address_be = 0;
  // Round trip from just before the send to the answer's arrival, monotonic.
  uint32_t round_trip_us = 0;
  // TTL in the IP header of the answer; 0 when the system does not tell.
  uint8_t ttl = 0;
  // Bytes of echoed data in an echo reply; 0 for an ICMP error.
  uint32_t data_size = 0;

  // Whole milliseconds, truncated (an answer within the first millisecond is 0).
  uint32_t RoundTripMs() const { return round_trip_us / 1000; }
};

enum class IcmpSocketKind {
  kDatagram,  // unprivileged ICMP socket: allowed by the system's ping group range
  kRaw,       // raw ICMP socket: needs the raw-network privilege
};

// One open ICMP socket. Calls block the calling thread; one thread at a time.
class IcmpEchoSocket {
 public:
  // Opens a datagram socket where the system allows unprivileged ping, else a
  // raw one. Null with the errno of the last attempt in *error when neither
  // could be opened.
  static std::unique_ptr<IcmpEchoSocket> Open(uint32_t* error);
  // Opens exactly this kind (tests and benchmarks compare the two).
  static std::unique_ptr<IcmpEchoSocket> Open(IcmpSocketKind kind, uint32_t* error);

  ~IcmpEchoSocket();
  IcmpEchoSocket(const IcmpEchoSocket&) = delete;
  IcmpEchoSocket& operator=(const IcmpEchoSocket&) = delete;

  IcmpSocketKind Kind() const;

  // Sends one echo request carrying `data` to `destination_be` with IP TTL
  // `ttl` (0: the system's default) and waits at most `timeout_ms` for the
  // answer to it. Answers to other requests (earlier ones of this socket
  // included), from other addresses, truncated or damaged packets are skipped
  // and the wait goes on. The echoed data of an echo reply is copied to
  // `reply_data` (as much as fits); a reply whose data differs from `data` is
  // not taken as the answer.
  IcmpEchoReply Echo(uint32_t destination_be, std::span<const uint8_t> data, int ttl, uint32_t timeout_ms,
                     std::span<uint8_t> reply_data);

  struct State;

 private:
  explicit IcmpEchoSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// True once, in this process, no ICMP socket could be opened because the
// system denied it (neither the ping group range nor the raw-network
// privilege allowed one). Any thread.
bool IcmpPermissionDenied();
