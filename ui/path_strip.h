#pragma once

#include "engine/result_item.h"

#include <QColor>
#include <QRect>
#include <QWidget>

#include <array>
#include <optional>

// A light tint of a rating colour: a face that black text stays legible on.
QColor LightTint(const QColor& color);

// The way a call takes, drawn as a strip of stages from the customer's
// computer to the sound of the call, each stage in the colour of the rating
// of the check that looked at it, so that where it breaks shows at a glance.
// Stages no check looked at are drawn grey and dashed. Labels come from the
// string table (2900-2906) and fit their stages in both languages from 480
// pixels wide. Window thread only.
class PathStrip : public QWidget {
  Q_OBJECT
 public:
  enum class Stage { kComputer, kInternet, kNameLookup, kServiceHost, kSipTcp, kSipUdp, kSound };
  static constexpr int kStageCount = 7;

  explicit PathStrip(QWidget* parent = nullptr);

  // The rating of the check of `stage`; empty when none looked at it.
  void SetRating(Stage stage, std::optional<Rating> rating);
  std::optional<Rating> RatingOf(Stage stage) const;
  // Every stage back to not looked at.
  void Clear();
  // Each stage rated by the items of a run whose check looks at it: the
  // computer by the sound devices ("audio"), the Internet by "internet" and
  // "route", the name lookup by "dns", the service host by "service", SIP TCP
  // by "sip-tcp", SIP UDP by "sip-udp" and by the call over UDP ("sip-call"),
  // the sound by that call's items about its sound (the sound quality, RTP
  // that did not come or go, the media engine). Of several items the worst rating counts
  // (Error, then Satisfactory, Warning, Good); an interrupted check shows as
  // interrupted only when nothing else looked at the stage.
  void SetResults(const ResultList& items);

  // Where `stage` is drawn at the current size, and the part of it that holds its label.
  QRect StageRect(Stage stage) const;
  QRect LabelRect(Stage stage) const;
  // The label of `stage` in the current language.
  static QString Label(Stage stage);
  // The font the labels are drawn in: the widget's own at the largest pixel
  // height from 14 down to 9 at which every label fits its stage.
  QFont LabelFont() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<std::optional<Rating>, kStageCount> ratings_{};
};
