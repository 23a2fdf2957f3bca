#include "sip/sip_call.h"

#include "engine/helpers.h"
#include "engine/resources.h"
#include "engine/statistics_text.h"
#include "engine/text_format.h"

#include <QXmlStreamReader>

#include <chrono>
#include <cstdlib>

namespace Diagnostic {

namespace {

constexpr char16_t kSipOutBlock[] = u"SIP-OUT:\r\n%s\r\n---------------------------------------\r\n";
constexpr char16_t kSipInBlock[] = u"SIP-IN:\r\n%s\r\n---------------------------------------\r\n";

// The far end's description as the media engine reads it: its address three
// times, its port, the attributes of the answer's packet time and RTCP
// (rtcp="[address]:port" of its a=rtcp line, rtcpMux="1" for a=rtcp-mux) and
// the codec elements.
constexpr char16_t kRemoteDescription[] =
    u"<sdp ip=\"[%s]\" origUser=\"-\" sessionID=\"1111\" sessionVersion=\"9999\" originIP=\"[%s]\">"
    u"<media media=\"audio\" ip=\"[%s]:%s\" protocol=\"RTP/AVP\" direction=\"sendrecv\"%s>%s</media></sdp>";
constexpr char16_t kPcmuElement[] = u"<codec id=\"0\" name=\"PCMU/8000\"/>";
constexpr char16_t kPcmaElement[] = u"<codec id=\"8\" name=\"PCMA/8000\"/>";
constexpr char16_t kEventElement[] = u"<codec id=\"101\" name=\"telephone-event/8000\" format=\"0-15\"/>";

// The codecs of the answer that our offer has, in the answer's order (the
// engine sends the first G.711 one); without formats in the answer, every
// codec of the offer.
QString CodecElements(const SdpAudio& media) {
  if (media.payload_types.empty()) {
    return QString::fromUtf16(kPcmuElement) + QString::fromUtf16(kPcmaElement) + QString::fromUtf16(kEventElement);
  }
  QString elements;
  for (const int type : media.payload_types) {
    if (type == 0) elements += QString::fromUtf16(kPcmuElement);
    if (type == 8) elements += QString::fromUtf16(kPcmaElement);
    if (type == 101) elements += QString::fromUtf16(kEventElement);
  }
  return elements;
}

// The sound played to the far end during a media call.
constexpr uint32_t kSoundId = 102;
constexpr int kSoundDurationMs = 3600000;

enum class LocalSdpParse { kPort, kNoPort, kBroken };

// The port of the first "media" element's "ip" attribute ("[address]:port").
// The whole document must be well-formed.
LocalSdpParse ParseLocalSdp(const QString& xml, QString* port) {
  QXmlStreamReader reader(xml);
  bool found = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!found && reader.isStartElement() && reader.name() == u"media") {
      found = true;
      const QStringView ip = reader.attributes().value(QStringLiteral("ip"));
      const qsizetype colon = ip.indexOf(u':');
      if (colon >= 0) *port = ip.mid(colon + 1).toString();
    }
  }
  if (reader.hasError()) return LocalSdpParse::kBroken;
  return port->isEmpty() ? LocalSdpParse::kNoPort : LocalSdpParse::kPort;
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

SIPCall::SIPCall(Module* module, const QString& service_host, const QString& caller, const QString& callee,
                 const QString& password, bool udp, bool media, SIPCallOptions options)
    : module_(module),
      session_(module, service_host, udp, options.port),
      dialog_(caller, callee, password, udp, std::rand() % 10000),
      udp_(udp),
      media_(media),
      options_(std::move(options)),
      service_host_(service_host) {}

SIPCall::~SIPCall() {
  if (engine_) {
    engine_->Terminate(-1);
    engine_.reset();
  }
  session_.Close();
}

void SIPCall::Fail(SipCause cause) {
  SetCause(cause);
  state_ = State::Failed;
  session_.Close();
}

void SIPCall::SetCause(SipCause cause) {
  if (!cause_) cause_ = cause;
}

SipCause SIPCall::TransportCause() const {
  if (session_.LastErrorStep() == u"gethostbyname") return SipCause::NameNotResolved;
  switch (SipSocket::Classify(session_.LastError())) {
    case SipSocket::ErrorKind::kRefused: return SipCause::Refused;
    case SipSocket::ErrorKind::kTimedOut: return SipCause::ConnectTimedOut;
    case SipSocket::ErrorKind::kOther: break;
  }
  return SipCause::NetworkError;
}

bool SIPCall::Run() {
  challenges_ = 0;
  if (!session_.Connect()) {
    SetCause(TransportCause());
    if (*cause_ == SipCause::NetworkError) error_text_ = SystemErrorText(session_.LastError());
    return false;
  }
  dialog_.SetLocalEnd(session_.GetLocalAddress(), session_.GetLocalPort());

  if (media_) {
    MediaEngineCreation creation =
        options_.create_media_engine ? options_.create_media_engine() : CreateMediaEngine();
    if (!creation.engine) {
      ReportId(module_, 1, 120, creation.error, SystemErrorText(creation.error));
      Fail(SipCause::MediaEngineMissing);
      return false;
    }
    engine_ = std::move(creation.engine);
    const QString aec_error = engine_->SetAEC(1);
    if (!aec_error.isEmpty()) {
      // The call goes on to its first wait, which finds the transport closed.
      ReportFormat(module_, 0, u"Couldn't set AEC, error: %s", aec_error);
      SetCause(SipCause::MediaEngineFailed);
      session_.Close();
    }
    if (engine_->GetAudioDevice(QStringLiteral("audioInp")).isEmpty()) {
      ReportId(module_, 1, 144);
      Fail(SipCause::MediaDeviceMissing);
      return false;
    }
    if (engine_->GetAudioDevice(QStringLiteral("audioOut")).isEmpty()) {
      ReportId(module_, 1, 143);
      Fail(SipCause::MediaDeviceMissing);
      return false;
    }
  }

  SipReceiveBuffer buffer{ReceiveFraming()};
  const uint64_t start_ms = SteadyMs();
  bool outcome = false;
  for (;;) {
    const uint64_t elapsed_ms = SteadyMs() - start_ms;
    if ((state_ == State::Idle || state_ == State::Inviting) && elapsed_ms > options_.answer_timeout_ms) {
      ReportFormat(module_, 0, u"Timeout: %ums", options_.answer_timeout_ms);
      // An ICMP port unreachable that came back for a UDP request says more than the silence after it.
      const bool refused = SipSocket::Classify(session_.LastError()) == SipSocket::ErrorKind::kRefused;
      if (!refused && state_ == State::Inviting && options_.late_answer_ms > 0) ListenForLateAnswer(buffer);
      SetCause(refused ? SipCause::Refused : SipCause::NoAnswer);
      outcome = false;
      break;
    }
    if (state_ == State::Failed || state_ == State::Unexpected) {
      outcome = false;
      break;
    }
    if (state_ == State::EndedByPeer) {
      SetCause(SipCause::EndedByPeer);
      outcome = true;
      break;
    }
    // Only a call that got past its first response is ended as held: with a
    // call length shorter than the answer limit (the tests shorten both), an
    // INVITE that nothing answered must still end by the limit, as failed.
    if (state_ != State::Idle && state_ != State::Inviting && elapsed_ms > options_.call_length_ms) {
      ReportFormat(module_, 0, u"Stop call from tester");
      SetCause(SipCause::Passed);
      Teardown();
      outcome = true;
      break;
    }
    if (challenges_ > kMaxChallenges || stale_challenges_ > kMaxChallenges) {
      // No dialog exists: every INVITE was refused, and each refusal acknowledged.
      ReportFormat(module_, 0, u"Auth error");
      SetCause(SipCause::AuthRejected);
      outcome = false;
      break;
    }

    const uint8_t flags = session_.Wait();
    std::optional<QByteArray> message;
    if (flags & SIPSession::kReadable) {
      const int received = session_.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) {
        SetCause(session_.LastError() != 0 ? TransportCause() : SipCause::ConnectionLost);
        outcome = false;
        break;
      }
      message = buffer.Commit(static_cast<size_t>(received));
    } else if (!udp_ && buffer.KeptBytes() > 0) {
      message = buffer.Commit(0);
    }
    // A stream may bring several whole messages in one read, and nothing else
    // may come to push the later ones out (a 200 OK behind its 180): they are
    // handled at once, for at most one wait's time a pass, so that a flood
    // of them cannot hold the call past its limits.
    const uint64_t pass_start_ms = SteadyMs();
    while (message) {
      HandleMessage(*message);
      if (udp_ || SteadyMs() - pass_start_ms >= static_cast<uint64_t>(SIPSession::kWaitMs)) break;
      message = buffer.Commit(0);
    }
    if (flags & (SIPSession::kClosed | SIPSession::kError)) {
      // A transport closed by a media failure keeps that failure as the cause.
      SetCause(session_.LastError() != 0 && TransportCause() == SipCause::Refused ? SipCause::Refused
                                                                                  : SipCause::ConnectionLost);
      outcome = false;
      break;
    }
    SendStep();
    Retransmit();
  }
  if (state_ == State::Closed) AwaitEndResponse();
  else if (udp_ && !failure_acks_.empty() && invite_final_) AbsorbFinalRetransmissions();
  session_.Close();
  if (hop_session_) hop_session_->Close();
  return outcome;
}

