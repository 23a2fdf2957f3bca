#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

// The call second by second: packet loss in each direction as bars, the
// jitter of each direction as lines, and the MOS (3 to 4.5; lower is held at
// 3) as a line over the bands of the sound-quality ratings (Good from 4.0,
// Satisfactory from 3.6). When the
// far end did not report what it received, one round-trip series stands for
// both directions and the legend says so. Labels come from the string table
// (2907-2914). Drawn for 600 x 460 and legible from 480 x 360. Window thread only.
class CallTimelineChart : public QWidget {
  Q_OBJECT
 public:
  // One second of the call; a figure not known is empty and not drawn.
  struct Second {
    int second = 0;  // from the call's start, 0 or more
    std::optional<double> uplink_loss_percent;    // 0-100; the round trip's without per-direction figures
    std::optional<double> downlink_loss_percent;  // 0-100
    std::optional<double> uplink_jitter_ms;       // 0 or more; the round trip's likewise
    std::optional<double> downlink_jitter_ms;
    std::optional<double> mos;  // 1-5, of the worse direction
  };
  enum class Plot { kLoss, kJitter, kMos };

  explicit CallTimelineChart(QWidget* parent = nullptr);

  // Shows `seconds` (in any order; figures outside their ranges are held at
  // the edge). `per_direction` false: the far end sent no reports, the uplink
  // figures are the round trip's and the downlink ones are not drawn.
  void SetSeconds(std::vector<Second> seconds, bool per_direction);
  const std::vector<Second>& Seconds() const { return seconds_; }
  bool PerDirection() const { return per_direction_; }

  // Where each plot is drawn at the current size (its axes' inside).
  QRect PlotRect(Plot plot) const;
  // The x of the middle of `second` in every plot.
  double XOfSecond(int second) const;
  // The largest value on the y axis of the loss and the jitter plot.
  double LossScalePercent() const;
  double JitterScaleMs() const;

  static QColor UplinkColor();
  static QColor DownlinkColor();

  QSize sizeHint() const override { return QSize(600, 460); }
  QSize minimumSizeHint() const override { return QSize(480, 360); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int SecondCount() const;  // seconds on the x axis: up to the last one given
  void DrawPlotFrame(QPainter& painter, Plot plot, const QString& title, double scale) const;
  void DrawLoss(QPainter& painter) const;
  void DrawJitter(QPainter& painter) const;
  void DrawMos(QPainter& painter) const;
  void DrawSecondsAxis(QPainter& painter) const;
  void DrawLegend(QPainter& painter) const;

  std::vector<Second> seconds_;
  bool per_direction_ = true;
};
