#include "sip/sip_path.h"

#include "sip/sip_message.h"

#include <algorithm>
#include <map>
#include <optional>

namespace Diagnostic {

namespace {

// More fields, or a longer one, than our server ever sends: not an account to rely on.
constexpr qsizetype kMaxMirrorFields = 32;
constexpr qsizetype kMaxMirrorValue = 1024;

struct HostPort {
  QString host;
  int port = 0;  // 0: none given
  QString Text() const { return port > 0 ? host + u':' + QString::number(port) : host; }
};

bool IsHostText(QStringView host) {
  if (host.isEmpty() || host.size() > 253) return false;
  for (const QChar c : host) {
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-') return false;
  }
  return true;
}

std::optional<HostPort> ParseHostPort(QStringView text) {
  HostPort result;
  const qsizetype colon = text.indexOf(u':');
  const QStringView host = colon < 0 ? text : text.left(colon);
  if (!IsHostText(host)) return std::nullopt;
  result.host = host.toString();
  if (colon >= 0) {
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) return std::nullopt;
    result.port = static_cast<int>(port);
  }
  return result;
}

// "SIP/2.0/UDP host:port;params" → host and port.
std::optional<HostPort> ViaSentBy(QStringView via) {
  const qsizetype blank = via.indexOf(u' ');
  if (blank < 0 || !via.startsWith(u"SIP/2.0/", Qt::CaseInsensitive)) return std::nullopt;
  QStringView sent_by = via.mid(blank + 1).trimmed();
  const qsizetype end = sent_by.indexOf(u';');
  if (end >= 0) sent_by = sent_by.left(end);
  return ParseHostPort(sent_by.trimmed());
}

// A parameter of a Via value ("received", "rport", "branch"); empty when absent or without a value.
QString ViaParameter(QStringView via, QStringView name) {
  const qsizetype comma = via.indexOf(u',');
  if (comma >= 0) via = via.left(comma);  // the first Via of a list only
  const qsizetype first = via.indexOf(u';');
  if (first < 0) return {};
  for (const QStringView parameter : via.mid(first + 1).split(u';')) {
    const qsizetype equals = parameter.indexOf(u'=');
    if (equals < 0) continue;
    if (parameter.left(equals).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      return parameter.mid(equals + 1).trimmed().toString();
    }
  }
  return {};
}

std::optional<HostPort> ContactHostPort(QStringView contact) {
  const std::optional<SipUri> uri = ParseSipAddress(contact);
  if (!uri) return std::nullopt;
  return HostPort{uri->host, uri->port};
}

// The address of an SDP "c=" or "o=" value (without the "x="): its last token, up to a "/".
std::optional<HostPort> SdpAddress(QStringView value, qsizetype tokens) {
  const QList<QStringView> parts = value.split(u' ', Qt::SkipEmptyParts);
  if (parts.size() != tokens || parts[parts.size() - 2] != u"IP4") return std::nullopt;
  QStringView address = parts.last();
  const qsizetype slash = address.indexOf(u'/');
  if (slash >= 0) address = address.left(slash);
  if (!IsHostText(address)) return std::nullopt;
  return HostPort{address.toString(), 0};
}

// The port of an SDP "m=audio PORT ..." value (without the "m=").
std::optional<HostPort> SdpAudioPort(QStringView value) {
  const QList<QStringView> parts = value.split(u' ', Qt::SkipEmptyParts);
  if (parts.size() < 3 || parts[0] != u"audio") return std::nullopt;
  bool ok = false;
  const uint port = parts[1].toUInt(&ok);
  if (!ok || port > 65535) return std::nullopt;
  return HostPort{QString(), static_cast<int>(port)};
}

// The first SDP line of a message body that starts with `prefix`, without "x=".
QString SdpLine(const QString& message, QStringView prefix) {
  const qsizetype body = message.indexOf(u"\r\n\r\n");
  if (body < 0) return {};
  for (const QStringView line : QStringView(message).mid(body + 4).split(u"\r\n")) {
    if (line.startsWith(prefix)) return line.mid(2).toString();
  }
  return {};
}

QString First(const QStringList& values) { return values.isEmpty() ? QString() : values.front(); }

bool IsClean(QStringView value) {
  for (const QChar c : value) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter) return false;
  }
  return true;
}

}  // namespace

