/*
 * Builds the exact text of each SIP request of the echo-test call and keeps the dialog state those
 * requests share. A call sets its local end, then calls BeginInvite and ComposeInvite. A 401 or
 * 407 goes to TakeChallenge, whose stored credentials the next ComposeInvite answers. A 2xx goes
 * to TakeAcceptance, which sets the remote tag, remote target and route set that BuildAck,
 * BuildBye and NextHop read. BeginInvite and BuildBye advance cseq_, while both ACKs and the
 * CANCEL repeat invite_cseq_. BeginInvite, BuildAck and BuildBye replace branch_, which the
 * failure ACK and the CANCEL reuse, so those two must be built before a later request changes it.
 */
#include "sip/sip_dialog.h"

#include "engine/helpers.h"
#include "engine/text_format.h"

#include <algorithm>
#include <map>

namespace Diagnostic {

SipDialog::SipDialog(QString caller, QString callee, QString password, bool udp, int cseq)
    : caller_(std::move(caller)),
      callee_(std::move(callee)),
      password_(std::move(password)),
      udp_(udp),
      cseq_(cseq) {}

void SipDialog::SetLocalEnd(const QString& address, uint16_t port) {
  local_address_ = address;
  local_port_ = port;
}

// Each new client transaction gets the RFC 3261 branch prefix followed by 35 random characters.
void SipDialog::NewBranch() { branch_ = QStringLiteral("z9hG4bK") + RandomToken(35); }

void SipDialog::BeginInvite() {
  // The INVITE's number is kept in invite_cseq_ because BuildBye advances cseq_ later; e.g. a
  // start of 5 gives the INVITE 6, and a retry after a 401 gives 7.
  ++cseq_;
  invite_cseq_ = cseq_;
  NewBranch();
  // Made only on the first INVITE, so an INVITE resent with credentials after a challenge keeps
  // the same Call-ID and tag.
  if (call_id_.isEmpty()) call_id_ = RandomToken(32);
  if (local_tag_.isEmpty()) local_tag_ = RandomToken(32);
}

QString SipDialog::ViaLine(bool bye) const {
  // Both forms carry rport, asking the server to answer to the source port; only the BYE puts the
  // branch first, e.g. "Via: SIP/2.0/UDP <local address>:5062;rport;branch=z9hG4bK...".
  const QString head = QStringLiteral("Via: SIP/2.0/") + (udp_ ? QStringLiteral("UDP ") : QStringLiteral("TCP ")) + local_address_ +
                       Format(u":%d;", static_cast<int>(local_port_));
  return head + (bye ? Format(u"branch=%s;rport", branch_) : Format(u"rport;branch=%s", branch_)) + QStringLiteral("\r\n");
}

QString SipDialog::ContactLine() const {
  // Our own address and port, where the far end sends its requests of the dialog.
  const qsizetype at = caller_.indexOf(u'@');
  // The caller's user part before '@', or the whole caller when it has none; the host is the local
  // address, not the caller's server.
  const QString user = at < 0 ? caller_ : caller_.left(at);
  return QStringLiteral("Contact: \"echotest\" <sip:") + user + u'@' + local_address_ +
         Format(u":%d", static_cast<int>(local_port_)) + (udp_ ? QString() : QStringLiteral(";transport=tcp")) +
         QStringLiteral(">\r\n");
}

QString SipDialog::FromLine() const {
  return QStringLiteral("From: \"echotest\" <sip:") + caller_ + QStringLiteral(">;tag=") + local_tag_ + QStringLiteral("\r\n");
}

QString SipDialog::BuildSdpOffer(bool media, const QString& media_port) const {
  QString sdp;
  sdp += QStringLiteral("v=0\r\n");
  // Origin and connection both name the local address as IPv4; the offer lists payload types 0
  // (PCMU), 8 (PCMA) and 101 (telephone-event).
  sdp += Format(u"o=- 12973677497139430 1 IN IP4 %s\r\n", local_address_);
  sdp += QStringLiteral("s=Probenix\r\n");
  sdp += Format(u"c=IN IP4 %s\r\n", local_address_);
  sdp += QStringLiteral("t=0 0\r\n");
  sdp += Format(u"m=audio %s RTP/AVP 0 8 101\r\n", media ? media_port : QString::fromUtf16(kFixedSdpPort));
  sdp += QStringLiteral("a=rtpmap:0 PCMU/8000\r\n");
  sdp += QStringLiteral("a=rtpmap:8 PCMA/8000\r\n");
  sdp += QStringLiteral("a=rtpmap:101 telephone-event/8000\r\n");
  sdp += QStringLiteral("a=fmtp:101 0-16,32-49,64-89\r\n");
  sdp += QStringLiteral("a=sendrecv\r\n");
  return sdp;
}

QString SipDialog::BuildLargeOptions(int total_bytes) const {
  const QString branch = QStringLiteral("z9hG4bK") + RandomToken(35);
  QString head;
  head += QStringLiteral("OPTIONS sip:") + callee_ + QStringLiteral(" SIP/2.0\r\n");
  head += QStringLiteral("Via: SIP/2.0/") + (udp_ ? QStringLiteral("UDP ") : QStringLiteral("TCP ")) + local_address_ +
          Format(u":%d;rport;branch=%s\r\n", static_cast<int>(local_port_), branch);
  head += QStringLiteral("Max-Forwards: 70\r\n");
  head += QStringLiteral("From: \"echotest\" <sip:") + caller_ + QStringLiteral(">;tag=") + RandomToken(32) +
          QStringLiteral("\r\n");
  head += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">\r\n");
  head += QStringLiteral("Call-ID: ") + RandomToken(32) + QStringLiteral("\r\n");
  head += QStringLiteral("CSeq: 1 OPTIONS\r\n");
  head += QStringLiteral("Accept: application/sdp\r\n");
  head += QStringLiteral("User-Agent: Probenix\r\n");
  head += QStringLiteral("Content-Type: text/plain\r\n");
  // The body only makes the datagram larger than one 1500-byte packet.
  const auto compose = [&head](const QString& body) {
    return head + Format(u"Content-Length: %d\r\n\r\n", static_cast<int>(body.toUtf8().size())) + body;
  };
  QString body;
  // E.g. total_bytes 2000 and an empty-body message of 600 bytes give 1400 'x'; Content-Length
  // grows from "0" to "1400", the message to 2003 bytes, and the loop below chops 3 to reach 2000.
  // If the empty-body message already exceeds total_bytes, the body stays empty.
  const qsizetype missing = total_bytes - compose(QString()).toUtf8().size();
  if (missing > 0) body = QString(missing, u'x');
  // The length header may have grown by a digit or two; trim the body to match.
  while (!body.isEmpty() && compose(body).toUtf8().size() > total_bytes) body.chop(1);
  return compose(body);
}

