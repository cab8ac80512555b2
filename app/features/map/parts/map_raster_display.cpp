// The raster operations that change how a raster is shown or tell about it: elevation
// colouring, the display dialog and its colour matrix, the information dialog and the job bar.
#include "features/map/parts/map_raster_part.h"

#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_info_dialog.h"
#include "core/widgets/layer_action_icons.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/raster_build_bar.h"
#include "features/raster/elevation_source.h"
#include "features/raster/raster_overlay.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace terrakit {

namespace {

// Slider steps per unit of brightness and contrast: fine enough to move continuously.
constexpr int kSliderSteps = 1000;

// Brightness is shown in whole hundredths without a percent sign: 0.256 × 100 rounds to 26, and
// the slider's ends at -1 and 1 read -100 and 100.
QString brightnessText(double brightness) {
  return QStringLiteral("亮度 ") + QString::number(qRound(brightness * 100));
}

// Contrast is shown as a factor with two decimals, so the reset value 1 reads 1.00 and a stored
// 1.237 reads 1.24.
QString contrastText(double contrast) {
  return QStringLiteral("对比度 ") + QString::number(contrast, 'f', 2);
}

}  // namespace

RasterBuildBar* MapRasterPart::_buildRasterBuildBar(QWidget* parent) {
  return new RasterBuildBar(_map, parent);
}

// ---- Elevation colouring -----------------------------------------------------------------

QFuture<void> MapRasterPart::_toggleElevationColoring(std::shared_ptr<RasterOverlay> raster) {
  // A toggle takes one of three ways: off, on with the source already attached, or on after
  // opening the source. The first two return a finished future; the third returns one that
  // completes when the open has reported its outcome.
  MapViewState& map = _map;
  if (!raster || !map.mounted()) return QtFuture::makeReadyFuture();
  // Switching off clears only the flag. The elevation source stays on the raster, so the next
  // switch-on takes the short way below without reading the file again.
  if (raster->elevationColoring) {
    map.setState([&] { raster->elevationColoring = false; });
    return QtFuture::makeReadyFuture();
  }
  if (raster->elevationSource) {  // opened before: no reopening, no word
    map.setState([&] { raster->elevationColoring = true; });
    return QtFuture::makeReadyFuture();
  }

  // The loading overlay without a file name or cancel button; it clears the error panel.
  const FileLoadTicketPtr ticket = map._beginFileLoading(QString(), /*cancelable=*/false);
  // The callback holds its own copy of the completer, because this function has returned by the
  // time an asynchronous open reports.
  Completer<void> done;
  _openRasterElevation(raster, [&map, raster, ticket, done](ElevationOpen outcome, QString error) {
    // `gone` means the map view was destroyed or unmounted while the file was opening, so the
    // captured `map` reference must not be used. On that outcome the callback does nothing except
    // complete the future.
    if (outcome != ElevationOpen::gone) map._finishFileLoading(ticket);
    switch (outcome) {
      // The source was put on the raster before this outcome was reported, so only the flag is
      // left to set.
      case ElevationOpen::attached:
        map.setState([&] { raster->elevationColoring = true; });
        map.messages().success(QStringLiteral("高程着色已开启"));
        break;
      case ElevationOpen::noElevation:
        map.messages().warning(QStringLiteral("该影像不含有效高程数据"));
        break;
      case ElevationOpen::failed:
        // The error panel gets the detailed text, while the message stays short. The text is empty
        // when the open ended without an exception but also without a source; the general wording
        // then stands in.
        map.setState([&] {
          map.setErrorText(error.isEmpty() ? QStringLiteral("高程着色开启失败") : error);
        });
        map.messages().error(QStringLiteral("高程着色开启失败"));
        break;
      // A raster that left the map needs no message, but its loading overlay was still ended
      // above.
      case ElevationOpen::removed:
      case ElevationOpen::gone:
        break;
    }
    // Reached on every outcome, so a caller waiting on the future continues after a failure too;
    // the failure itself is not passed on through the future.
    done.complete();
  });
  return done.future();
}

