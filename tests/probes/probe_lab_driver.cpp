// Runs one ICMP check of the tree with its evaluator, the way the worker runs
// it, or the whole tree (the sound device and SIP nodes are checks this driver
// does not bring, which fail at once), and prints what the tests read:
// every reported line, each check run with its outcome and verdict, the ping
// and trace modules' values, the result items with the overall rating, the
// permission hint and the socket kind this process gets. Texts are printed on
// one line each with \\, \r, \n and \t escaped.
//
//   probe_lab_driver service|dns|internet|route HOST
//   probe_lab_driver tree SERVICE_HOST BRAND_SITE REFERENCE_HOST
#include "engine/check_worker.h"
#include "engine/resources.h"
#include "media/media_checks.h"
#include "platform/icmp.h"
#include "platform/resolver.h"
#include "probes/icmp_ping.h"
#include "probes/probe_checks.h"
#include "probes/tracert.h"
#include "sip/sip_checks.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QByteArray Escaped(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\r')) out += QStringLiteral("\\r");
    else if (c == QLatin1Char('\n')) out += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t')) out += QStringLiteral("\\t");
    else out += c;
  }
  return out.toUtf8();
}

void Print(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A check this driver does not bring (the sound devices, SIP): it fails at
// once under the check's own title, and the engine's evaluator judges it.
class NotInThisDriver : public Diagnostic::Module {
 public:
  NotInThisDriver(Diagnostic::ModuleListener* listener, QString title) : Module(listener), title_(std::move(title)) {}
  bool Run() override { return false; }
  void Stop() override {}
  bool Result() const override { return false; }
  QString Title() const override { return title_; }

 private:
  QString title_;
};

class Printer : public CheckWorkerListener {
 public:
  void OnLine(const QString& text, int level) override { Print("line " + QByteArray::number(level) + " " + Escaped(text)); }
  void StartIdleTimer() override {}
  void OnProgress(int) override {}
  void OnFinished() override {}
};

}  // namespace

int main(int argc, char** argv) {
  const bool tree = argc == 5 && std::strcmp(argv[1], "tree") == 0;
  if (argc != 3 && !tree) {
    std::fprintf(stderr, "usage: %s service|dns|internet|route HOST\n       %s tree SERVICE BRAND REFERENCE\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::optional<CheckId> check = CheckIdFromName(QString::fromLocal8Bit(argv[1]));
  if (!tree && (!check || *check == CheckId::Audio || *check >= CheckId::SipTcpA)) {
    std::fprintf(stderr, "not an ICMP check: %s\n", argv[1]);
    return 2;
  }

  // The program's evaluators judge every node; the sound device and SIP
  // modules are this driver's own.
  CheckRegistry registry;
  RegisterProbeChecks(registry);
  RegisterSipChecks(registry);
  RegisterMediaChecks(registry);
  registry.audio = [](Diagnostic::ModuleListener* listener) {
    return std::make_shared<NotInThisDriver>(listener, ResourceString(147));
  };
  registry.sip = [](Diagnostic::ModuleListener* listener, const QString&, const QString&, const QString&,
                    const QString&, const QString& transport, bool media) {
    return std::make_shared<NotInThisDriver>(listener, ResourceString(media ? 142 : 123) + transport);
  };
  // Keep the module of the check we run, to print its values afterwards.
  auto kept = std::make_shared<std::vector<std::shared_ptr<Diagnostic::Module>>>();
  const auto ping = registry.ping;
  const auto trace = registry.trace;
  registry.ping = [ping, kept](Diagnostic::ModuleListener* listener, const QString& target) {
    auto module = ping(listener, target);
    kept->push_back(module);
    return module;
  };
  registry.trace = [trace, kept](Diagnostic::ModuleListener* listener, const QString& target) {
    auto module = trace(listener, target);
    kept->push_back(module);
    return module;
  };

  CheckSettings settings;
  if (tree) {
    settings.serviceHost = QString::fromLocal8Bit(argv[2]);
    settings.brandSite = QString::fromLocal8Bit(argv[3]);
    settings.referenceHost = QString::fromLocal8Bit(argv[4]);
  } else {
    settings.serviceHost = settings.brandSite = settings.referenceHost = QString::fromLocal8Bit(argv[2]);
  }
  Printer printer;
  CheckWorker worker(&printer, registry);
  if (tree) {
    worker.Start(&settings);
  } else {
    worker.StartSingle(&settings, *check);
  }
  worker.Wait();

  for (const CheckRun& run : worker.Runs()) {
    Print("result " + QByteArray::number(run.result ? 1 : 0) + " verdict " + QByteArray::number(run.verdict ? 1 : 0) +
          " " + CheckName(run.id).toUtf8());
  }
  for (const auto& module : *kept) {
    if (module->StartTime() == 0) continue;  // built for the tree, not run
    if (const auto* p = dynamic_cast<const Diagnostic::ICMPPing*>(module.get())) {
      Print(QStringLiteral("ping sent=%1 received=%2 lost=%3 loss=%4 min=%5 max=%6 total=%7 avg=%8")
                .arg(p->Sent()).arg(p->Received()).arg(p->Lost()).arg(p->LossPercent()).arg(p->MinimumTime())
                .arg(p->MaximumTime()).arg(p->TotalTime()).arg(p->AverageTime()).toUtf8());
    }
    if (const auto* t = dynamic_cast<const Diagnostic::Tracert*>(module.get())) {
      int ttl = 0;
      for (const Diagnostic::HopRecord& hop : t->Hops()) {
        Print(QStringLiteral("hop %1 %2 %3 %4 %5 %6 ")
                  .arg(++ttl).arg(hop.address == 0 ? QStringLiteral("0") : DottedIPv4(hop.address))
                  .arg(hop.averageTime).arg(hop.probeTimes[0]).arg(hop.probeTimes[1]).arg(hop.probeTimes[2])
                  .toUtf8() + Escaped(hop.hostName));
      }
    }
  }
  for (const auto& item : worker.Results()) {
    Print("item " + RatingName(item->rating).toUtf8() + "\t" + Escaped(item->title) + "\t" + Escaped(item->value) +
          "\t" + Escaped(item->recommendation));
  }
  Print("overall " + RatingName(OverallRating(worker.Results())).toUtf8() + " " +
        QByteArray(HasRecommendation(worker.Results()) ? "recommendations" : "none"));
  Print("hint " + Escaped(IcmpPermissionHint()));
  uint32_t error = 0;
  const std::unique_ptr<IcmpEchoSocket> socket = IcmpEchoSocket::Open(&error);
  Print(!socket ? "socket none " + QByteArray::number(error)
                : socket->Kind() == IcmpSocketKind::kDatagram ? QByteArray("socket datagram") : QByteArray("socket raw"));
  return 0;
}