bool SIPCall::OfThisCall(const QString& message) {
  // Answers are taken from any source over UDP, so a stray answer of another
  // call on the same port could arrive; without a Call-ID it is given the
  // benefit of the doubt.
  const QStringList call_ids = SipHeaderValues(message, u"Call-ID", u"i");
  if (call_ids.isEmpty() || call_ids.front() == dialog_.callId()) return true;
  ReportFormat(module_, 0, u"Dropped: a response of another call");
  return false;
}

void SIPCall::HandleMessage(const QByteArray& bytes) {
  const QString message = QString::fromUtf8(bytes);
  LogSipBlock(kSipInBlock, message);
  if (!OfThisCall(message)) return;
  const std::optional<int> code = SipStatusCode(message);
  const std::optional<SipCSeq> cseq = ParseCSeq(message);
  if (code && cseq && cseq->method == u"INVITE" && cseq->number != dialog_.inviteCseq()) {
    // An earlier INVITE's final response again: our ACK of it was lost.
    if (*code >= 300) {
      if (const auto ack = failure_acks_.find(cseq->number); ack != failure_acks_.end()) SendAck(ack->second);
    }
    return;
  }
  if (code && cseq && cseq->method != u"INVITE") return;  // no other request is pending in the loop
  if (message.startsWith(u"SIP/2.0 ")) {
    // A response to any copy of the request ends its retransmission.
    answered_ = true;
    pending_request_.clear();
  }
  if (code && invite_final_) {
    // The transaction is complete: a final response again is acknowledged
    // again (the 2xx in the dialog, RFC 3261 13.2.2.4), a late provisional one is dropped.
    if (*code >= 300) {
      if (const auto ack = failure_acks_.find(dialog_.inviteCseq()); ack != failure_acks_.end()) {
        SendAck(ack->second);
      }
    } else if (*code >= 200 && dialog_.Established() && state_ != State::Accepted) {
      SendInDialog(dialog_.BuildAck());
    }
    return;
  }
  if (code && *code >= 300) {
    // Every non-2xx final answer to an INVITE is acknowledged in its transaction, whatever follows.
    invite_final_ = true;
    const QString ack = dialog_.BuildFailureAck(message);
    failure_acks_[dialog_.inviteCseq()] = ack;
    SendAck(ack);
  }
  switch (ClassifyResponse(message)) {
    case SipResponseKind::kTrying:
      state_ = State::Trying;
      break;
    case SipResponseKind::kRinging:
      state_ = State::Ringing;
      break;
    case SipResponseKind::kAccepted:
      invite_final_ = true;
      if (const std::optional<QString> error = dialog_.TakeAcceptance(message)) {
        FailBadResponse(*error);
        break;
      }
      ExaminePath(message);
      // The media starts once the ACK is out (the send step).
      state_ = State::Accepted;
      break;
    case SipResponseKind::kChallenged:
      HandleChallenge(message, code.value_or(401));
      break;
    case SipResponseKind::kEndedByPeer:
      state_ = State::EndedByPeer;
      break;
    case SipResponseKind::kUnexpected:
      ReportFormat(module_, 0, u"Unexpected packet from server: %s", SipFirstLine(message));
      final_status_line_ = SipFirstLine(message);
      SetCause(challenges_ > 0 && message.startsWith(u"SIP/2.0 403") ? SipCause::AuthRejected
                                                                      : SipCause::FinalResponse);
      state_ = State::Unexpected;
      break;
  }
}