void MapRasterPart::_openRasterElevation(const std::shared_ptr<RasterOverlay>& raster,
                                         std::function<void(ElevationOpen, QString)> done) {
  // Opens the source and reports one outcome through `done`. The source is attached only if the
  // map is still there, the source has statistics and the raster is still on the map; otherwise it
  // is disposed here, since nobody else holds it.
  MapViewState& map = _map;
  QFuture<std::shared_ptr<ElevationSource>> opening;
  // An exception thrown by the call itself becomes a failed future, so it takes the same path as
  // one raised later during the open.
  try {
    opening = ElevationSource::open(raster->path, _rasterSourceOptions);
  } catch (...) {
    opening =
        QtFuture::makeExceptionalFuture<std::shared_ptr<ElevationSource>>(std::current_exception());
  }
  auto* context = new QObject;  // outlives the map so that a late source is still disposed
  whenFinished(opening, context,
               [raster, done = std::move(done), context, alive = QPointer<MapViewState>(&map)](
                   const QFuture<std::shared_ptr<ElevationSource>>& f) {
                 // Deletion is deferred because this callback is still running on behalf of the
                 // context object.
                 context->deleteLater();
                 std::shared_ptr<ElevationSource> source;
                 std::exception_ptr error;
                 try {
                   // Waiting on the finished future rethrows an exception stored in it; the copy
                   // is needed because `f` is const and waiting is not. A future can also finish
                   // without a result, and reading one then is not allowed, hence the count.
                   QFuture<std::shared_ptr<ElevationSource>>(f).waitForFinished();
                   if (f.resultCount() > 0) source = f.result();
                 } catch (...) {
                   error = std::current_exception();
                 }
                 // This test comes before anything that touches the map.
                 if (!alive || !alive->mounted()) {
                   if (source) source->dispose();
                   done(ElevationOpen::gone, QString());
                   return;
                 }
                 MapViewState& m = *alive;
                 if (error || !source) {
                   done(ElevationOpen::failed, error ? errorText(error) : QString());
                   return;
                 }
                 // Without statistics there are no usable elevations to colour by, so the source
                 // is released before the outcome is reported.
                 if (!source->stats()) {
                   source->dispose();
                   done(ElevationOpen::noElevation, QString());
                   return;
                 }
                 // A raster taken off the map meanwhile would never dispose the source.
                 const LRefPtr ref = m.layers().byId(raster->id);
                 // The id alone is not enough: the layer under it must still hold this very
                 // overlay object. A different overlay found under the same id counts as removed.
                 if (!ref || ref->overlay() != raster) {
                   source->dispose();
                   done(ElevationOpen::removed, QString());
                   return;
                 }
                 m.setState([&] {
                   // Another open of the same raster may have attached its source first.
                   if (raster->elevationSource)
                     source->dispose();
                   else
                     raster->elevationSource = source;
                 });
                 // Also reported when another open won and this source was disposed, because the
                 // raster has a source either way.
                 done(ElevationOpen::attached, QString());
               });
}

// ---- Display enhancement -----------------------------------------------------------------

std::array<double, 20> MapRasterPart::_rasterColorMatrix(const RasterOverlay& raster) {
  return rasterColorMatrix(raster);
}

QFuture<void> MapRasterPart::_runRasterEnhance(std::shared_ptr<RasterOverlay> raster) {
  MapViewState& map = _map;
  if (!raster || !map.host() || !map.mounted()) return QtFuture::makeReadyFuture();
  // The dialog's handlers may run after the map view is gone; the guarded pointer tells them. The
  // change then goes straight into the raster, which the shared pointer keeps alive.
  const QPointer<MapViewState> alive(&map);
  // Every change goes into the raster at once; the map's rebuild previews it.
  const auto apply = [alive, raster](const std::function<void(RasterOverlay&)>& change) {
    if (alive && alive->mounted())
      alive->setState([&] { change(*raster); });
    else
      change(*raster);
  };

  auto* dialog = new AppDialog(map.host());
  dialog->setObjectName(QStringLiteral("raster_enhance_dialog"));
  const QString title = QStringLiteral("显示增强 · ") + raster->name;
  dialog->setWindowTitle(title);
  auto* column = new QVBoxLayout(dialog);
  column->setContentsMargins(20, 18, 20, 16);
  column->setSpacing(10);
  auto* heading = new QLabel(title, dialog);
  // The title contains the raster's name, so plain text keeps markup characters in it from being
  // interpreted.
  heading->setTextFormat(Qt::PlainText);
  setAppTextStyle(heading, AppTextStyle::titleMedium);
  column->addWidget(heading);

  auto* brightnessLabel = new QLabel(brightnessText(raster->brightness), dialog);
  brightnessLabel->setObjectName(QStringLiteral("raster_brightness_label"));
  auto* brightness = new QSlider(Qt::Horizontal, dialog);
  brightness->setObjectName(QStringLiteral("raster_brightness"));
  brightness->setRange(-kSliderSteps, kSliderSteps);
  // Out-of-range values are clamped for the slider only: a stored 1.3 puts it at 1000. The
  // controls are filled before their signals are connected, so opening the dialog writes nothing
  // back to the raster.
  brightness->setValue(qRound(std::clamp(raster->brightness, -1.0, 1.0) * kSliderSteps));
  auto* contrastLabel = new QLabel(contrastText(raster->contrast), dialog);
  contrastLabel->setObjectName(QStringLiteral("raster_contrast_label"));
  auto* contrast = new QSlider(Qt::Horizontal, dialog);
  contrast->setObjectName(QStringLiteral("raster_contrast"));
  // The range 0 to 2000 stands for factors 0 to 2, which puts the neutral reset value 1 at the
  // middle, step 1000.
  contrast->setRange(0, 2 * kSliderSteps);
  contrast->setValue(qRound(std::clamp(raster->contrast, 0.0, 2.0) * kSliderSteps));
  auto* greyscale = new QCheckBox(QStringLiteral("灰度显示"), dialog);
  greyscale->setObjectName(QStringLiteral("raster_greyscale"));
  greyscale->setChecked(raster->greyscale);
  column->addWidget(brightnessLabel);
  column->addWidget(brightness);
  column->addWidget(contrastLabel);
  column->addWidget(contrast);
  column->addWidget(greyscale);

  QObject::connect(brightness, &QSlider::valueChanged, dialog, [apply, brightnessLabel](int v) {
    // The cast avoids integer division: step 250 gives 0.25, where 250 / 1000 in integers would
    // give 0.
    const double b = double(v) / kSliderSteps;
    apply([b](RasterOverlay& r) { r.brightness = b; });
    brightnessLabel->setText(brightnessText(b));
  });
  QObject::connect(contrast, &QSlider::valueChanged, dialog, [apply, contrastLabel](int v) {
    const double c = double(v) / kSliderSteps;
    apply([c](RasterOverlay& r) { r.contrast = c; });
    contrastLabel->setText(contrastText(c));
  });
  QObject::connect(greyscale, &QCheckBox::toggled, dialog,
                   [apply](bool on) { apply([on](RasterOverlay& r) { r.greyscale = on; }); });

  auto* reset = new QPushButton(QStringLiteral("重置"), dialog);
  setAppButtonKind(reset, AppButtonKind::text);
  auto* finish = new QPushButton(QStringLiteral("完成"), dialog);
  finish->setDefault(true);
  QObject::connect(
      reset, &QPushButton::clicked, dialog,
      [apply, brightness, contrast, greyscale, brightnessLabel, contrastLabel] {
        // One change for the map, not one per control.
        for (QWidget* w : {static_cast<QWidget*>(brightness), static_cast<QWidget*>(contrast),
                           static_cast<QWidget*>(greyscale)})
          w->blockSignals(true);
        brightness->setValue(0);
        contrast->setValue(kSliderSteps);
        greyscale->setChecked(false);
        for (QWidget* w : {static_cast<QWidget*>(brightness), static_cast<QWidget*>(contrast),
                           static_cast<QWidget*>(greyscale)})
          w->blockSignals(false);
        // With the signals blocked, the handlers that normally rewrite the labels did not run, so
        // the labels are set by hand.
        brightnessLabel->setText(brightnessText(0));
        contrastLabel->setText(contrastText(1));
        // These values must match the control positions set above: step 0 is brightness 0 and step
        // 1000 is contrast 1.
        apply([](RasterOverlay& r) {
          r.brightness = 0;
          r.contrast = 1;
          r.greyscale = false;
        });
      });
  QObject::connect(finish, &QPushButton::clicked, dialog, &QDialog::accept);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(reset);
  foot->addWidget(finish);
  column->addLayout(foot);
  dialog->setMinimumWidth(320);

  // However it closes, what was set stays.
  return openAppModalForAnswer<bool>(
             dialog, [](int) { return true; }, true)
      .then([](bool) {});
}

