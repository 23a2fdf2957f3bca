#include "report/http/http_tls_socket.h"

#include <QUrl>

bool CSecureHTTPEvtSyncSocket::OnPreHandshake() { return true; }

uint32_t CSecureHTTPEvtSyncSocket::OnSend(std::span<WriteBuffer> buffers) {
  if (Port() == 80 || buffers.empty() || buffers[0].length <= 6 || buffers[0].data == nullptr) return 0;
  const QByteArray head = QByteArray::fromRawData(buffers[0].data, buffers[0].length);
  // The Host line of the head: at the start of a line, before the blank line.
  qsizetype end_of_head = head.indexOf("\r\n\r\n");
  if (end_of_head < 0) end_of_head = head.size();
  qsizetype line = -1;
  for (qsizetype at = head.indexOf("Host:"); at >= 0 && at < end_of_head; at = head.indexOf("Host:", at + 1)) {
    if (at == 0 || head[at - 1] == '\n') {
      line = at;
      break;
    }
  }
  if (line < 0) return 0;
  const qsizetype line_end = head.indexOf("\r\n", line);
  if (line_end < 0) return 0;
  const QByteArray value = head.mid(line + 5, line_end - line - 5).trimmed();
  const qsizetype bracket = value.lastIndexOf(']');
  const bool has_port = value.indexOf(':', bracket < 0 ? 0 : bracket) >= 0;
  // The line names the host as typed or, as the client writes it, in its
  // ASCII (IDNA) form.
  const QByteArray ace = QUrl::toAce(Host());
  if (has_port || !(value.contains(Host().toUtf8()) || (!ace.isEmpty() && value.contains(ace)))) return 0;
  const uint32_t former = buffers[0].length;
  head_copy_ = head.left(line_end) + ':' + QByteArray::number(Port()) + head.mid(line_end);
  buffers[0] = {head_copy_.constData(), static_cast<uint32_t>(head_copy_.size())};
  return former;
}
