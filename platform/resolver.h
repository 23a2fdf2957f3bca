#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// IPv4 address lookups through the system resolver. Both calls block the
// calling thread for as long as the resolver takes; call them on a worker
// thread unless the caller accepts that wait (the window's login lookup does).

struct Ipv4Lookup {
  // Addresses in the resolver's order, network byte order; empty on failure.
  std::vector<uint32_t> addresses_be;
  // An error code of error_codes.h (ErrorCode::kHostNotFound ...); 0 on success.
  uint32_t error = 0;
};

// Ordinary address (A record) lookup of a host name or dotted address.
// International names are looked up in their ASCII form. A name that cannot be
// a host name (empty, with "@", blanks or control characters) or that lies
// under ".invalid" is not sent to the resolver and gives kHostNotFound.
Ipv4Lookup LookupIPv4(const QString& host);

// Name of an IPv4 address (network byte order) by reverse lookup; empty when
// the resolver has no name for it.
QString ReverseLookupIPv4(uint32_t address_be);

// The error code of error_codes.h for a getaddrinfo() failure (EAI_...).
uint32_t LookupErrorCodeOf(int gai_error);

// Dotted decimal text of an IPv4 address in network byte order.
QString DottedIPv4(uint32_t address_be);

// Parses a dotted decimal IPv4 address; false when the text is not one.
bool ParseDottedIPv4(const QString& text, uint32_t* address_be);
