#pragma once

#include "engine/check_node.h"
#include "engine/module.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// How the worker makes the modules of a run and which evaluator judges each
// node. The engine only knows the module interface; the folders that bring a
// check (probes, SIP, media) install their factories and evaluators here, as
// the programs' MakeCheckRegistry() does. A run needs every factory: the
// worker refuses to start with one missing. An evaluator nobody installed
// judges by the module's outcome alone. Filled on any thread before it is
// handed to the worker, which copies it; the worker calls the factories on its
// thread when a run starts, each evaluator right after its node's module has
// run.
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

  // Installed by probes/ (the first four), media/ (the sound devices') and
  // sip/ (the SIP one).
  Evaluator service;
  Evaluator dns;
  Evaluator internet;
  Evaluator route;
  Evaluator audioDevices;
  Evaluator sipCheck;

  // The names of the factories nobody installed, empty when a run can start.
  QStringList MissingFactories() const;
};
