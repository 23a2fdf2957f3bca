// revizerar-echo-server: the service's echo-test account, for the demo, the
// tests and providers who run it on a public address. See --help.
#include "tools/echo_server.h"

#include "platform/stop_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Accepts the text only when Qt parses it as an int and it lies within minimum..maximum, both ends
// included; on failure `*value` is left as it was. For example, "70000" against 0..65535 gives
// false, and so does an empty or non-numeric string.
bool ToInt(const QString& text, int minimum, int maximum, int* value) {
  bool ok = false;
  const int number = text.toInt(&ok);
  if (!ok || number < minimum || number > maximum) return false;
  *value = number;
  return true;
}

// The first line of a password file, without its line break; false when the
// file cannot be read or the line is empty.
bool ReadPasswordFile(const QString& path, std::string* password) {
  // An unreadable or missing file and a file whose first line is empty both end up as false, and
  // the caller reports both as "no password".
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The read is capped, so a file without line breaks is not read whole; only the first line, up
  // to that cap, becomes the password.
  QByteArray line = file.readLine(4096);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  // Stripping both '\n' and '\r' lets files with CRLF endings work, so "secret\r\n" gives
  // "secret". A first line holding only a line break ends up empty and is refused. Spaces inside
  // or at the end of the line are kept as part of the password.
  if (line.isEmpty()) return false;
  *password = line.toStdString();
  return true;
}

// Read only when neither --password nor --password-file is given. A variable that is set but empty
// counts as absent.
constexpr char kPasswordVariable[] = "REVIZERAR_ECHO_PASSWORD";

}  // namespace

