#include "sip/sip_dialog.h"

#include "engine/helpers.h"
#include "engine/text_format.h"
#include "sip/sip_digest.h"
#include "sip/sip_message.h"

namespace Diagnostic {

SipDialog::SipDialog(QString caller, QString callee, QString password, bool udp, int cseq)
    : caller_(std::move(caller)),
      callee_(std::move(callee)),
      target_(callee_),
      password_(std::move(password)),
      udp_(udp),
      cseq_(cseq) {}

void SipDialog::SetLocalEnd(const QString& address, uint16_t port) {
  local_address_ = address;
  local_port_ = port;
}

void SipDialog::NewBranch() { branch_ = QStringLiteral("z9hG4bK") + RandomToken(35); }

void SipDialog::BeginInvite() {
  ++cseq_;
  NewBranch();
  if (call_id_.isEmpty()) call_id_ = RandomToken(32);
  if (local_tag_.isEmpty()) local_tag_ = RandomToken(32);
}

QString SipDialog::ViaLine(bool bye) const {
  const QString head = QStringLiteral("Via: SIP/2.0/") + (udp_ ? QStringLiteral("UDP ") : QStringLiteral("TCP ")) + local_address_ +
                       Format(u":%d;", static_cast<int>(local_port_));
  return head + (bye ? Format(u"branch=%s;rport", branch_) : Format(u"rport;branch=%s", branch_)) + QStringLiteral("\r\n");
}

QString SipDialog::FromLine() const {
  return QStringLiteral("From: \"echotest\" <sip:") + caller_ + QStringLiteral(">;tag=") + local_tag_ + QStringLiteral("\r\n");
}

QString SipDialog::BuildSdpOffer(bool media, const QString& media_port) const {
  QString sdp;
  sdp += QStringLiteral("v=0\r\n");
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
  const qsizetype missing = total_bytes - compose(QString()).toUtf8().size();
  if (missing > 0) body = QString(missing, u'x');
  // The length header may have grown by a digit or two; trim the body to match.
  while (!body.isEmpty() && compose(body).toUtf8().size() > total_bytes) body.chop(1);
  return compose(body);
}

QString SipDialog::ComposeInvite(bool media, const QString& media_port) const {
  const QString sdp = BuildSdpOffer(media, media_port);
  QString invite;
  invite += QStringLiteral("INVITE sip:") + callee_ + QStringLiteral(" SIP/2.0\r\n");
  invite += ViaLine(false);
  invite += QStringLiteral("Max-Forwards: 70\r\n");
  invite += FromLine();
  invite += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">\r\n");
  invite += QStringLiteral("Contact: \"echotest\" <sip:") + caller_ + Format(u":%d>\r\n", static_cast<int>(local_port_));
  invite += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  invite += Format(u"CSeq: %d INVITE\r\n", cseq_);
  invite += QStringLiteral("Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n");
  invite += QStringLiteral("Supported: replaces\r\n");
  invite += QStringLiteral("User-Agent: Probenix\r\n");
  invite += QStringLiteral("Content-Type: application/sdp\r\n");
  if (!nonce_.isEmpty()) {
    DigestInput digest;
    digest.username = caller_;
    digest.realm = realm_;
    digest.password = password_;
    digest.method = QStringLiteral("INVITE");
    digest.uri = QStringLiteral("sip:") + caller_;
    digest.nonce = nonce_;
    if (QopOffersAuth(qop_)) {
      digest.qop = QStringLiteral("auth");
      digest.nonce_count = QString::fromUtf16(kDigestNonceCount);
      digest.cnonce = cnonce_;
    }
    invite += AuthorizationHeader(digest, DigestResponse(digest), opaque_);
  }
  invite += Format(u"Content-Length: %d\r\n", static_cast<int>(sdp.size()));
  invite += QStringLiteral("\r\n");
  if (sdp.size() > 3) invite += sdp;
  return invite;
}

QString SipDialog::BuildAck(bool for_challenge) {
  if (!for_challenge) NewBranch();
  QString ack;
  ack += QStringLiteral("ACK sip:") + target_ + QStringLiteral(" SIP/2.0\r\n");
  ack += ViaLine(false);
  ack += QStringLiteral("Max-Forwards: 70\r\n");
  ack += FromLine();
  ack += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">;tag=") + remote_tag_ + QStringLiteral("\r\n");
  ack += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  ack += Format(u"CSeq: %d ACK\r\n", cseq_);
  ack += QStringLiteral("Content-Length: 0\r\n\r\n");
  return ack;
}

QString SipDialog::BuildBye() {
  ++cseq_;
  NewBranch();
  QString bye;
  bye += QStringLiteral("BYE sip:") + target_ + QStringLiteral(" SIP/2.0\r\n");
  bye += ViaLine(true);
  bye += QStringLiteral("Max-Forwards: 70\r\n");
  bye += QStringLiteral("User-Agent: Probenix\r\n");
  bye += QStringLiteral("To: <sip:") + callee_ + QStringLiteral(">;tag=") + remote_tag_ + QStringLiteral("\r\n");
  bye += FromLine();
  bye += QStringLiteral("Call-ID: ") + call_id_ + QStringLiteral("\r\n");
  bye += Format(u"CSeq: %d BYE\r\n", cseq_);
  bye += QStringLiteral("Content-Length: 0\r\n\r\n");
  return bye;
}

void SipDialog::TakeChallenge(const QString& message, const QDateTime& local_now) {
  const SipResponseValues values = ExtractResponseValues(message);
  if (values.remote_tag) remote_tag_ = *values.remote_tag;
  if (values.realm) realm_ = *values.realm;
  if (values.nonce) nonce_ = *values.nonce;
  if (values.opaque) opaque_ = *values.opaque;
  qop_ = values.qop.value_or(QString());
  if (QopOffersAuth(qop_)) cnonce_ = MakeClientNonce(local_now);
}

void SipDialog::TakeAcceptance(const QString& message) {
  const SipResponseValues values = ExtractResponseValues(message);
  if (values.remote_tag) remote_tag_ = *values.remote_tag;
  if (values.contact) target_ = *values.contact;
  if (values.media_address) far_address_ = *values.media_address;
  if (values.media_port) far_port_ = *values.media_port;
}

}  // namespace Diagnostic