void SIPCall::ListenForLateAnswer(SipReceiveBuffer& buffer) {
  ReportFormat(module_, 0, u"No answer within %ums; listening %ums more for a late answer",
               options_.answer_timeout_ms, options_.late_answer_ms);
  // Nothing is sent again meanwhile: an answer to a copy sent late would
  // tell loss from slowness no better, and the time is measured from the first.
  const uint64_t start_ms = SteadyMs();
  const bool cause_free = !cause_.has_value();
  while (!answered_ && SteadyMs() - start_ms <= options_.late_answer_ms) {
    if (module_->Listener() != nullptr && module_->Listener()->StopRequested()) {
      // The call has failed already; a cancelled run does not wait for the finding.
      ReportFormat(module_, 0, u"Listening for a late answer ended: the run was cancelled");
      return;
    }
    const uint8_t flags = session_.Wait();
    if (flags & SIPSession::kReadable) {
      const int received = session_.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) break;
      std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(received));
      while (message && !answered_) {
        const uint64_t arrived_ms = SteadyMs();
        HandleMessage(*message);
        if (answered_) {
          // Slowness is the finding, whatever the response says: it replaces
          // a cause its handling may have named.
          late_answer_ms_ = static_cast<uint32_t>(arrived_ms - invite_sent_ms_);
          if (cause_free) cause_ = SipCause::SlowAnswer;
        }
        message = !answered_ && buffer.KeptBytes() > 0 ? buffer.Commit(0) : std::nullopt;
      }
    }
    if (flags & (SIPSession::kClosed | SIPSession::kError)) break;
  }
  if (!answered_) {
    ReportFormat(module_, 0, u"No answer within %ums more either", options_.late_answer_ms);
    return;
  }
  ReportFormat(module_, 0, u"Late answer: the first response came %ums after the INVITE", late_answer_ms_);
  // The call has failed; what the late response began is ended.
  if (state_ == State::Accepted && OpenNextHop()) {
    SendInDialog(dialog_.BuildAck());
    const QString bye = dialog_.BuildBye();
    SendInDialog(bye);
    ending_ = Ending::kBye;
    StartPending(bye);
    state_ = State::Closed;
  } else if (!invite_final_ && (state_ == State::Trying || state_ == State::Ringing)) {
    const QString cancel = dialog_.BuildCancel();
    SendRequest(cancel);
    ending_ = Ending::kCancel;
    pending_request_ = cancel;
    state_ = State::Closed;
  }
}