SipPathFindings CompareWithMirror(const QString& sent_invite, const QString& response, const QString& local_address,
                                  uint16_t local_port) {
  SipPathFindings findings;

  // The server's account, one value a key (the first of each).
  const QStringList fields = SipHeaderValues(response, kMirrorHeader);
  std::map<QString, QString> account;
  if (fields.size() > kMaxMirrorFields) {
    findings.ignored = QStringLiteral("more than %1 fields").arg(kMaxMirrorFields);
  } else {
    for (const QString& field : fields) {
      if (field.size() > kMaxMirrorValue) {
        findings.ignored = QStringLiteral("a field longer than %1 characters").arg(kMaxMirrorValue);
        account.clear();
        break;
      }
      const qsizetype blank = field.indexOf(u' ');
      // A field that was not valid text (not UTF-8, control characters) tells nothing.
      if (blank <= 0 || !IsClean(field)) continue;
      account.emplace(field.left(blank), field.mid(blank + 1).trimmed());
    }
  }
  const auto value = [&account](const char16_t* key) {
    const auto it = account.find(QString::fromUtf16(key));
    return it == account.end() ? QString() : it->second;
  };

  // Where the server saw this end: the account's source, else the response's Via.
  std::optional<HostPort> seen;
  if (const QString source = value(u"source"); !source.isEmpty()) seen = ParseHostPort(source);
  if (!seen) {
    const QString via = First(SipHeaderValues(response, u"Via", u"v"));
    const QString received = ViaParameter(via, u"received");
    const QString rport = ViaParameter(via, u"rport");
    if (!received.isEmpty() || !rport.isEmpty()) {
      seen = ParseHostPort(received.isEmpty() ? local_address : received);
      bool ok = false;
      const uint port = rport.toUInt(&ok);
      if (seen && ok && port > 0 && port <= 65535) seen->port = static_cast<int>(port);
    }
  }
  if (seen) {
    findings.seen_as = seen->Text();
    findings.behind_nat = seen->host != local_address || (seen->port > 0 && seen->port != local_port);
  }
  if (account.empty()) return findings;

  // The account must be of this very INVITE: its Via carries our branch.
  const QString sent_via = First(SipHeaderValues(sent_invite, u"Via", u"v"));
  const QString branch = ViaParameter(sent_via, u"branch");
  if (branch.isEmpty() || ViaParameter(value(u"via"), u"branch") != branch) {
    findings.ignored = QStringLiteral("its Via is not the one of this INVITE");
    return findings;
  }
  findings.mirrored = true;

  struct Change {
    QString field;
    HostPort sent;
    HostPort arrived;
    bool address;  // the field holds an address (not only a port)
  };
  std::vector<Change> changes;
  const auto compare = [&changes](const QString& field, const std::optional<HostPort>& sent,
                                  const std::optional<HostPort>& arrived, bool address) {
    if (!sent || !arrived) return;
    if (sent->host != arrived->host || sent->port != arrived->port) changes.push_back({field, *sent, *arrived, address});
  };
  compare(QStringLiteral("Via"), ViaSentBy(sent_via), ViaSentBy(value(u"via")), true);
  compare(QStringLiteral("Contact"), ContactHostPort(First(SipHeaderValues(sent_invite, u"Contact", u"m"))),
          ContactHostPort(value(u"contact")), true);
  compare(QStringLiteral("SDP c="), SdpAddress(SdpLine(sent_invite, u"c="), 3), SdpAddress(value(u"sdp-c"), 3), true);
  compare(QStringLiteral("SDP o="), SdpAddress(SdpLine(sent_invite, u"o="), 6), SdpAddress(value(u"sdp-o"), 6), true);
  const bool sdp_address_changed = std::any_of(changes.begin(), changes.end(), [](const Change& change) {
    return change.field.startsWith(u"SDP");
  });
  // A media port alone proves nothing; with the SDP's address rewritten it is part of the same rewrite.
  if (sdp_address_changed) {
    compare(QStringLiteral("SDP m="), SdpAudioPort(SdpLine(sent_invite, u"m=")), SdpAudioPort(value(u"sdp-m")), false);
  }

  for (const Change& change : changes) {
    // What a rewriting router writes is its own outside address: the one the
    // packet came from. Anything else is no evidence of a rewrite.
    if (change.address && (!seen || change.arrived.host != seen->host || change.sent.host == change.arrived.host)) {
      findings.ignored = QStringLiteral("%1 %2 is not where the request came from").arg(change.field, change.arrived.Text());
      findings.mirrored = false;
      return findings;
    }
  }
  // The request line, when it came whole.
  const QString sent_line = SipFirstLine(sent_invite);
  const QString arrived_line = value(u"request");
  if (arrived_line.endsWith(u" SIP/2.0") && arrived_line != sent_line) {
    findings.rewritten << QStringLiteral("Request-Line %1 → %2").arg(sent_line, arrived_line);
  }
  for (const Change& change : changes) {
    const QString sent = change.address ? change.sent.Text() : QString::number(change.sent.port);
    const QString arrived = change.address ? change.arrived.Text() : QString::number(change.arrived.port);
    findings.rewritten << QStringLiteral("%1 %2 → %3").arg(change.field, sent, arrived);
  }
  return findings;
}

}  // namespace Diagnostic