// Needs BeginInvite first for Call-ID, local tag, branch and CSeq, and SetLocalEnd for Via,
// Contact and the SDP.
QString SipDialog::ComposeInvite(bool media, const QString& media_port) {
  const QString sdp = BuildSdpOffer(media, media_port);
  QString invite;
  invite += QStringLiteral("INVITE ") + RequestUri() + QStringLiteral(" SIP/2.0\r\n");
  invite += ViaLine(false);
  invite += QStringLiteral("Max-Forwards: 70\r\n");
  invite += FromLine();
  invite += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">\r\n");
  invite += ContactLine();
  invite += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  invite += Format(u"CSeq: %d INVITE\r\n", cseq_);
  invite += QStringLiteral("Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n");
  invite += QStringLiteral("Supported: replaces\r\n");
  invite += QStringLiteral("User-Agent: Probenix\r\n");
  invite += QStringLiteral("Content-Type: application/sdp\r\n");
  // One header per stored realm and kind; the count advances on each use and TakeChallenge resets
  // it on a new nonce, so a second INVITE with the same nonce sends nc=00000002.
  for (Credential& credential : credentials_) {
    const DigestChallenge& challenge = credential.challenge;
    DigestInput digest;
    digest.username = caller_;
    digest.realm = challenge.realm;
    digest.password = password_;
    digest.method = QStringLiteral("INVITE");
    digest.uri = RequestUri();
    digest.nonce = challenge.nonce;
    digest.algorithm = challenge.algorithm;
    // A fresh client nonce for every request, so that no answer repeats an earlier one.
    digest.cnonce = RandomToken(24);
    // Without auth among the offered qop values, qop and nonce_count stay empty; DigestResponse
    // then uses the short form and CredentialsHeader leaves out nc and cnonce.
    if (QopOffersAuth(challenge.qop)) {
      digest.qop = QStringLiteral("auth");
      digest.nonce_count = Format(u"%08x", ++credential.count);
    }
    invite += CredentialsHeader(challenge.proxy, digest, DigestResponse(digest), challenge.opaque);
  }
  invite += Format(u"Content-Length: %d\r\n", static_cast<int>(sdp.size()));
  invite += QStringLiteral("\r\n");
  if (sdp.size() > 3) invite += sdp;
  return invite;
}

