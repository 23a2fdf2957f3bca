#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A small network of namespaces for the ICMP tests: hosts and kernel
// forwarding routers joined by veth pairs, with their own hosts files.
// Names carry the test's tag and process id; everything made here is removed
// by the destructor, and labs left behind by a test process that died are
// removed when the next lab of any tag is made. Needs root.
class NetnsLab {
 public:
  explicit NetnsLab(const QString& tag);
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // False once any step failed; Error() says which.
  bool Ok() const { return error_.isEmpty(); }
  QString Error() const { return error_; }

  // The system name of a namespace of this lab.
  QString Name(const QString& node) const;

  // A namespace with loopback up. A router forwards and sends its ICMP
  // errors without rate limits (the tests send many probes in a burst).
  void AddHost(const QString& node);
  void AddRouter(const QString& node);
  // A veth pair between two nodes; addresses in CIDR form ("10.1.1.2/24").
  void Connect(const QString& node_a, const QString& address_a, const QString& node_b, const QString& address_b);
  void AddAddress(const QString& node, const QString& device, const QString& address);
  // "ip route add ARGS" in the node.
  void Route(const QString& node, const QStringList& args);
  void Sysctl(const QString& node, const QString& key, const QString& value);
  // Loads an nftables ruleset into the node.
  void Nft(const QString& node, const QString& ruleset);
  // The hosts file that commands run in the node see, with only files for
  // host lookups and a loopback name server: no lookup leaves the lab.
  void HostsFile(const QString& node, const QString& hosts);

  // Runs a command in the node, unprivileged as user and group 65534 (nobody)
  // with no capabilities when asked. Waits at most `timeout_ms`.
  struct Output {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
  };
  Output Exec(const QString& node, const QStringList& command, bool unprivileged = false,
              int timeout_ms = 60000) const;
  // The same command line, for starting several at once with QProcess.
  QStringList ExecArgs(const QString& node, const QStringList& command, bool unprivileged = false) const;

  // Runs `ip ARGS`; records a failure.
  void Ip(const QStringList& args);

 private:
  void Run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray());

  QString prefix_;
  QString error_;
  std::vector<QString> namespaces_;
  std::vector<QString> etc_dirs_;
  bool made_etc_netns_ = false;
  int links_ = 0;
};
