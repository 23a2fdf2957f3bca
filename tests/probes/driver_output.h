#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// What probe_lab_driver printed for one check, read back.
struct DriverOutput {
  struct Hop {
    QString address;  // dotted, "0" for a silent hop
    int average = 0;
    int times[3] = {0, 0, 0};
    QString name;
  };
  struct Item {
    QString rating, title, value, recommendation;
  };

  QStringList lines;        // every reported line, in order
  QStringList moduleLines;  // the module's own lines: between the start and the duration frame
  bool result = false;   // of the last check run
  bool verdict = false;
  QStringList runs;       // every check run: "NAME RESULT VERDICT", 1 or 0 each
  QMap<QString, int> ping;  // sent, received, lost, loss, min, max, total, avg
  std::vector<Hop> hops;
  std::vector<Item> items;
  QString overall;  // rating name, a blank, "recommendations" or "none"
  QString hint;
  QString socket;  // "datagram", "raw" or "none <errno>"
  bool parsed = false;

  static DriverOutput Parse(const QByteArray& text);
};

// The driver's escaping undone: \\ \r \n \t.
QString Unescape(const QString& text);
