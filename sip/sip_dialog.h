#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// The dialog of the echo-test call: its identities, identifiers and digest
// values, and the exact text of every request it sends. Owned by the call
// object and used on its thread only.
namespace Diagnostic {

// The SDP port offered by a call without media: nothing listens on it, the
// call then tests signalling only.
inline constexpr char16_t kFixedSdpPort[] = u"52176";

class SipDialog {
 public:
  // `caller` and `callee` are identities without the "sip:" scheme (user "@"
  // server). `cseq` is the starting CSeq number, 0..9999.
  SipDialog(QString caller, QString callee, QString password, bool udp, int cseq);

  // Local end of the transport, carried in Via, Contact and the SDP offer.
  void SetLocalEnd(const QString& address, uint16_t port);

  // First half of building an INVITE: next CSeq number, a new branch, and the
  // Call-ID and local tag when the call has none yet. The media leg is
  // prepared between this and ComposeInvite().
  void BeginInvite();
  // The INVITE with its SDP offer; the Authorization header once a nonce is
  // known. `media_port` is offered when `media` is set, else kFixedSdpPort.
  QString ComposeInvite(bool media, const QString& media_port) const;
  // ACK for the last response: a new branch for a 200 OK, the INVITE's branch
  // for a 401. Same CSeq number as the INVITE.
  QString BuildAck(bool for_challenge);
  // BYE with the next CSeq number and a new branch.
  QString BuildBye();
  QString BuildSdpOffer(bool media, const QString& media_port) const;
  // An OPTIONS request to the callee, outside the call (its own Call-ID, tag
  // and branch), padded with a text body to `total_bytes` of UTF-8 when it
  // is shorter (0: no body): the messages of the UDP check's large message step.
  QString BuildLargeOptions(int total_bytes) const;

  // Takes the remote tag, realm, nonce and opaque of a 401; values the
  // message lacks stay as they were. The qop is always this challenge's own
  // (empty when it offers none), since the answer must take the form the
  // challenge asks for. Makes a new client nonce from `local_now` when the
  // qop offers auth.
  void TakeChallenge(const QString& message, const QDateTime& local_now);
  // Takes the remote tag, the target (Contact) and the far end's media address
  // and port of a 200 OK.
  void TakeAcceptance(const QString& message);

  const QString& caller() const { return caller_; }
  const QString& callee() const { return callee_; }
  const QString& target() const { return target_; }
  const QString& callId() const { return call_id_; }
  const QString& localTag() const { return local_tag_; }
  const QString& remoteTag() const { return remote_tag_; }
  const QString& branch() const { return branch_; }
  const QString& realm() const { return realm_; }
  const QString& nonce() const { return nonce_; }
  const QString& cnonce() const { return cnonce_; }
  const QString& opaque() const { return opaque_; }
  const QString& qop() const { return qop_; }
  const QString& farAddress() const { return far_address_; }
  const QString& farPort() const { return far_port_; }
  int cseq() const { return cseq_; }

 private:
  QString ViaLine(bool bye) const;
  QString FromLine() const;
  void NewBranch();

  QString caller_;
  QString callee_;
  QString target_;
  QString password_;
  QString realm_;
  QString nonce_;
  QString cnonce_;
  QString opaque_;
  QString qop_;
  bool udp_;
  QString local_address_;
  uint16_t local_port_ = 0;
  QString call_id_;
  QString local_tag_;
  QString remote_tag_;
  QString branch_;
  QString far_address_;
  QString far_port_;
  int cseq_;
};

}  // namespace Diagnostic
