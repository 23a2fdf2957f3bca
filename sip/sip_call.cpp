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

// The far end's description as the media engine reads it.
constexpr char16_t kRemoteDescription[] =
    u"<sdp ip=\"[%s]\" origUser=\"-\" sessionID=\"1111\" sessionVersion=\"9999\" originIP=\"[%s]\">"
    u"<media media=\"audio\" ip=\"[%s]:%s\" protocol=\"RTP/AVP\" direction=\"sendrecv\">"
    u"<codec id=\"0\" name=\"PCMU/8000\"/><codec id=\"4\" name=\"G723/8000\"/>"
    u"<codec id=\"8\" name=\"PCMA/8000\"/><codec id=\"101\" name=\"telephone-event/8000\" format=\"0-15\"/>"
    u"</media></sdp>";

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

  SipReceiveBuffer buffer;
  const uint64_t start_ms = SteadyMs();
  bool outcome = false;
  for (;;) {
    const uint64_t elapsed_ms = SteadyMs() - start_ms;
    if ((state_ == State::Idle || state_ == State::Inviting) && elapsed_ms > options_.answer_timeout_ms) {
      ReportFormat(module_, 0, u"Timeout: %ums", options_.answer_timeout_ms);
      // An ICMP port unreachable that came back for a UDP request says more than the silence after it.
      SetCause(SipSocket::Classify(session_.LastError()) == SipSocket::ErrorKind::kRefused ? SipCause::Refused
                                                                                          : SipCause::NoAnswer);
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
    if (challenges_ > kMaxChallenges) {
      ReportFormat(module_, 0, u"Auth error");
      SetCause(SipCause::AuthRejected);
      Teardown();
      outcome = false;
      break;
    }

    const uint8_t flags = session_.Wait();
    if (flags & SIPSession::kReadable) {
      const int received = session_.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) {
        SetCause(session_.LastError() != 0 ? TransportCause() : SipCause::ConnectionLost);
        outcome = false;
        break;
      }
      if (std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(received))) HandleMessage(*message);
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
  if (state_ == State::Closed && udp_) AwaitByeResponse();
  session_.Close();
  return outcome;
}

void SIPCall::HandleMessage(const QByteArray& bytes) {
  const QString message = QString::fromUtf8(bytes);
  LogSipBlock(kSipInBlock, message);
  if (message.startsWith(u"SIP/2.0 ")) {
    // A response to any copy of the request ends its retransmission.
    answered_ = true;
    pending_request_.clear();
  }
  switch (ClassifyResponse(message)) {
    case SipResponseKind::kTrying:
      state_ = State::Trying;
      break;
    case SipResponseKind::kRinging:
      state_ = State::Ringing;
      break;
    case SipResponseKind::kAccepted:
      state_ = State::Accepted;
      dialog_.TakeAcceptance(message);
      if (engine_) StartMedia();
      break;
    case SipResponseKind::kChallenged:
      if (media_ && engine_) engine_->DestroyLeg(QString::fromUtf16(kLegName));
      ++challenges_;
      state_ = State::Challenged;
      dialog_.TakeChallenge(message, QDateTime::currentDateTime());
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
  // Every new request restarts the retransmission schedule; the caller marks
  // the requests that wait for a response as pending.
  pending_request_.clear();
  pending_sent_ms_ = SteadyMs();
  pending_pause_ms_ = options_.retransmit_first_ms;
  pending_left_ = udp_ ? options_.retransmissions : 0;
}

void SIPCall::Retransmit() {
  if (pending_request_.isEmpty() || pending_left_ <= 0) return;
  const uint64_t now_ms = SteadyMs();
  if (now_ms - pending_sent_ms_ < pending_pause_ms_) return;
  LogSipBlock(kSipOutBlock, pending_request_);
  const QByteArray bytes = pending_request_.toUtf8();
  session_.Send(bytes.constData(), static_cast<int>(bytes.size()));
  pending_sent_ms_ = now_ms;
  pending_pause_ms_ *= 2;
  --pending_left_;
}

void SIPCall::AwaitByeResponse() {
  // The BYE waits for its response, as the INVITE does, within the answer time.
  SipReceiveBuffer buffer;
  const uint64_t start_ms = SteadyMs();
  while (!pending_request_.isEmpty() && SteadyMs() - start_ms <= options_.answer_timeout_ms) {
    const uint8_t flags = session_.Wait();
    if (flags & SIPSession::kReadable) {
      const int received = session_.Receive(buffer.FreeSpace(), static_cast<int>(buffer.FreeBytes()));
      if (received <= 0) return;
      if (std::optional<QByteArray> message = buffer.Commit(static_cast<size_t>(received))) {
        const QString text = QString::fromUtf8(*message);
        LogSipBlock(kSipInBlock, text);
        if (text.startsWith(u"SIP/2.0 ")) pending_request_.clear();
      }
    }
    if (flags & (SIPSession::kClosed | SIPSession::kError)) return;
    Retransmit();
  }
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
      SendRequest(invite);
      pending_request_ = invite;
      state_ = State::Inviting;
      break;
    }
    case State::Accepted:
      SendRequest(dialog_.BuildAck(false));
      state_ = State::Confirmed;
      break;
    case State::Challenged: {
      SendRequest(dialog_.BuildAck(true));
      const QString invite = BuildInvite();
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
  const QString description = far_address.isEmpty() || far_port.isEmpty()
                                  ? QString()
                                  : Format(kRemoteDescription, far_address, far_address, far_address, far_port);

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
  const QString bye = dialog_.BuildBye();
  SendRequest(bye);
  pending_request_ = bye;
  state_ = State::Closed;
}

}  // namespace Diagnostic