void SIPCall::ExaminePath(const QString& response) {
  if (path_examined_) return;
  path_examined_ = true;
  path_ = CompareWithMirror(last_invite_, response, session_.GetLocalAddress(), session_.GetLocalPort());
  if (!path_.seen_as.isEmpty()) {
    ReportFormat(module_, 0, u"The server saw this end as %s (local %s:%u): %s", path_.seen_as,
                 session_.GetLocalAddress(), static_cast<unsigned>(session_.GetLocalPort()),
                 path_.behind_nat ? u"behind NAT" : u"no NAT");
  }
  if (!path_.ignored.isEmpty()) {
    ReportFormat(module_, 0, u"The server's account of the INVITE it received is not used: %s", path_.ignored);
  } else if (path_.mirrored) {
    if (path_.rewritten.isEmpty()) {
      ReportFormat(module_, 0, u"The INVITE reached the server unchanged");
    } else {
      ReportFormat(module_, 0, u"The INVITE was rewritten on the way (SIP ALG): %s",
                   path_.rewritten.join(QStringLiteral("; ")));
    }
  }
}

void SIPCall::HandleChallenge(const QString& message, int code) {
  if (media_ && engine_) engine_->DestroyLeg(QString::fromUtf16(kLegName));
  QString detail;
  switch (dialog_.TakeChallenge(message, code == 407, &detail)) {
    case SipDialog::ChallengeOutcome::kAnswer:
      ++challenges_;
      break;
    case SipDialog::ChallengeOutcome::kStale:
      // The password was right; only the nonce had expired.
      ++stale_challenges_;
      break;
    case SipDialog::ChallengeOutcome::kMissing:
    case SipDialog::ChallengeOutcome::kUnknownAlgorithm:
      final_status_line_ = SipFirstLine(message);
      FailBadResponse(detail);
      return;
  }
  // Past the limit the loop ends the call with "Auth error"; no INVITE is sent any more.
  if (challenges_ <= kMaxChallenges && stale_challenges_ <= kMaxChallenges) state_ = State::Challenged;
}

