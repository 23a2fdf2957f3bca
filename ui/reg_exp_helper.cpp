#include "ui/reg_exp_helper.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>

const char16_t RegExpHelper::kLocalPartPattern[] = u"^([a-z0-9#\\*\\_\\-]+(\\.)*)+@";
const char16_t RegExpHelper::kDomainPattern[] = u"@([a-z0-9\\-]+(\\-*\\.))+[a-z0-9]+$";

namespace {

std::atomic<RegExpHelper*> g_instance{nullptr};
std::mutex g_instance_mutex;

}  // namespace

// The input is lowered before it is matched, so the patterns match case by
// case: the engine's caseless mode would also let letters such as the long s
// (U+017F) stand for "s".
RegExpHelper::RegExpHelper()
    : local_part_(QString::fromUtf16(kLocalPartPattern)), domain_(QString::fromUtf16(kDomainPattern)) {
  local_part_.optimize();
  domain_.optimize();
}

RegExpHelper* RegExpHelper::Instance() {
  RegExpHelper* helper = g_instance.load(std::memory_order_acquire);
  if (helper != nullptr) return helper;
  std::lock_guard lock(g_instance_mutex);
  helper = g_instance.load(std::memory_order_relaxed);
  if (helper == nullptr) {
    helper = new (std::nothrow) RegExpHelper;
    if (helper == nullptr) {
      const QString text = QStringLiteral("The Quendra Talkwend unable to allocate memory for RegExpHelper\r\n");
      if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Quendra Talkwend error"), text);
      } else {
        std::fputs(text.toLocal8Bit().constData(), stderr);
      }
      return nullptr;
    }
    g_instance.store(helper, std::memory_order_release);
  }
  return helper;
}

bool RegExpHelper::IsValidLogin(const QString& login) const {
  if (login.isEmpty()) return false;
  QString text = login.toLower();
  const qsizetype hash = text.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    text = text.mid(hash + 1);
    if (text.isEmpty()) return false;
  }
  const qsizetype at = text.indexOf(QLatin1Char('@'));
  if (at < 0 || at != text.lastIndexOf(QLatin1Char('@'))) return false;
  // "$" means the very end: the expression engine would also let it match
  // before a final line feed.
  const QString domain = text.mid(at);
  const QRegularExpressionMatch match = domain_.match(domain);
  if (!match.hasMatch() || match.capturedEnd() != domain.size()) return false;
  const QString local = text.left(at + 1);
  if (local.size() > 1 && local.at(local.size() - 2) == QLatin1Char('.')) return false;
  return local_part_.match(local).hasMatch();
}

bool IsValidLogin(const QString& login) {
  const RegExpHelper* helper = RegExpHelper::Instance();
  return helper != nullptr && helper->IsValidLogin(login);
}
