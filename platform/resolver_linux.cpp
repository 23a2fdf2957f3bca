#include "platform/resolver.h"

#include "platform/error_codes.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QUrl>

#include <cstring>

namespace {

// Names that no resolver can answer are not sent to one: a name holding
// characters a host name cannot have (a login's second "@", blanks, control
// characters), and names under the reserved ".invalid" domain, for which
// resolvers are to answer "no such name" at once.
bool CannotResolve(const QByteArray& name) {
  if (name.isEmpty()) return true;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                         u == '.' || u == '_';
    if (!allowed) return true;
  }
  QByteArray lower = name.toLower();
  if (lower.endsWith('.')) lower.chop(1);
  return lower == "invalid" || lower.endsWith(".invalid");
}

}  // namespace

uint32_t LookupErrorCodeOf(int gai_error) {
  switch (gai_error) {
    case EAI_AGAIN:
      return ErrorCode::kHostTryAgain;
    case EAI_FAIL:
    case EAI_MEMORY:
    case EAI_SYSTEM:
      return ErrorCode::kHostNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY:
      return ErrorCode::kHostNoData;
    default:
      return ErrorCode::kHostNotFound;
  }
}

Ipv4Lookup LookupIPv4(const QString& host) {
  Ipv4Lookup result;
  // International names go to the resolver in their ASCII (punycode) form.
  const QByteArray name = QUrl::toAce(host);
  if (CannotResolve(name)) {
    result.error = ErrorCode::kHostNotFound;
    return result;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(name.constData(), nullptr, &hints, &list);
  if (rc != 0) {
    result.error = LookupErrorCodeOf(rc);
    return result;
  }
  for (const addrinfo* it = list; it != nullptr; it = it->ai_next) {
    if (it->ai_family != AF_INET || it->ai_addr == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
    result.addresses_be.push_back(sin->sin_addr.s_addr);
  }
  freeaddrinfo(list);
  if (result.addresses_be.empty()) result.error = ErrorCode::kHostNoData;
  return result;
}

QString ReverseLookupIPv4(uint32_t address_be) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = address_be;
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return {};
  }
  return QString::fromLocal8Bit(host);
}

QString DottedIPv4(uint32_t address_be) {
  in_addr addr{};
  addr.s_addr = address_be;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) return {};
  return QString::fromLatin1(text);
}

bool ParseDottedIPv4(const QString& text, uint32_t* address_be) {
  const QByteArray latin = text.toLatin1();
  if (latin.size() != text.size() || latin.contains('\0')) return false;
  in_addr addr{};
  if (inet_pton(AF_INET, latin.constData(), &addr) != 1) return false;
  *address_be = addr.s_addr;
  return true;
}
