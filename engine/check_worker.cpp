#include "engine/check_worker.h"

#include "engine/check_details_source.h"
#include "engine/evaluators.h"
#include "engine/helpers.h"
#include "engine/media_statistics_source.h"
#include "engine/resources.h"
#include "engine/text_format.h"
#include "platform/resolver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <ctime>
#include <exception>

namespace {

// Title of the Interrupted item that a cancelled run adds for a node it did not reach.
std::optional<uint16_t> InterruptedTitleId(CheckId id) {
  switch (id) {
    case CheckId::Service: return 1053;
    case CheckId::Dns: return 1055;
    case CheckId::Internet: return 1056;
    case CheckId::Route: return std::nullopt;
    case CheckId::Audio: return 1068;
    case CheckId::SipTcpA:
    case CheckId::SipTcpB: return 1030;
    case CheckId::SipUdpConnect: return 1031;
    case CheckId::SipUdpCall: return 1061;
  }
  return std::nullopt;
}

std::shared_ptr<CheckNode> MakeNode(CheckId id, std::shared_ptr<Diagnostic::Module> module, Evaluator evaluator,
                                    std::shared_ptr<CheckNode> ok_next, std::shared_ptr<CheckNode> fail_next) {
  auto node = std::make_shared<CheckNode>();
  node->id = id;
  node->module = std::move(module);
  node->evaluator = evaluator;
  node->okNext = std::move(ok_next);
  node->failNext = std::move(fail_next);
  return node;
}

}  // namespace

CheckWorker::CheckWorker(CheckWorkerListener* listener, CheckRegistry registry)
    : listener_(listener), registry_(std::move(registry)), settings_(&DefaultCheckSettings()) {}

CheckWorker::~CheckWorker() {
  Cancel();
  {
    std::lock_guard lock(queue_lock_);
    queued_.reset();
  }
  if (OnWorkerThread()) {
    // A thread cannot wait for itself: it is let go and ends as soon as the
    // listener call that destroys the worker returns.
    released_->store(true);
    thread_.detach();
    return;
  }
  Wait();
}

namespace {

// The worker whose sequence runs on this thread; set by the thread itself, so
// that no thread reads thread_ while another may be writing it.
thread_local const CheckWorker* running_worker = nullptr;

}  // namespace

bool CheckWorker::OnWorkerThread() const { return running_worker == this; }

void CheckWorker::Start(const CheckSettings* settings) { StartThread(settings, std::nullopt); }

void CheckWorker::StartSingle(const CheckSettings* settings, CheckId check) { StartThread(settings, check); }

void CheckWorker::StartThread(const CheckSettings* settings, std::optional<CheckId> single) {
  // A program that forgot a folder's registration would otherwise run a tree
  // with a hole in it; that is the program's fault, told at once to its caller.
  if (const QStringList missing = registry_.MissingFactories(); !missing.isEmpty()) {
    throw std::logic_error("check registry without factories: " + missing.join(QLatin1String(", ")).toStdString());
  }
  if (OnWorkerThread()) {
    // Called from a listener call of the running sequence: the settings and
    // results are in use until it ends, so the run waits its turn.
    std::lock_guard lock(queue_lock_);
    queued_ = QueuedRun{settings, single};
    cancel_.store(0);
    return;
  }
  Wait();
  settings_ = settings != nullptr ? settings : &DefaultCheckSettings();
  // The flag is cleared here, before the thread exists, so that a cancel
  // request made right after Start() is never lost.
  cancel_.store(0);
  // The thread starts only once thread_ holds it (it takes the lock first), so
  // a listener that destroys the worker at once finds a thread to let go.
  std::lock_guard lock(queue_lock_);
  thread_ = std::thread([this, single, released = released_] { ThreadProc(single, released); });
}

void CheckWorker::Cancel() { cancel_.store(1); }

void CheckWorker::Wait() {
  if (thread_.joinable() && !OnWorkerThread()) thread_.join();
}

void CheckWorker::OnLine(const QString& text, int level) {
  if (listener_ != nullptr) listener_->OnLine(text, level);
}

void CheckWorker::ThreadProc(std::optional<CheckId> single, std::shared_ptr<std::atomic<bool>> released) {
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  std::srand(static_cast<unsigned>(std::time(nullptr) + ticks));
  {
    std::lock_guard lock(queue_lock_);
  }
  running_worker = this;
  for (;;) {
    try {
      RunSequence(single);
    } catch (const std::exception& error) {
      OnLine(Format(u"The check run stopped on an error: %s", QString::fromLocal8Bit(error.what())), 1);
    } catch (...) {
      OnLine(QStringLiteral("The check run stopped on an unknown error."), 1);
    }
    if (listener_ != nullptr) listener_->OnFinished();
    // The listener may have destroyed the worker: nothing of it is touched then.
    if (released->load()) {
      running_worker = nullptr;
      return;
    }
    std::lock_guard lock(queue_lock_);
    if (!queued_) {
      running_worker = nullptr;
      return;
    }
    settings_ = queued_->settings != nullptr ? queued_->settings : &DefaultCheckSettings();
    single = queued_->single;
    queued_.reset();
  }
}

