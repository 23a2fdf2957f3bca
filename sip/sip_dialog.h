#pragma once

#include "sip/sip_digest.h"
#include "sip/sip_message.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The dialog of the echo-test call: its identities, identifiers, the digest
// credentials it answers challenges with, the route set and remote target the
// 2xx gave it, and the exact text of every request it sends. Owned by the
// call object and used on its thread only.
namespace Diagnostic {

// The SDP port offered by a call without media: nothing listens on it, the
// call then tests signalling only.
inline constexpr char16_t kFixedSdpPort[] = u"52176";

// Where an in-dialog request goes: the host and port of the first route, or
// of the remote target when the route set is empty.
struct SipHop {
  QString host;
  uint16_t port = 0;  // 5060 when the URI names none
};

class SipDialog {
 public:
  // Record-Route entries a 2xx may carry; a longer route set is refused.
  static constexpr int kMaxRouteSet = 16;
  // Credentials kept at once (one per realm and kind of challenge).
  static constexpr int kMaxCredentials = 4;

  enum class ChallengeOutcome {
    kAnswer,            // a new or changed challenge: answered with new credentials
    kStale,             // every challenge said stale=true: the same password, a new nonce
    kMissing,           // no Digest challenge of the kind the status asks for
    kUnknownAlgorithm,  // a challenge names only algorithms the call cannot compute
  };

  // `caller` and `callee` are identities without the "sip:" scheme (user "@"
  // server). `cseq` is the starting CSeq number, 0..9999.
  SipDialog(QString caller, QString callee, QString password, bool udp, int cseq);

  // Local end of the transport, carried in Via, Contact and the SDP offer.
  void SetLocalEnd(const QString& address, uint16_t port);

  // First half of building an INVITE: next CSeq number, a new branch, and the
  // Call-ID and local tag when the call has none yet. The media leg is
  // prepared between this and ComposeInvite().
  void BeginInvite();
  // The INVITE with its SDP offer and one credentials header per challenge
  // taken (each with a new cnonce and the next nonce count of its nonce).
  // `media_port` is offered when `media` is set, else kFixedSdpPort.
  QString ComposeInvite(bool media, const QString& media_port);
  // The ACK of a non-2xx final response to the latest INVITE: the INVITE's
  // branch, Request-URI and CSeq number, the To tag of `response`.
  QString BuildFailureAck(const QString& response) const;
  // The ACK of the 2xx, an in-dialog request with a new branch made once:
  // every call after the first returns the same text, for a retransmitted 2xx.
  QString BuildAck();
  // CANCEL of the latest INVITE, which has no final response yet (RFC 3261 9.1).
  QString BuildCancel() const;
  // BYE in the dialog with the next CSeq number and a new branch.
  QString BuildBye();
  QString BuildSdpOffer(bool media, const QString& media_port) const;
  // An OPTIONS request to the callee, outside the call (its own Call-ID, tag
  // and branch), padded with a text body to `total_bytes` of UTF-8 when it
  // is shorter (0: no body): the messages of the UDP check's large message step.
  QString BuildLargeOptions(int total_bytes) const;

  // Takes the Digest challenges of a 401 (`proxy` false) or 407 (true). For
  // each realm the first challenge with an algorithm the call can compute
  // replaces the credentials of that realm and kind. `detail` says what was
  // wrong with kMissing and kUnknownAlgorithm.
  ChallengeOutcome TakeChallenge(const QString& message, bool proxy, QString* detail);
  // Sets the dialog up from the 2xx: remote tag, remote target (its Contact),
  // route set (its Record-Route, reversed) and the far end's media address
  // and port. Nothing on success; otherwise why the dialog cannot be
  // followed, and the dialog stays unset.
  std::optional<QString> TakeAcceptance(const QString& message);

  // True once a 2xx set the dialog up.
  bool Established() const { return established_; }
  // Where in-dialog requests go (loose routing, RFC 3261 12.2.1.1).
  SipHop NextHop() const;

  const QString& caller() const { return caller_; }
  const QString& callee() const { return callee_; }
  // The Request-URI of the INVITE.
  QString RequestUri() const { return QStringLiteral("sip:") + callee_; }
  // The remote target: the Contact URI of the 2xx; empty before one.
  const QString& remoteTarget() const { return remote_target_; }
  // The route set, in the order in-dialog requests name it.
  const std::vector<QString>& routeSet() const { return route_set_; }
  const QString& callId() const { return call_id_; }
  const QString& localTag() const { return local_tag_; }
  const QString& remoteTag() const { return remote_tag_; }
  const QString& branch() const { return branch_; }
  const QString& farAddress() const { return far_address_; }
  const QString& farPort() const { return far_port_; }
  // The answer's RTCP attributes of its audio.
  const SdpRtcp& farRtcp() const { return far_rtcp_; }
  // The formats and packet time of the 2xx's audio description.
  const SdpAudio& farMedia() const { return far_media_; }
  int cseq() const { return cseq_; }
  int inviteCseq() const { return invite_cseq_; }

 private:
  struct Credential {
    DigestChallenge challenge;
    uint32_t count = 0;  // answers sent with this nonce
  };

  QString ViaLine(bool bye) const;
  QString FromLine() const;
  QString ContactLine() const;
  struct InDialogLines {
    QString request_line;
    QString routes;  // one Route line per entry of the route set
  };
  InDialogLines InDialogHead(const QString& method) const;
  void NewBranch();

  QString caller_;
  QString callee_;
  QString password_;
  bool udp_;
  QString local_address_;
  uint16_t local_port_ = 0;
  QString call_id_;
  QString local_tag_;
  QString remote_tag_;
  QString branch_;
  QString far_address_;
  QString far_port_;
  SdpRtcp far_rtcp_;
  SdpAudio far_media_;
  int cseq_;
  int invite_cseq_ = 0;
  std::vector<Credential> credentials_;
  bool established_ = false;
  QString remote_target_;
  std::vector<QString> route_set_;
  QString ack_;
};

}  // namespace Diagnostic
