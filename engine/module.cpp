/*
 * Gives modules one reporting path: each line reaches the optional listener and the module's log,
 * and string-table ids resolve from the current resources.
 */
#include "engine/module.h"

#include "engine/resources.h"

namespace Diagnostic {

void Module::ReportLine(const QString& text, int level) {
  if (listener_ != nullptr) listener_->OnLine(text, level);
  log_ += text;
  log_ += QStringLiteral("\r\n");
}

QString StringTableFormat(uint16_t string_id) { return ResourceString(string_id); }

}  // namespace Diagnostic
