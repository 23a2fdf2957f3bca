#include "driver_output.h"

QString Unescape(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const QChar next = text[++i];
    if (next == QLatin1Char('r')) out += QLatin1Char('\r');
    else if (next == QLatin1Char('n')) out += QLatin1Char('\n');
    else if (next == QLatin1Char('t')) out += QLatin1Char('\t');
    else out += next;
  }
  return out;
}

DriverOutput DriverOutput::Parse(const QByteArray& text) {
  DriverOutput out;
  bool in_module = false;
  bool saw_result = false;
  for (const QString& row : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const qsizetype space = row.indexOf(QLatin1Char(' '));
    const QString kind = row.left(space);
    const QString rest = space < 0 ? QString() : row.mid(space + 1);
    if (kind == QLatin1String("line")) {
      const QString line = Unescape(rest.mid(2));
      out.lines << line;
      if (line.startsWith(QStringLiteral("-------- Длительность"))) in_module = false;
      if (in_module) out.moduleLines << line;
      if (line.startsWith(QStringLiteral("-------- Старт"))) in_module = true;
    } else if (kind == QLatin1String("result")) {
      const QStringList f = rest.split(QLatin1Char(' '));
      out.result = f.value(0) == QLatin1String("1");
      out.verdict = f.value(2) == QLatin1String("1");
      out.runs << QStringLiteral("%1 %2 %3").arg(f.value(3), f.value(0), f.value(2));
      saw_result = true;
    } else if (kind == QLatin1String("ping")) {
      for (const QString& pair : rest.split(QLatin1Char(' '))) {
        out.ping[pair.section(QLatin1Char('='), 0, 0)] = pair.section(QLatin1Char('='), 1).toInt();
      }
    } else if (kind == QLatin1String("hop")) {
      const QStringList f = rest.split(QLatin1Char(' '));
      Hop hop;
      hop.address = f.value(1);
      hop.average = f.value(2).toInt();
      for (int i = 0; i < 3; ++i) hop.times[i] = f.value(3 + i).toInt();
      hop.name = Unescape(f.mid(6).join(QLatin1Char(' ')));
      out.hops.push_back(hop);
    } else if (kind == QLatin1String("item")) {
      const QStringList f = rest.split(QLatin1Char('\t'));
      out.items.push_back({f.value(0), Unescape(f.value(1)), Unescape(f.value(2)), Unescape(f.value(3))});
    } else if (kind == QLatin1String("overall")) {
      out.overall = rest;
    } else if (kind == QLatin1String("hint")) {
      out.hint = Unescape(rest);
    } else if (kind == QLatin1String("socket")) {
      out.socket = rest;
      out.parsed = saw_result;
    }
  }
  return out;
}
