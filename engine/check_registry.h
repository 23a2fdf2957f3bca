#pragma once

#include "engine/check_node.h"
#include "engine/module.h"

#include <QString>

#include <functional>
#include <memory>

// How the worker makes the modules of a run and which evaluator judges each
// node. The engine only knows the module interface; the folders that bring a
// check (probes, SIP, media) install their factory and evaluators here. What
// nobody installed is a stand-in that reports that the check is not available
// in this build and fails. Filled on any thread before it is handed to the
// worker, which copies it; the worker calls the factories on its thread when
// a run starts, each evaluator right after its node's module has run.
struct CheckRegistry {
  using HostModuleFactory =
      std::function<std::shared_ptr<Diagnostic::Module>(Diagnostic::ModuleListener* listener, const QString& host)>;
  using AudioModuleFactory = std::function<std::shared_ptr<Diagnostic::Module>(Diagnostic::ModuleListener* listener)>;
  using SipModuleFactory = std::function<std::shared_ptr<Diagnostic::Module>(
      Diagnostic::ModuleListener* listener, const QString& serviceHost, const QString& echoUri,
      const QString& sipUser, const QString& sipPassword, const QString& transport, bool media)>;

  CheckRegistry();

  HostModuleFactory ping;    // 10 echo requests of 512 bytes to the host
  HostModuleFactory trace;   // route trace to the host
  AudioModuleFactory audio;  // sound device check
  SipModuleFactory sip;      // SIP check: transport "TCP" or "UDP", media on or off

  // Until the folder that brings the check installs its own (probes/ the
  // first four, media/ the sound devices', sip/ the SIP one), these judge by
  // the module's outcome alone.
  Evaluator service;
  Evaluator dns;
  Evaluator internet;
  Evaluator route;
  Evaluator audioDevices;
  Evaluator sipCheck;
};

// The stand-in module for a check this build does not have: its run reports
// "This check is not available in this build." at level 1 and fails.
class UnavailableCheck : public Diagnostic::Module {
 public:
  UnavailableCheck(Diagnostic::ModuleListener* listener, QString title);
  bool Run() override;
  void Stop() override {}
  bool Result() const override { return false; }
  QString Title() const override { return title_; }

 private:
  QString title_;
};