std::shared_ptr<CheckNode> CheckWorker::BuildTree(std::vector<std::shared_ptr<CheckNode>>& all) {
  const CheckSettings& s = *settings_;
  // Leaves first, so that every node can point at the ones built before it.
  sip_udp_call_ = registry_.sip(this, s.serviceHost, s.echoUri, s.sipUser, s.sipPassword, QStringLiteral("UDP"), true);
  sip_udp_connect_ =
      registry_.sip(this, s.serviceHost, s.echoUri, s.sipUser, s.sipPassword, QStringLiteral("UDP"), false);
  sip_tcp_connect_ =
      registry_.sip(this, s.serviceHost, s.echoUri, s.sipUser, s.sipPassword, QStringLiteral("TCP"), false);
  auto udp_call = MakeNode(CheckId::SipUdpCall, sip_udp_call_, registry_.sipCheck, nullptr, nullptr);
  auto udp_connect = MakeNode(CheckId::SipUdpConnect, sip_udp_connect_, registry_.sipCheck, udp_call, nullptr);
  auto tcp_a = MakeNode(CheckId::SipTcpA, sip_tcp_connect_, registry_.sipCheck, udp_call, udp_call);
  auto tcp_b = MakeNode(CheckId::SipTcpB, sip_tcp_connect_, registry_.sipCheck, udp_connect, udp_connect);
  audio_ = registry_.audio(this);
  auto audio = MakeNode(CheckId::Audio, audio_, registry_.audioDevices, tcp_a, tcp_b);
  auto route = MakeNode(CheckId::Route, registry_.trace(this, s.serviceHost), registry_.route, audio, audio);
  auto internet = MakeNode(CheckId::Internet, registry_.ping(this, s.referenceHost), registry_.internet, route, nullptr);
  auto dns = MakeNode(CheckId::Dns, registry_.ping(this, s.brandSite), registry_.dns, route, internet);
  auto service = MakeNode(CheckId::Service, registry_.ping(this, s.serviceHost), registry_.service, route, dns);
  all = {udp_call, udp_connect, tcp_a, tcp_b, audio, route, internet, dns, service};
  return service;
}

void CheckWorker::RunSequence(std::optional<CheckId> single) {
  results_.clear();
  runs_.clear();
  OnLine(Format(u"CustomerId: %s", ResourceString(10005)), 0);
  AppendLoginDomainItem();

  std::vector<std::shared_ptr<CheckNode>> all;
  std::shared_ptr<CheckNode> current = BuildTree(all);
  if (single) {
    for (const auto& node : all) {
      if (node->id == *single) current = node;
    }
    current->okNext.reset();
    current->failNext.reset();
  }

  float progress = 0.0f;
  while (current) {
    CheckNode& node = *current;
    Diagnostic::Module& module = *node.module;
    const QString title = module.Title();
    OnLine(title, 1);
    OnLine(QString(), 0);
    if (listener_ != nullptr) listener_->OnCheckTimeLimit(module.TimeLimitMs());
    OnLine(Format(ResourceString(1012), title), 0);

    const int remaining = std::max(NodeDepth(node.okNext.get()), NodeDepth(node.failNext.get()));
    progress = progress + (100.0f - progress) / static_cast<float>(remaining + 1);

    bool verdict = module.Run();
    const size_t first_item = results_.size();
    if (node.evaluator != nullptr) verdict = node.evaluator(*this, node);
    for (size_t i = first_item; i < results_.size(); ++i) {
      if (results_[i]->check.isEmpty()) results_[i]->check = CheckName(node.id);
    }

    const QString& branch_text = verdict ? node.okText : node.failText;
    if (!branch_text.isEmpty()) OnLine(branch_text, 1);
    std::shared_ptr<CheckNode> next = verdict ? node.okNext : node.failNext;

    const uint32_t duration_ms =
        module.EndTime() == 0 ? 0 : static_cast<uint32_t>(module.EndTime() - module.StartTime());
    OnLine(Format(ResourceString(1013), DurationText(duration_ms)), 0);
    OnLine(Format(u" - %s\r\n", ResourceString(module.Result() ? 1020 : 1021)), 1);
    runs_.push_back(CheckRun{node.id, title, module.Result(), verdict, duration_ms, {}});
    if (const auto* details = dynamic_cast<const Diagnostic::CheckDetailsSource*>(&module)) {
      runs_.back().details = details->Details();
    }
    if (listener_ != nullptr) listener_->OnProgress(static_cast<int>(progress));

    current = std::move(next);
    if (cancel_.load() != 0) {
      AppendInterrupted(current.get());
      break;
    }
  }
  CrossCheckResults(results_, settings_->serviceHost);
}

std::map<QString, QString> CheckWorker::MediaStatistics() const {
  const auto* source = dynamic_cast<const Diagnostic::MediaStatisticsSource*>(sip_udp_call_.get());
  return source != nullptr ? source->Statistics() : std::map<QString, QString>();
}

void CheckWorker::AppendLoginDomainItem() {
  const QString& domain = settings_->loginDomainNotFound;
  if (domain.isEmpty()) return;
  // When the fallback does not resolve either, the name service itself is
  // the fault, and the checks that follow name it.
  if (LookupIPv4(settings_->serviceHost).addresses_be.empty()) return;
  OnLine(Format(u"The login's domain %s does not exist; the checks use %s", domain, settings_->serviceHost), 0);
  results_.push_back(LoginDomainNotFoundItem(domain, settings_->serviceHost));
}

void CheckWorker::AppendInterrupted(const CheckNode* next) {
  for (const CheckNode* node = next; node != nullptr; node = node->okNext.get()) {
    const std::optional<uint16_t> title = InterruptedTitleId(node->id);
    if (!title) continue;
    auto item = std::make_shared<ResultItem>();
    item->rating = Rating::Interrupted;
    item->title = ResourceString(*title);
    item->check = CheckName(node->id);
    results_.push_back(std::move(item));
  }
}