void SIPCall::FailBadResponse(const QString& detail) {
  ReportFormat(module_, 0, u"The server's answer cannot be followed: %s", detail);
  bad_response_detail_ = detail;
  SetCause(SipCause::BadResponse);
  state_ = State::Unexpected;
}

bool SIPCall::OpenNextHop() {
  if (hop_open_) return true;
  const SipHop hop = dialog_.NextHop();
  if (hop.host.isEmpty()) return false;
  if (hop.port == session_.GetServerPort() &&
      (hop.host == session_.GetServerAddress() || hop.host.compare(service_host_, Qt::CaseInsensitive) == 0)) {
    hop_open_ = true;
    return true;
  }
  // The dialog leads elsewhere than the server the INVITE went to: a
  // transport of its own, named in the Via of what goes through it.
  ReportFormat(module_, 0, u"In-dialog requests go to %s:%u", hop.host, static_cast<unsigned>(hop.port));
  hop_session_ = std::make_unique<SIPSession>(module_, hop.host, udp_, hop.port);
  if (!hop_session_->Connect()) {
    hop_session_.reset();
    return false;
  }
  dialog_.SetLocalEnd(hop_session_->GetLocalAddress(), hop_session_->GetLocalPort());
  hop_open_ = true;
  return true;
}

bool SIPCall::SendInDialog(const QString& request) {
  LogSipBlock(kSipOutBlock, request);
  const QByteArray bytes = request.toUtf8();
  SIPSession& session = hop_session_ ? *hop_session_ : session_;
  return session.Send(bytes.constData(), static_cast<int>(bytes.size())) > 0;
}

void SIPCall::LogSipBlock(const char16_t* format, const QString& message) {
  if (sip_log_chars_ >= kSipLogLimitChars) return;
  ReportFormat(module_, 0, format, message);
  sip_log_chars_ += QStringView(format).size() + message.size();
  if (sip_log_chars_ >= kSipLogLimitChars) {
    ReportFormat(module_, 0, u"SIP log limit of %u characters reached: further messages are not logged",
                 static_cast<unsigned>(kSipLogLimitChars));
  }
}

void SIPCall::SendRequest(const QString& request) {
  LogSipBlock(kSipOutBlock, request);
  const QByteArray bytes = request.toUtf8();
  // The count is not checked: a lost request shows as a missing answer.
  session_.Send(bytes.constData(), static_cast<int>(bytes.size()));
  StartPending(QString());
}

void SIPCall::StartPending(const QString& request) {
  // Every new request restarts the retransmission schedule; the caller marks
  // the requests that wait for a response as pending.
  pending_request_ = request;
  pending_sent_ms_ = SteadyMs();
  pending_pause_ms_ = options_.retransmit_first_ms;
  pending_left_ = udp_ ? options_.retransmissions : 0;
}

void SIPCall::SendAck(const QString& ack) {
  LogSipBlock(kSipOutBlock, ack);
  const QByteArray bytes = ack.toUtf8();
  session_.Send(bytes.constData(), static_cast<int>(bytes.size()));
}

