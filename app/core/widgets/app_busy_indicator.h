#pragma once
// Indeterminate progress: a circular spinner and a thin moving bar. Both move with the app
// clock (injectable), repainting about 60 times a second while shown.
#include "core/app_clock.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace terrakit {

class AppBusyIndicatorBase : public QWidget {
  Q_OBJECT
public:
  explicit AppBusyIndicatorBase(QWidget* parent = nullptr);
  void setClock(AppClock* clock);
  // The animation's position in its cycle, 0..1.
  double phase() const;

protected:
  virtual qint64 periodMs() const = 0;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void tick();
  AppTimer _frame;
};

class AppSpinner : public AppBusyIndicatorBase {
  Q_OBJECT
public:
  // Without a colour the spinner takes the theme's primary colour.
  explicit AppSpinner(double diameter = 24, double strokeWidth = 2.4,
                      std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
  QSize sizeHint() const override;

protected:
  qint64 periodMs() const override { return 1333; }
  void paintEvent(QPaintEvent* event) override;

private:
  double _diameter;
  double _stroke;
  std::optional<QColor> _color;
};

class AppIndeterminateBar : public AppBusyIndicatorBase {
  Q_OBJECT
public:
  AppIndeterminateBar(QColor color, QColor track, double height = 3, QWidget* parent = nullptr);
  void setColors(QColor color, QColor track);
  QColor color() const { return _color; }
  QColor trackColor() const { return _track; }

protected:
  qint64 periodMs() const override { return 1800; }
  void paintEvent(QPaintEvent* event) override;

private:
  QColor _color;
  QColor _track;
};

}  // namespace terrakit