QString SipDialog::BuildFailureAck(const QString& response) const {
  // The ACK of a non-2xx answer belongs to the INVITE's transaction: same
  // branch, same Request-URI, the To of the response (RFC 3261 17.1.1.3).
  QString tag;
  // The last To value with a tag wins; "t" is the header's compact form. E.g.
  // "<sip:b@h>;tag=abc;x=1" gives "abc"; with no tag the ACK's To has none.
  for (const QString& to : SipHeaderValues(response, u"To", u"t")) {
    const qsizetype at = to.indexOf(u";tag=", 0, Qt::CaseInsensitive);
    if (at >= 0) tag = to.mid(at + 5).section(u';', 0, 0).trimmed();
  }
  QString ack;
  ack += QStringLiteral("ACK ") + RequestUri() + QStringLiteral(" SIP/2.0\r\n");
  ack += ViaLine(false);
  ack += QStringLiteral("Max-Forwards: 70\r\n");
  ack += FromLine();
  ack += QStringLiteral("To: <sip:") + callee_ + u'>' + (tag.isEmpty() ? QString() : QStringLiteral(";tag=") + tag) +
         QStringLiteral("\r\n");
  ack += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  ack += Format(u"CSeq: %d ACK\r\n", invite_cseq_);
  ack += QStringLiteral("Content-Length: 0\r\n\r\n");
  return ack;
}

QString SipDialog::BuildCancel() const {
  // The INVITE's branch, Request-URI, From, To and CSeq number: the server
  // matches the CANCEL to the INVITE by them.
  QString cancel;
  cancel += QStringLiteral("CANCEL ") + RequestUri() + QStringLiteral(" SIP/2.0\r\n");
  cancel += ViaLine(false);
  cancel += QStringLiteral("Max-Forwards: 70\r\n");
  cancel += FromLine();
  cancel += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">\r\n");
  cancel += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  cancel += Format(u"CSeq: %d CANCEL\r\n", invite_cseq_);
  cancel += QStringLiteral("Content-Length: 0\r\n\r\n");
  return cancel;
}