// Parses and range-checks every option into echo::Options, binds the server, prints the listening
// line and serves until stopped. Exit code 2 means bad arguments, 1 means the signal descriptor or
// the sockets failed, and 0 means a normal stop.
int main(int argc, char** argv) {
  // SIGINT and SIGTERM are blocked, before any thread can exist to take them,
  // and waited for by the poll loop on a descriptor: no handler runs at an arbitrary
  // point, and a signal that arrives between two polls waits for the next one.
  const int stop_fd = OpenStopSignals();

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("revizerar-echo-server"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Plays the SIP service's echo-test account on UDP and TCP: answers an INVITE with 100 Trying and a digest\n"
      "challenge (MD5, qop auth), checks the answer against the password, then sends 180 Ringing and a 200 OK\n"
      "whose SDP points at its own RTP port, echoes the call's RTP back to its far end and answers BYE,\n"
      "OPTIONS and CANCEL.\n"
      "Each transaction is logged on stderr. When the sockets are bound it prints one line on stdout:\n"
      "  listening on ADDRESS:PORT (UDP, TCP), RTP on ADDRESS:RTPPORT\n"
      "It stops on SIGINT or SIGTERM, or after --duration seconds.\n"
      "On a public address: datagrams that are not SIP requests get no answer, RTP is echoed only within an\n"
      "established call to its far end at a G.711 call's rate, and calls, nonces and connections are bounded\n"
      "and timed out (see the limits below). The password comes from --password, --password-file or the\n"
      "environment variable REVIZERAR_ECHO_PASSWORD, in that order; a password on the command line is\n"
      "visible to every user of the host."));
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
  const QCommandLineOption public_address({QStringLiteral("public-address")},
                                          QStringLiteral("IPv4 address named in the SDP and the Contact, the one "
                                                         "callers reach this host at (default: --address; "
                                                         "required with --address 0.0.0.0)."),
                                          QStringLiteral("address"));
  const QCommandLineOption password_file({QStringLiteral("password-file")},
                                         QStringLiteral("Read the password from the first line of this file."),
                                         QStringLiteral("path"));
  const QCommandLineOption max_calls({QStringLiteral("max-calls")},
                                     QStringLiteral("Calls held at once, challenged ones included; a new call "
                                                    "beyond gets 503 (default 1000)."),
                                     QStringLiteral("count"), QStringLiteral("1000"));
  const QCommandLineOption call_timeout({QStringLiteral("call-timeout")},
                                        QStringLiteral("Free a call after this many seconds without a SIP message "
                                                       "or RTP packet (default 60)."),
                                        QStringLiteral("seconds"), QStringLiteral("60"));
  const QCommandLineOption max_call_length({QStringLiteral("max-call-length")},
                                           QStringLiteral("End an established call with our BYE after this many "
                                                          "seconds (default 600)."),
                                           QStringLiteral("seconds"), QStringLiteral("600"));
  const QCommandLineOption nonce_life({QStringLiteral("nonce-life")},
                                      QStringLiteral("Seconds a nonce is accepted after its challenge (default "
                                                     "30)."),
                                      QStringLiteral("seconds"), QStringLiteral("30"));
  const QCommandLineOption max_connections({QStringLiteral("max-connections")},
                                           QStringLiteral("TCP connections at once; more are closed as they "
                                                          "come (default 256)."),
                                           QStringLiteral("count"), QStringLiteral("256"));
  const QCommandLineOption tcp_idle({QStringLiteral("tcp-idle-timeout")},
                                    QStringLiteral("Close a TCP connection that sends nothing for this many "
                                                   "seconds, unless its call is established (default 60)."),
                                    QStringLiteral("seconds"), QStringLiteral("60"));
  const QCommandLineOption password({QStringLiteral("password")},
                                    QStringLiteral("Password the digest answer must be made with (default "
                                                   "Vex7Onid)."),
                                    QStringLiteral("password"), QStringLiteral("Vex7Onid"));
  const QCommandLineOption realm({QStringLiteral("realm")},
                                 QStringLiteral("Digest realm (default: the public address)."),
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
  const QCommandLineOption lose_received({QStringLiteral("lose-received-percent")},
                                        QStringLiteral("Misbehave: take this share of each caller's RTP, at random "
                                                       "(never more than a packet off the share), "
                                                       "as lost on its way here: neither echoed nor counted in "
                                                       "the receiver reports."),
                                        QStringLiteral("percent"), QStringLiteral("0"));
  const QCommandLineOption answer_delay({QStringLiteral("answer-delay-ms")},
                                        QStringLiteral("Misbehave: hold every answer to an INVITE this many "
                                                       "milliseconds, as a slow server does (default 0)."),
                                        QStringLiteral("ms"), QStringLiteral("0"));
  const QCommandLineOption duration({QStringLiteral("duration")},
                                    QStringLiteral("Stop after this many seconds (default 0: run until SIGINT or "
                                                   "SIGTERM)."),
                                    QStringLiteral("seconds"), QStringLiteral("0"));
  parser.addOptions({address, port, rtp_port, password, realm, unauthorized, never_answer, challenge_forever,
                     bye_after, no_contact, coalesce, gap, duration, public_address, password_file, max_calls,
                     call_timeout, max_call_length, nonce_life, max_connections, tcp_idle, answer_delay});
  parser.addOption(lose_received);
  parser.process(app);

  echo::Options options;
  options.address = parser.value(address).toStdString();
  int number = 0;
  // showHelp prints the help and exits with the given code, so the cast below only ever sees a
  // value already within 0..65535. Port 0 is passed through so that Start picks a free port.
  if (!ToInt(parser.value(port), 0, 65535, &number)) parser.showHelp(2);
  options.port = static_cast<uint16_t>(number);
  if (!ToInt(parser.value(rtp_port), 0, 65535, &number)) parser.showHelp(2);
  options.rtp_port = static_cast<uint16_t>(number);
  options.public_address = parser.value(public_address).toStdString();
  // Both options given is an argument error, so this exits with 2 before either one is read.
  if (parser.isSet(password) && parser.isSet(password_file)) {
    std::fprintf(stderr, "revizerar-echo-server: --password and --password-file exclude each other\n");
    return 2;
  }
  // The password is taken from the first source present, in this order: --password,
  // --password-file, the environment variable, then the option's default. An explicit --password
  // "" is set and so gives an empty password, while an empty environment variable falls through to
  // the default.
  if (parser.isSet(password)) {
    options.password = parser.value(password).toStdString();
  } else if (parser.isSet(password_file)) {
    if (!ReadPasswordFile(parser.value(password_file), &options.password)) {
      std::fprintf(stderr, "revizerar-echo-server: no password in %s\n",
                   parser.value(password_file).toLocal8Bit().constData());
      return 2;
    }
  } else if (const QByteArray value = qgetenv(kPasswordVariable); !value.isEmpty()) {
    options.password = value.toStdString();
  } else {
    // value() of an option that was not set returns its declared default, so this takes the same
    // default text that Options already holds.
    options.password = parser.value(password).toStdString();
  }
  // Each limit is written straight into its Options field. Any out-of-range value, such as
  // --max-calls 0, exits here through showHelp(2), so a field never keeps a rejected number.
  if (!ToInt(parser.value(max_calls), 1, 1000000, &options.max_calls)) parser.showHelp(2);
  if (!ToInt(parser.value(call_timeout), 1, 86400, &options.call_timeout_s)) parser.showHelp(2);
  if (!ToInt(parser.value(max_call_length), 1, 86400, &options.max_call_s)) parser.showHelp(2);
  if (!ToInt(parser.value(nonce_life), 1, 3600, &options.nonce_life_s)) parser.showHelp(2);
  if (!ToInt(parser.value(max_connections), 1, 100000, &options.max_connections)) parser.showHelp(2);
  if (!ToInt(parser.value(tcp_idle), 1, 86400, &options.tcp_idle_s)) parser.showHelp(2);
  options.realm = parser.value(realm).toStdString();
  options.reason_unauthorized = parser.isSet(unauthorized);
  options.never_answer = parser.isSet(never_answer);
  options.challenge_forever = parser.isSet(challenge_forever);
  // Only parsed when given; otherwise bye_after_s stays -1, which means no BYE of our own. A value
  // of 0 is allowed and ends the call with our BYE as soon as it is acked.
  if (parser.isSet(bye_after) && !ToInt(parser.value(bye_after), 0, 86400, &options.bye_after_s)) parser.showHelp(2);
  options.no_contact = parser.isSet(no_contact);
  options.coalesce = parser.isSet(coalesce);
  if (!ToInt(parser.value(gap), 0, 10000, &options.gap_ms)) parser.showHelp(2);
  if (!ToInt(parser.value(answer_delay), 0, 60000, &options.answer_delay_ms)) parser.showHelp(2);
  // The upper bound is one year of seconds, 86400 * 365 = 31536000, which fits comfortably in an
  // int.
  if (!ToInt(parser.value(duration), 0, 86400 * 365, &options.duration_s)) parser.showHelp(2);
  // A percentage from 0 to 100, where 100 takes every received RTP packet as lost.
  if (!ToInt(parser.value(lose_received), 0, 100, &options.lose_received_percent)) parser.showHelp(2);

  // The descriptor is checked only after parsing, so --help and argument errors still work even
  // when the stop signals could not be set up.
  if (stop_fd < 0) {
    std::perror("revizerar-echo-server: signalfd");
    return 1;
  }
  options.stop_fd = stop_fd;

  // The server gets its own copy of the options, so later changes to `options` here do not reach
  // it.
  echo::Server server(options);
  std::string error;
  // Start binds the sockets. On failure its message goes to stderr and the exit code is 1, which
  // keeps a bind failure apart from an argument error (2).
  if (!server.Start(&error)) {
    std::fprintf(stderr, "revizerar-echo-server: %s\n", error.c_str());
    return 1;
  }
  // The ports are read from the server rather than from the options, because a requested 0 is
  // replaced by the port that was actually bound. For example, --port 0 may print 40213. The
  // address printed is --address, not --public-address.
  std::printf("listening on %s:%u (UDP, TCP), RTP on %s:%u\n", options.address.c_str(), server.SipPort(),
              options.address.c_str(), server.RtpPort());
  // Stdout is usually block-buffered when it is a pipe, so without this flush a process waiting
  // for the listening line would not see it until the server exits.
  std::fflush(stdout);
  // Serve blocks until stop_fd becomes readable on SIGINT or SIGTERM, or until --duration has
  // passed. Both ways of stopping end with exit code 0.
  server.Serve();
  return 0;
}