void SIPCall::Retransmit() {
  if (pending_request_.isEmpty() || pending_left_ <= 0) return;
  const uint64_t now_ms = SteadyMs();
  if (now_ms - pending_sent_ms_ < pending_pause_ms_) return;
  LogSipBlock(kSipOutBlock, pending_request_);
  const QByteArray bytes = pending_request_.toUtf8();
  // The BYE goes again the way it went: to the dialog's next hop.
  SIPSession& session = ending_ == Ending::kBye && hop_session_ ? *hop_session_ : session_;
  session.Send(bytes.constData(), static_cast<int>(bytes.size()));
  pending_sent_ms_ = now_ms;
  pending_pause_ms_ *= 2;
  --pending_left_;
}

bool SIPCall::ReadFor(SIPSession& session, uint64_t ms, const std::function<bool(const QString&)>& handle) {
  SipReceiveBuffer buffer{ReceiveFraming()};
  const uint64_t start_ms = SteadyMs();
  while (SteadyMs() - start_ms <= ms) {
    const uint8_t flags = session.Wait();
    if (flags & SIPSession::kReadable) {
      const int received = session.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) return false;
      // Here no later read may come to complete what a read left over (the
      // 200 to a CANCEL and the 487 in one TCP segment): every message the
      // read holds is handled at once.
      std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(received));
      while (message) {
        const QString text = QString::fromUtf8(*message);
        LogSipBlock(kSipInBlock, text);
        if (OfThisCall(text) && handle(text)) return true;
        message = buffer.KeptBytes() > 0 ? buffer.Commit(0) : std::nullopt;
      }
    }
    if (flags & (SIPSession::kClosed | SIPSession::kError)) return false;
    Retransmit();
  }
  return false;
}

void SIPCall::AwaitEndResponse() {
  // The BYE (or CANCEL) waits for its final response, as the INVITE does,
  // within the answer time; 2xx and final responses of the INVITE that come
  // meanwhile are acknowledged again.
  const bool bye = ending_ == Ending::kBye;
  const QString method = bye ? QStringLiteral("BYE") : QStringLiteral("CANCEL");
  bool ended = false;
  bool invite_done = bye || invite_final_;
  const auto handle = [&](const QString& text) {
    const std::optional<int> code = SipStatusCode(text);
    const std::optional<SipCSeq> cseq = ParseCSeq(text);
    if (!code) return false;
    if (cseq && cseq->method == u"INVITE") {
      if (*code >= 300 && cseq->number == dialog_.inviteCseq()) {
        // The INVITE ended by the CANCEL (487) or otherwise: acknowledged in its transaction.
        auto& ack = failure_acks_[cseq->number];
        if (ack.isEmpty()) ack = dialog_.BuildFailureAck(text);
        SendAck(ack);
        invite_done = true;
      } else if (*code >= 200 && *code < 300 && dialog_.Established()) {
        SendInDialog(dialog_.BuildAck());
      }
      return ended && invite_done;
    }
    // Without a CSeq the answer is taken as the BYE's, as it always was.
    if (cseq && cseq->method != method) return false;
    if (*code < 200) return false;
    if (!ended) {
      ended = true;
      pending_request_.clear();
      bye_status_line_ = SipFirstLine(text);
      ReportFormat(module_, 0, u"%s answered: %s", method, bye_status_line_);
    }
    return ended && invite_done;
  };
  SIPSession& session = bye && hop_session_ ? *hop_session_ : session_;
  ReadFor(session, options_.answer_timeout_ms, handle);
  if (!ended) {
    bye_status_line_.clear();
    ReportFormat(module_, 0, u"No answer to %s within %ums", method, options_.answer_timeout_ms);
  }
  if (!bye) bye_status_line_.clear();
}

void SIPCall::AbsorbFinalRetransmissions() {
  // Twice T1: a final response whose ACK was lost comes again after T1.
  ReadFor(session_, options_.retransmit_first_ms * 2, [this](const QString& text) {
    const std::optional<int> code = SipStatusCode(text);
    const std::optional<SipCSeq> cseq = ParseCSeq(text);
    if (code && *code >= 300 && cseq && cseq->method == u"INVITE") {
      if (const auto ack = failure_acks_.find(cseq->number); ack != failure_acks_.end()) SendAck(ack->second);
    }
    return false;
  });
}