SipDialog::InDialogLines SipDialog::InDialogHead(const QString& method) const {
  // RFC 3261 12.2.1.1: with a loose first route the Request-URI is the remote
  // target and the route set goes in Route; a strict first route becomes the
  // Request-URI and the remote target the last Route.
  std::vector<QString> routes = route_set_;
  QString request_uri = remote_target_;
  // E.g. routes [A, B] and remote target T: a loose A sends the request to T with Route A, B; a
  // strict A sends it to A with Route B, T. A first route that cannot be parsed counts as loose.
  if (!routes.empty()) {
    // The stored route is a bare URI; angle brackets make it a name-addr, so its parameters are
    // read as the URI's.
    const std::optional<SipUri> first = ParseSipAddress(QString(u'<' + routes.front() + u'>'));
    if (first && !first->loose_route) {
      request_uri = routes.front();
      routes.erase(routes.begin());
      routes.push_back(remote_target_);
    }
  }
  InDialogLines lines;
  lines.request_line = method + u' ' + request_uri + QStringLiteral(" SIP/2.0\r\n");
  for (const QString& route : routes) lines.routes += QStringLiteral("Route: <") + route + QStringLiteral(">\r\n");
  return lines;
}

QString SipDialog::BuildAck() {
  if (!ack_.isEmpty()) return ack_;
  NewBranch();
  // Needs TakeAcceptance first for remote tag, target and route set; cseq_ is not advanced here,
  // so the BYE still gets the number after the INVITE's.
  const InDialogLines head = InDialogHead(QStringLiteral("ACK"));
  QString ack;
  ack += head.request_line;
  ack += ViaLine(false);
  ack += QStringLiteral("Max-Forwards: 70\r\n");
  ack += head.routes;
  ack += FromLine();
  ack += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">;tag=") + remote_tag_ + QStringLiteral("\r\n");
  ack += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  ack += Format(u"CSeq: %d ACK\r\n", invite_cseq_);
  ack += QStringLiteral("Content-Length: 0\r\n\r\n");
  ack_ = ack;
  return ack;
}

QString SipDialog::BuildBye() {
  // E.g. an INVITE with CSeq 7 is followed by a BYE with CSeq 8, whether or not the ACK went out
  // in between.
  ++cseq_;
  NewBranch();
  const InDialogLines head = InDialogHead(QStringLiteral("BYE"));
  QString bye;
  bye += head.request_line;
  bye += ViaLine(true);
  bye += QStringLiteral("Max-Forwards: 70\r\n");
  bye += head.routes;
  bye += QStringLiteral("User-Agent: Probenix\r\n");
  bye += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">;tag=") + remote_tag_ + QStringLiteral("\r\n");
  bye += FromLine();
  bye += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  bye += Format(u"CSeq: %d BYE\r\n", cseq_);
  bye += QStringLiteral("Content-Length: 0\r\n\r\n");
  return bye;
}

SipDialog::ChallengeOutcome SipDialog::TakeChallenge(const QString& message, bool proxy, QString* detail) {
  // For each realm the first challenge the call can answer; RFC 8760 lists
  // the preferred algorithm first.
  std::vector<DigestChallenge> chosen;
  std::map<QString, QString> unknown;  // realm -> algorithms named
  for (const DigestChallenge& challenge : ParseDigestChallenges(message)) {
    if (challenge.proxy != proxy) continue;
    const auto same_realm = [&challenge](const DigestChallenge& other) { return other.realm == challenge.realm; };
    // A later challenge of a realm already chosen is skipped, so the first usable one per realm
    // wins.
    if (std::any_of(chosen.begin(), chosen.end(), same_realm)) continue;
    if (!DigestAlgorithmKnown(challenge.algorithm)) {
      QString& names = unknown[challenge.realm];
      if (!names.isEmpty()) names += QStringLiteral(", ");
      names += challenge.algorithm.left(40);
      continue;
    }
    chosen.push_back(challenge);
  }
  for (const DigestChallenge& challenge : chosen) unknown.erase(challenge.realm);
  const char16_t* field = proxy ? u"Proxy-Authenticate" : u"WWW-Authenticate";
  // One realm with only unusable algorithms fails the whole take, even when another realm was
  // usable; the detail names the first such realm in key order.
  if (!unknown.empty()) {
    *detail = Format(u"%s names only algorithms the call cannot compute: %s", field, unknown.begin()->second);
    return ChallengeOutcome::kUnknownAlgorithm;
  }
  if (chosen.empty()) {
    *detail = Format(u"no Digest challenge in %s", field);
    return ChallengeOutcome::kMissing;
  }
  // kStale only when every chosen challenge is stale; one fresh challenge makes it kAnswer.
  bool all_stale = true;
  for (const DigestChallenge& challenge : chosen) {
    all_stale = all_stale && challenge.stale;
    const auto same = std::find_if(credentials_.begin(), credentials_.end(), [&challenge](const Credential& credential) {
      return credential.challenge.proxy == challenge.proxy && credential.challenge.realm == challenge.realm;
    });
    if (same != credentials_.end()) {
      // A new nonce restarts the count, so the next answer sends nc=00000001.
      if (same->challenge.nonce != challenge.nonce) same->count = 0;
      same->challenge = challenge;
    } else if (credentials_.size() < kMaxCredentials) {
      credentials_.push_back({challenge, 0});
    }
  }
  return all_stale ? ChallengeOutcome::kStale : ChallengeOutcome::kAnswer;
}