// ---- Information -------------------------------------------------------------------------

void MapRasterPart::_showRasterInfo(std::shared_ptr<RasterOverlay> raster) {
  if (!raster || !_map.host()) return;
  const auto row = [](const char* label, const QString& value) -> QWidget* {
    return new AppInfoRow(QString::fromUtf8(label), value);
  };
  QList<QWidget*> rows;
  rows << row("类型", QStringLiteral("栅格影像"));
  rows << row("高清瓦片", raster->tiles ? QStringLiteral("已启用") : QStringLiteral("仅低清预览"));
  // The file's own pixels first; the preview is only what is drawn until the tiles are ready.
  if (raster->sourceGrid.known()) rows << row("尺寸", raster->sourceGrid.sizeText());
  // A grid without a resolution text gets no row rather than an empty one.
  if (const QString r = raster->sourceGrid.resolutionText(); !r.isEmpty()) rows << row("分辨率", r);
  rows << row("预览尺寸", QString::number(raster->image.width()) + QStringLiteral(" × ") +
                              QString::number(raster->image.height()) + QStringLiteral(" px"));
  // The file's own system, never the display projection it is drawn in.
  if (const std::optional<QString> crs = raster->sourceCrs.label()) rows << row("坐标系", *crs);
  const std::vector<double>& m = raster->mercBounds;
  // The bounds are read as min x, min y, max x, max y. With fewer than four numbers both range
  // rows are left out. After conversion, indices 0 and 2 are longitudes, 1 and 3 latitudes.
  if (m.size() >= 4) {
    const std::array<double, 4> b = mercatorBoxToLngLat({m[0], m[1], m[2], m[3]});
    // Five decimals of a degree are about 1.1 m in latitude.
    const auto degrees = [](double v) { return QString::number(v, 'f', 5); };
    rows << row("经度范围", degrees(b[0]) + QStringLiteral(" ~ ") + degrees(b[2]));
    rows << row("纬度范围", degrees(b[1]) + QStringLiteral(" ~ ") + degrees(b[3]));
  }
  auto* dialog = new AppInfoDialog(LayerActionIcons::picture(), raster->name, rows, _map.host());
  dialog->setObjectName(QStringLiteral("rasterInfoDialog"));
  openAppModal(dialog);
}

}  // namespace terrakit