LargeUdpOutcome SIPCall::ProbeLargeUdpMessage() {
  if (!udp_ || !answered_ || options_.large_message_bytes <= 0) return LargeUdpOutcome::NotTried;
  SIPSession session(module_, service_host_, true, options_.port);
  if (!session.Connect()) return LargeUdpOutcome::NotTried;
  SipDialog dialog = dialog_;
  dialog.SetLocalEnd(session.GetLocalAddress(), session.GetLocalPort());
  // A small OPTIONS first: a server that does not answer OPTIONS at all says
  // nothing about fragments.
  if (!SendOptions(session, dialog.BuildLargeOptions(0))) return LargeUdpOutcome::NotTried;
  if (SendOptions(session, dialog.BuildLargeOptions(options_.large_message_bytes))) return LargeUdpOutcome::Answered;
  ReportFormat(module_, 0, u"No answer to a %d-byte OPTIONS request over UDP within %ums",
               options_.large_message_bytes, options_.large_message_timeout_ms);
  return LargeUdpOutcome::Unanswered;
}

bool SIPCall::SendOptions(SIPSession& session, const QString& request) {
  LogSipBlock(kSipOutBlock, request);
  const QByteArray bytes = request.toUtf8();
  session.Send(bytes.constData(), static_cast<int>(bytes.size()));
  SipReceiveBuffer buffer;
  const uint64_t start_ms = SteadyMs();
  while (SteadyMs() - start_ms <= options_.large_message_timeout_ms) {
    const uint8_t flags = session.Wait();
    if (flags & SIPSession::kReadable) {
      const int received = session.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) return false;
      if (std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(received))) {
        const QString text = QString::fromUtf8(*message);
        LogSipBlock(kSipInBlock, text);
        if (text.startsWith(u"SIP/2.0 ")) return true;
      }
    }
    if (flags & (SIPSession::kClosed | SIPSession::kError)) return false;
  }
  return false;
}

void SIPCall::SendStep() {
  switch (state_) {
    case State::Idle: {
      const QString invite = BuildInvite();
      invite_sent_ms_ = SteadyMs();
      last_invite_ = invite;
      SendRequest(invite);
      pending_request_ = invite;
      state_ = State::Inviting;
      break;
    }
    case State::Accepted:
      if (!OpenNextHop()) {
        FailBadResponse(Format(u"the next hop of the dialog, %s, cannot be reached", dialog_.NextHop().host));
        break;
      }
      SendInDialog(dialog_.BuildAck());
      state_ = State::Confirmed;
      if (engine_) StartMedia();
      break;
    case State::Challenged: {
      // The challenge was acknowledged when it came.
      const QString invite = BuildInvite();
      last_invite_ = invite;
      SendRequest(invite);
      pending_request_ = invite;
      state_ = State::Reinviting;
      break;
    }
    default:
      break;
  }
}

QString SIPCall::BuildInvite() {
  dialog_.BeginInvite();
  invite_final_ = false;
  if (media_ && engine_) PrepareMediaLeg(&media_port_);
  return dialog_.ComposeInvite(media_, media_port_);
}

bool SIPCall::PrepareMediaLeg(QString* media_port) {
  const QString leg = QString::fromUtf16(kLegName);
  bool ok = true;
  if (const QString error = engine_->CreateLeg(leg, QString(), QString()); !error.isEmpty()) {
    ReportFormat(module_, 0, u"SIP checking: CreateLeg error - %s", error);
    Fail(SipCause::MediaEngineFailed);
    ok = false;
  } else if (const QString stats_error = engine_->StartLegStatistics(leg); !stats_error.isEmpty()) {
    ReportFormat(module_, 0, u"SIP checking: StartLegStatistics error - %s", stats_error);
    Fail(SipCause::MediaEngineFailed);
    ok = false;
  } else {
    const QString local = engine_->GetLocalSDP(leg, QStringLiteral("xml"));
    if (local.startsWith(u'<')) {
      QString port;
      if (ParseLocalSdp(local, &port) == LocalSdpParse::kBroken) {
        ReportFormat(module_, 0, u"SIP checking: Parce XML error");
        Fail(SipCause::MediaEngineFailed);
        ok = false;
      } else if (!port.isEmpty()) {
        *media_port = port;
      }
    } else {
      ReportFormat(module_, 0, u"SIP checking: GetLocalSDP error - %s", local);
      Fail(SipCause::MediaEngineFailed);
      ok = false;
    }
  }
  if (media_port->isEmpty()) {
    ReportFormat(module_, 0, u"SIP checking: Can't get media plugin port");
    Fail(SipCause::MediaEngineFailed);
    ok = false;
  }
  return ok;
}

