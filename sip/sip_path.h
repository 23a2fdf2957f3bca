#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// What the way to the SIP server did to the echo-test call's INVITE: whether
// this end sits behind NAT, and whether something on the way (a router's SIP
// ALG) rewrote the addresses in the message. Pure functions of their input,
// callable on any thread.
namespace Diagnostic {

// The header field in which our echo-test server tells what arrived of an
// INVITE, one "KEY VALUE" a field: source, request, via, contact, sdp-o,
// sdp-c, sdp-m. Other servers do not send it.
inline constexpr char16_t kMirrorHeader[] = u"Revizerar-Received";

struct SipPathFindings {
  // The address and port the server saw this end as, "address:port" (the
  // port may be missing); empty when the answer does not tell.
  QString seen_as;
  // The server saw another address or port than the local end.
  bool behind_nat = false;
  // The answer carried a usable account of what arrived.
  bool mirrored = false;
  // One entry a field that arrived changed: "Contact 10.0.0.2:5060 → 192.0.2.1:5060".
  QStringList rewritten;
  // Why an account that came was not used; empty otherwise.
  QString ignored;
};

// Compares the 2xx `response` to `sent_invite` (the INVITE exactly as the
// call sent it from `local_address`:`local_port`). Where this end was seen
// comes from the server's account of the packet's source, else from the
// received and rport parameters of the response's top Via. A field counts as
// rewritten only when the account is this INVITE's (its Via carries the
// INVITE's branch) and every address that changed became the one the server
// saw the packet come from, which is what a rewriting router writes; an
// account that fails this, or is too long, is set aside, and nothing is
// claimed from it. Fields the account lacks or that do not parse are left out.
SipPathFindings CompareWithMirror(const QString& sent_invite, const QString& response, const QString& local_address,
                                  uint16_t local_port);

}  // namespace Diagnostic
