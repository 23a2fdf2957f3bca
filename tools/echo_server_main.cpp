// revizerar-echo-server: the service's echo-test account on loopback, for the
// demo and the tests. See --help.
#include "tools/echo_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>

namespace {

bool ToInt(const QString& text, int minimum, int maximum, int* value) {
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok || number < minimum || number > maximum) return false;
  *value = number;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM are blocked, before any thread can exist to take them,
  // and read from a signalfd by the poll loop: no handler runs at an arbitrary
  // point, and a signal that arrives between two polls waits for the next one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  const int stop_fd = signalfd(-1, &stop_signals, SFD_NONBLOCK | SFD_CLOEXEC);

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("revizerar-echo-server"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Plays the SIP service's echo-test account on UDP and TCP: answers an INVITE with 100 Trying and a digest\n"
      "challenge (MD5, qop auth), checks the answer against the password, then sends 180 Ringing and a 200 OK\n"
      "whose SDP points at its own RTP port, echoes every RTP packet back to its sender and answers BYE.\n"
      "Each transaction is logged on stderr. When the sockets are bound it prints one line on stdout:\n"
      "  listening on ADDRESS:PORT (UDP, TCP), RTP on ADDRESS:RTPPORT\n"
      "It stops on SIGINT or SIGTERM, or after --duration seconds."));
  parser.addHelpOption();
  const QCommandLineOption address({QStringLiteral("address")},
                                   QStringLiteral("IPv4 address to listen on (default 127.0.0.1)."),
                                   QStringLiteral("address"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption port({QStringLiteral("port")},
                                QStringLiteral("SIP port for UDP and TCP (default 5060); 0 picks a free port and "
                                               "prints it in the listening line."),
                                QStringLiteral("port"), QStringLiteral("5060"));
  const QCommandLineOption rtp_port({QStringLiteral("rtp-port")},
                                    QStringLiteral("RTP port (default 0: a free port)."), QStringLiteral("port"),
                                    QStringLiteral("0"));
  const QCommandLineOption password({QStringLiteral("password")},
                                    QStringLiteral("Password the digest answer must be made with (default "
                                                   "Vex7Onid)."),
                                    QStringLiteral("password"), QStringLiteral("Vex7Onid"));
  const QCommandLineOption realm({QStringLiteral("realm")},
                                 QStringLiteral("Digest realm (default: the listening address)."),
                                 QStringLiteral("realm"));
  const QCommandLineOption unauthorized({QStringLiteral("reason-unauthorized")},
                                        QStringLiteral("Challenge with \"401 Unauthorized\" instead of \"401 "
                                                       "Authentication required\"."));
  const QCommandLineOption never_answer({QStringLiteral("never-answer")},
                                        QStringLiteral("Misbehave: log requests and send nothing at all."));
  const QCommandLineOption challenge_forever({QStringLiteral("challenge-forever")},
                                             QStringLiteral("Misbehave: answer every INVITE with a new 401, "
                                                            "whatever its credentials."));
  const QCommandLineOption bye_after({QStringLiteral("bye-after")},
                                     QStringLiteral("Misbehave: end each call with our own BYE this many seconds "
                                                    "after its ACK."),
                                     QStringLiteral("seconds"));
  const QCommandLineOption no_contact({QStringLiteral("no-contact")},
                                      QStringLiteral("Misbehave: leave the Contact header out of the 200 OK."));
  const QCommandLineOption coalesce({QStringLiteral("coalesce")},
                                    QStringLiteral("Send 100 Trying and 180 Ringing in one write (over TCP the "
                                                   "caller reads both at once)."));
  const QCommandLineOption gap({QStringLiteral("gap-ms")},
                               QStringLiteral("Pause between the responses to one INVITE, milliseconds (default "
                                              "100)."),
                               QStringLiteral("ms"), QStringLiteral("100"));
  const QCommandLineOption duration({QStringLiteral("duration")},
                                    QStringLiteral("Stop after this many seconds (default 0: run until SIGINT or "
                                                   "SIGTERM)."),
                                    QStringLiteral("seconds"), QStringLiteral("0"));
  parser.addOptions({address, port, rtp_port, password, realm, unauthorized, never_answer, challenge_forever,
                     bye_after, no_contact, coalesce, gap, duration});
  parser.process(app);

  echo::Options options;
  options.address = parser.value(address).toStdString();
  int number = 0;
  if (!ToInt(parser.value(port), 0, 65535, &number)) parser.showHelp(2);
  options.port = static_cast<uint16_t>(number);
  if (!ToInt(parser.value(rtp_port), 0, 65535, &number)) parser.showHelp(2);
  options.rtp_port = static_cast<uint16_t>(number);
  options.password = parser.value(password).toStdString();
  options.realm = parser.value(realm).toStdString();
  options.reason_unauthorized = parser.isSet(unauthorized);
  options.never_answer = parser.isSet(never_answer);
  options.challenge_forever = parser.isSet(challenge_forever);
  if (parser.isSet(bye_after) && !ToInt(parser.value(bye_after), 0, 86400, &options.bye_after_s)) parser.showHelp(2);
  options.no_contact = parser.isSet(no_contact);
  options.coalesce = parser.isSet(coalesce);
  if (!ToInt(parser.value(gap), 0, 10000, &options.gap_ms)) parser.showHelp(2);
  if (!ToInt(parser.value(duration), 0, 86400 * 365, &options.duration_s)) parser.showHelp(2);

  if (stop_fd < 0) {
    std::perror("revizerar-echo-server: signalfd");
    return 1;
  }
  options.stop_fd = stop_fd;

  echo::Server server(options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "revizerar-echo-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s:%u (UDP, TCP), RTP on %s:%u\n", options.address.c_str(), server.SipPort(),
              options.address.c_str(), server.RtpPort());
  std::fflush(stdout);
  server.Serve();
  return 0;
}