void SIPCall::StartMedia() {
  const QString leg = QString::fromUtf16(kLegName);
  const QString far_address = dialog_.farAddress();
  const QString far_port = dialog_.farPort();
  const SdpAudio& media = dialog_.farMedia();
  QString attributes = media.ptime_ms ? Format(u" ptime=\"%d\"", *media.ptime_ms) : QString();
  const SdpRtcp& rtcp = dialog_.farRtcp();
  if (rtcp.port) attributes += QStringLiteral(" rtcp=\"[%1]:%2\"").arg(rtcp.address.value_or(far_address), *rtcp.port);
  if (rtcp.mux) attributes += QStringLiteral(" rtcpMux=\"1\"");
  const QString description =
      far_address.isEmpty() || far_port.isEmpty()
          ? QString()
          : Format(kRemoteDescription, far_address, far_address, far_address, far_port, attributes, CodecElements(media));

  if (const QString error = engine_->SetVolumeAmplification(1.0); !error.isEmpty()) {
    ReportId(module_, 0, 121, u"SetVolumeAmplification", error);
  }
  if (const QString error = engine_->SetOutputVolume(leg, 100); !error.isEmpty()) {
    ReportId(module_, 0, 121, u"SetOutputVolume", error);
  }
  if (const QString error = engine_->SetInputVolume(leg, 100); !error.isEmpty()) {
    ReportId(module_, 0, 121, u"SetInputVolume", error);
  }

  QString error = engine_->SetRemoteSDP(leg, description, QStringLiteral("xml"));
  if (error.isEmpty()) error = engine_->Activate(leg);
  if (!error.isEmpty()) {
    engine_->DestroyLeg(leg);
    ReportId(module_, 0, 121, u"Activate", error);
    Fail(SipCause::MediaEngineFailed);
    return;
  }

  QByteArray sound = Resources().Raw(kSoundId, QStringLiteral("WAV"));
  if (sound.isEmpty()) sound = Resources().Raw(kSoundId, QStringLiteral("WAVE"));
  if (!sound.isEmpty()) {
    const QString play_error = engine_->PlayToRemote(leg, QString::fromLatin1(sound.toBase64()), kSoundDurationMs);
    if (!play_error.isEmpty()) ReportId(module_, 0, 121, u"PlayToRemote", play_error);
  }
}

void SIPCall::Teardown() {
  if (engine_) {
    const QString leg = QString::fromUtf16(kLegName);
    const QString text = engine_->GetLegStatistics(leg);
    SplitStatistics(text, statistics_);
    ReportId(module_, 0, 139, text);
    engine_->StopLegStatistics(leg);
    engine_->PlayToRemote(leg, QString(), 0);
    if (const QString error = engine_->Deactivate(leg); !error.isEmpty()) {
      ReportId(module_, 0, 121, u"Deactivate", error);
    }
    if (const QString error = engine_->DestroyLeg(leg); !error.isEmpty()) {
      ReportId(module_, 0, 121, u"DestroyLeg", error);
    }
  }
  if (dialog_.Established()) {
    const QString bye = dialog_.BuildBye();
    SendInDialog(bye);
    ending_ = Ending::kBye;
    StartPending(bye);
    state_ = State::Closed;
  } else if (!invite_final_ && state_ != State::Idle) {
    // No dialog to end: the INVITE still waits for its final answer and is cancelled.
    const QString cancel = dialog_.BuildCancel();
    SendRequest(cancel);
    ending_ = Ending::kCancel;
    pending_request_ = cancel;
    state_ = State::Closed;
  }
}

}  // namespace Diagnostic