std::optional<QString> SipDialog::TakeAcceptance(const QString& message) {
  // Texts from the peer are cut short in what the log shows.
  const auto shown = [](const QString& text) { return text.left(120); };
  const QStringList contacts = SipHeaderValues(message, u"Contact", u"m");
  if (contacts.isEmpty()) return QStringLiteral("the 2xx has no Contact");
  const QString contact = SplitHeaderList(contacts.front()).value(0);
  const std::optional<SipUri> target = ParseSipAddress(contact);
  if (!target) return Format(u"the Contact of the 2xx cannot be read: %s", shown(contact));
  std::vector<QString> routes;
  for (const QString& value : SipHeaderValues(message, u"Record-Route")) {
    for (const QString& entry : SplitHeaderList(value)) {
      if (static_cast<int>(routes.size()) >= kMaxRouteSet) {
        return Format(u"the 2xx names more than %d Record-Route entries", kMaxRouteSet);
      }
      // Only a name-addr is a route (RFC 3261 20.30); its parameters are the header's.
      const std::optional<SipUri> route = entry.contains(u'<') ? ParseSipAddress(entry) : std::nullopt;
      if (!route) return Format(u"a Record-Route of the 2xx cannot be read: %s", shown(entry));
      routes.push_back(route->uri);
    }
  }
  // The caller takes Record-Route in reverse (RFC 3261 12.1.2): "Record-Route: <A>, <B>" gives [B,
  // A], putting the hop nearest the caller first.
  std::reverse(routes.begin(), routes.end());

  // Nothing of the dialog is written before this point, so each refusal above leaves it as it was.
  const SipResponseValues values = ExtractResponseValues(message);
  if (values.remote_tag) remote_tag_ = *values.remote_tag;
  if (values.media_address) far_address_ = *values.media_address;
  // Values the 2xx lacks keep what the dialog held; port and RTCP change together, the audio
  // formats only when the answer names a payload type.
  if (values.media_port) {
    far_port_ = *values.media_port;
    far_rtcp_ = values.media_rtcp;
  }
  if (!values.media.payload_types.empty()) far_media_ = values.media;
  remote_target_ = target->uri;
  route_set_ = std::move(routes);
  established_ = true;
  return std::nullopt;
}

SipHop SipDialog::NextHop() const {
  const QString next = route_set_.empty() ? remote_target_ : route_set_.front();
  const std::optional<SipUri> uri = ParseSipAddress(QString(u'<' + next + u'>'));
  if (!uri) return {};
  // Port 0 means the URI named none, so 5060 is used; an unreadable URI gives an empty host and
  // port 0.
  return {uri->host, uri->port == 0 ? static_cast<uint16_t>(5060) : uri->port};
}

}  // namespace Diagnostic
