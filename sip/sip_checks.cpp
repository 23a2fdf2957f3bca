/*
 * Fills the registry's SIP slots: a factory that builds a Diagnostic::SIP check from listener,
 * server, echo URI, credentials, transport and media flag, and the SIP node evaluator.
 */
#include "sip/sip_checks.h"

#include "sip/sip_evaluators.h"
#include "sip/sip_module.h"

void RegisterSipChecks(CheckRegistry& registry) {
  registry.sip = [](Diagnostic::ModuleListener* listener, const QString& service_host, const QString& echo_uri,
                    const QString& sip_user, const QString& sip_password, const QString& transport, bool media) {
    return std::make_shared<Diagnostic::SIP>(listener, service_host, echo_uri, sip_user, sip_password, transport,
                                             media);
  };
  registry.sipCheck = EvaluateSip;
}
