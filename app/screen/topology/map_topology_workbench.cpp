// The workbench around the results: the report, locating, showing and clearing issues, the
// floating lists' places, the title-bar toolbar and the check parameters.
#include "screen/topology/map_topology_part.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/topology/topology_kind_style.h"
#include "features/topology/topology_report.h"
#include "screen/editing/map_edit_part.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// One metre in unit-sphere Mercator units at the equator.
constexpr double kEarthRadiusM = 6378137.0;

}  // namespace

// ---- Report -------------------------------------------------------------------------------

QString MapTopologyPart::_topologyReportMarkdown(const MapLayer& layer) const {
  // Only the name and the truncated flag come from the layer passed in; the summary and the four
  // lists come from this part's current state. The caller must therefore pass the layer those
  // lists were found on, as _exportTopologyReport does with _topoFixTarget().
  TopologyReportInput in;
  in.layerName = layer.name;
  // The time is read from the map's clock service rather than straight from the system, and Qt
  // turns the epoch milliseconds into local time.
  in.writtenAt = QDateTime::fromMSecsSinceEpoch(_map.clock()->nowMs());
  // A layer may have no data loaded, which is reported as not truncated.
  in.truncated = layer.data && layer.data->truncated;
  in.summary = _topologySummary(nullptr);
  in.gaps = _topoGaps;
  in.overlaps = _topoOverlaps;
  in.spikes = _topoSpikes;
  in.kinks = _topoKinks;
  return topologyReportMarkdown(in);
}

// Runs as a chain: export gate, confirmation dialog, file picker, then the write. The returned
// future finishes when the chain ends, whether the report was written, cancelled or failed, so its
// completion does not tell that a file exists; the user learns that from the messages.
QFuture<void> MapTopologyPart::_exportTopologyReport() {
  // The lists describe the layer they were found on; a report under another layer's name would
  // misstate what was checked.
  const std::shared_ptr<MapLayer> layer = _topoFixTarget();
  if (!_map.mounted()) return QtFuture::makeReadyFuture();
  if (!_topologyHasResults() || !layer) {
    _map.messages().toast(QStringLiteral("请先运行拓扑质检。"));
    return QtFuture::makeReadyFuture();
  }
  // Each exit of the two callbacks below has to complete this, including the early ones, or
  // whoever waits on the returned future would wait forever. The callbacks also hold the layer by
  // shared pointer, so it outlives the dialogs even if it is removed from the map meanwhile.
  Completer<void> done;
  whenFinished(
      ensureExportAllowed(_map.params()), &_map, [this, layer, done](const QFuture<bool>& gate) {
        // The view may have been closed while the gate was pending, so mounted() is asked again
        // after every asynchronous step before host or messages are used.
        if (!futureBool(gate) || !_map.mounted()) return done.complete();
        AppConfirmDialogOptions o;
        o.title = QStringLiteral("需要确认");
        o.message = QStringLiteral("导出报告会写入本地文件，是否继续？");
        o.confirmLabel = QStringLiteral("允许导出");
        o.cancelLabel = QStringLiteral("取消");
        o.tone = AppFeedbackTone::warning;
        o.impact =
            QStringLiteral("报告会包含当前图层名称、检测参数、问题汇总和明细，不会修改图层数据。");
        whenFinished(
            showAppConfirmDialog(_map.host(), o), &_map,
            [this, layer, done](const QFuture<bool>& confirmed) {
              if (!futureBool(confirmed) || !_map.mounted()) return done.complete();
              std::optional<QString> chosen;
              // Without a picker service nothing is chosen, and the export then ends in the same
              // way as a cancelled dialog.
              if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
                chosen = picker->saveFile(
                    QStringLiteral("导出拓扑质检报告"), topologyReportFileName(layer->name),
                    {FileDialogFilter{QStringLiteral("Markdown"), {QStringLiteral("md")}}});
              }
              if (!chosen || chosen->isEmpty()) return done.complete();
              const QString path = topologyReportPath(*chosen);
              const QByteArray bytes = _topologyReportMarkdown(*layer).toUtf8();
              // QSaveFile writes to a temporary file and puts it in place on commit(). If opening,
              // writing or committing fails, a report already at this path keeps its old content.
              QSaveFile file(path);
              bool ok = file.open(QIODevice::WriteOnly);
              // Each step runs only if the one before succeeded. A short write counts as a failure
              // and skips commit(), so a half-written report never replaces the target.
              ok = ok && file.write(bytes) == bytes.size();
              ok = ok && file.commit();
              if (!ok) {
                _map.messages().error(QStringLiteral("报告导出失败: ") + file.errorString());
                return done.complete();
              }
              // The assistant may read the report it is asked about, and nothing else there.
              AgentFsConfig::instance().authorizeFile(path);
              _map.messages().success(QStringLiteral("已导出质检报告：") + path);
              done.complete();
            });
      });
  return done.future();
}

// ---- Locating and showing issues ------------------------------------------------------------

int MapTopologyPart::_issueCount(TopologyIssueKind kind) const {
  // All kinds are listed and there is no default, so a compiler with switch warnings on can point
  // out a newly added kind. Until it gets its own case, such a kind would fall through to the kink
  // list; the same holds for the two lookups below.
  switch (kind) {
    case TopologyIssueKind::gap:
      return int(_topoGaps.size());
    case TopologyIssueKind::overlap:
      return int(_topoOverlaps.size());
    case TopologyIssueKind::spike:
      return int(_topoSpikes.size());
    case TopologyIssueKind::kink:
      break;
  }
  return int(_topoKinks.size());
}

// An empty value means that no issue of this kind is selected; a set value is an index into that
// kind's list.
std::optional<int> MapTopologyPart::_selectedIssue(TopologyIssueKind kind) const {
  switch (kind) {
    case TopologyIssueKind::gap:
      return _topoSelectedGap;
    case TopologyIssueKind::overlap:
      return _topoSelectedOverlap;
    case TopologyIssueKind::spike:
      return _topoSelectedSpike;
    case TopologyIssueKind::kink:
      break;
  }
  return _topoSelectedKink;
}

// An empty value means the list has no stored place of its own yet; _moveIssueList then starts
// from the position its caller gives.
std::optional<QPointF> MapTopologyPart::_issueListOffset(TopologyIssueKind kind) const {
  switch (kind) {
    case TopologyIssueKind::gap:
      return _topoGapPanelOffset;
    case TopologyIssueKind::overlap:
      return _topoOverlapPanelOffset;
    case TopologyIssueKind::spike:
      return _topoSpikePanelOffset;
    case TopologyIssueKind::kink:
      break;
  }
  return _topoKinkPanelOffset;
}

void MapTopologyPart::_locateGap(int index) { _locateIssue(TopologyIssueKind::gap, index); }
void MapTopologyPart::_locateOverlap(int index) { _locateIssue(TopologyIssueKind::overlap, index); }
void MapTopologyPart::_locateSpike(int index) { _locateIssue(TopologyIssueKind::spike, index); }
void MapTopologyPart::_locateKink(int index) { _locateIssue(TopologyIssueKind::kink, index); }

// Selects the issue, makes it visible again if it was hidden, and moves the view to it. Gaps and
// overlaps are framed by their bounding box, spikes and kinks by _fitPointIssue.
void MapTopologyPart::_locateIssue(TopologyIssueKind kind, int index) {
  // An index can be stale when its list has been emptied or rebuilt. With an empty list the count
  // is 0, so every index is refused before any state changes.
  if (index < 0 || index >= _issueCount(kind)) return;
  std::optional<MercatorRect> box;
  std::optional<PointIssueInfo> point;
  // The framing below relies on this callback having run before setState returns: it fills exactly
  // one of box and point, and box is dereferenced without a check when point is empty.
  _map.setState([&] {
    switch (kind) {
      case TopologyIssueKind::gap:
        _topoSelectedGap = index;
        _topoGaps[index].visible = true;
        box = _topoGaps[index].bbox;
        break;
      case TopologyIssueKind::overlap:
        _topoSelectedOverlap = index;
        _topoOverlaps[index].visible = true;
        box = _topoOverlaps[index].bbox;
        break;
      case TopologyIssueKind::spike:
        _topoSelectedSpike = index;
        _topoSpikes[index].visible = true;
        point = _topoSpikes[index];
        break;
      case TopologyIssueKind::kink:
        _topoSelectedKink = index;
        _topoKinks[index].visible = true;
        point = _topoKinks[index];
        break;
    }
    // Raised within the same state change as the visible flag, so the revision and the lists it
    // stands for move together.
    ++_topoMarkerRevision;
  });
  if (point) return _fitPointIssue(*point);
  const QPointF c = box->center();
  const double cx = c.x(), cy = c.y();
  // A box without width or height (a degenerate issue) still frames a small area.
  const double w = box->width() > 0 ? box->width() : 0.000001;
  const double h = box->height() > 0 ? box->height() : 0.000001;
  // Two widths and heights to each side of the centre make the view four times the size of the
  // issue. A box from x = 10 to 12 has centre 11 and width 2, so it is framed from 7 to 15.
  const double fit[4] = {cx - 2 * w, cy - 2 * h, cx + 2 * w, cy + 2 * h};
  _map._fitBounds(fit);
}

// Frames the extent of all the issue's lines when they hold at least one point; otherwise it
// frames a square around the issue's point, sized by its length.
void MapTopologyPart::_fitPointIssue(const PointIssueInfo& issue) {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const TopologyRing& line : issue.lines) {
    for (const QPointF& p : line) {
      // The first point found sets all four bounds. Starting from the zeros instead would stretch
      // the extent to the map origin.
      if (!any) {
        x0 = x1 = p.x();
        y0 = y1 = p.y();
        any = true;
      }
      x0 = std::min(x0, p.x());
      x1 = std::max(x1, p.x());
      y0 = std::min(y0, p.y());
      y1 = std::max(y1, p.y());
    }
  }
  if (any) {
    // 25 equatorial metres, about 0.0000039 in Mercator units, so the frame is at least 50 such
    // metres across. Mercator stretches away from the equator, so the same frame covers less
    // ground there, about half as much at 60 degrees latitude.
    constexpr double kMinHalf = 25 / kEarthRadiusM;
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double hw = std::max(2 * (x1 - x0), kMinHalf);
    const double hh = std::max(2 * (y1 - y0), kMinHalf);
    const double fit[4] = {cx - hw, cy - hh, cx + hw, cy + hh};
    _map._fitBounds(fit);
    return;
  }
  // The side is eight times the length, or 100 m when no length is known, kept between 50 and 5000
  // m. A length of 3 m gives 24 and is raised to 50, 10 m gives 80, and 1000 m gives 8000 and is
  // cut to 5000.
  const double side = std::clamp(issue.lengthM > 0 ? issue.lengthM * 8 : 100.0, 50.0, 5000.0);
  const double half = side / kEarthRadiusM / 2;
  const QPointF c = issue.point;
  const double fit[4] = {c.x() - half, c.y() - half, c.x() + half, c.y() + half};
  _map._fitBounds(fit);
}

// Flips only the visible flag. Selection and view stay as they are, unlike _locateIssue, which
// always turns the flag on.
void MapTopologyPart::_toggleIssueVisible(TopologyIssueKind kind, int index) {
  if (index < 0 || index >= _issueCount(kind)) return;
  _map.setState([&] {
    switch (kind) {
      case TopologyIssueKind::gap:
        _topoGaps[index].visible = !_topoGaps[index].visible;
        break;
      case TopologyIssueKind::overlap:
        _topoOverlaps[index].visible = !_topoOverlaps[index].visible;
        break;
      case TopologyIssueKind::spike:
        _topoSpikes[index].visible = !_topoSpikes[index].visible;
        break;
      case TopologyIssueKind::kink:
        _topoKinks[index].visible = !_topoKinks[index].visible;
        break;
    }
    ++_topoMarkerRevision;
  });
}

// The lists, the layer they belong to and the two status flags are reset in one state change, so
// no rebuild sees results without their layer or the reverse.
void MapTopologyPart::_clearTopologyResults() {
  _map.setState([&] {
    _emptyTopologyLists();
    _topoFixLayer.reset();
    _topologyWorkbenchActive = false;
    _topoCheckIncomplete = false;
  });
}

void MapTopologyPart::_closeIssueList(TopologyIssueKind kind) {
  _map.setState([&] {
    _emptyList(kind);
    ++_topoMarkerRevision;
  });
}

// Once a place is stored, it wins over from. With from (20, 80) a first delta of (5, -3) stores
// (25, 77); a next delta of (2, 0) gives (27, 77), whatever from says then. Deltas must therefore
// be steps since the last call, not totals since the drag began.
void MapTopologyPart::_moveIssueList(TopologyIssueKind kind, QPointF from, QPointF delta) {
  const QPointF to = _issueListOffset(kind).value_or(from) + delta;
  _map.setState([&] {
    switch (kind) {
      case TopologyIssueKind::gap:
        _topoGapPanelOffset = to;
        break;
      case TopologyIssueKind::overlap:
        _topoOverlapPanelOffset = to;
        break;
      case TopologyIssueKind::spike:
        _topoSpikePanelOffset = to;
        break;
      case TopologyIssueKind::kink:
        _topoKinkPanelOffset = to;
        break;
    }
  });
}

// No layer is offered for repair while an editing session is open; otherwise it is the same layer
// the report uses.
std::shared_ptr<MapLayer> MapTopologyPart::_topologyRepairTarget() const {
  if (_map.edit().hasSession()) return nullptr;
  return _topoFixTarget();
}

// ---- Toolbar and parameters -----------------------------------------------------------------

QString MapTopologyPart::_topologyWorkbenchPublishSig(const MapLayer& target) const {
  // A fixed number of decimals gives equal values equal text, so 0.5 and 0.50 do not produce
  // different signatures.
  const auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
  const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  // The chip shows what runs and what was not checked, which the counts alone do not tell:
  // whenever its text is not the one the counts give, it goes into the signature too, so the
  // title bar takes the toolbar anew as it changes.
  const TopologyWorkbenchSummary summary = _topologySummary(nullptr);
  const QString status = summary.statusLabel();
  const QString byCounts =
      summary.total() > 0
          ? QStringLiteral("发现 ") + QString::number(summary.total()) + QStringLiteral(" 处问题")
          : QStringLiteral("未发现问题");
  // With three issues and a status of the plain count text, nothing is added; a status with any
  // other wording is appended whole. If the wording in statusLabel() changes, the strings above
  // should follow, or the note is appended every time.
  const QString chipNote = status == byCounts ? QString() : QStringLiteral(":") + status;
  // A value the title bar should react to has to be in this list. An unset gap tolerance is
  // written as 0.50, so it signs the same as a tolerance set to 0.5.
  return QStringList{QStringLiteral("topology"),
                     target.id,
                     target.name,
                     flag(_topologyWorkbenchActive),
                     flag(_topoBusy),
                     QString::number(_topoGaps.size()),
                     QString::number(_topoOverlaps.size()),
                     QString::number(_topoSpikes.size()),
                     QString::number(_topoKinks.size()),
                     _topoGapTolerance ? fixed(*_topoGapTolerance, 2) : QStringLiteral("0.50"),
                     fixed(_topoGapMinArea, 4),
                     fixed(_topoGapMinWidthMm, 2),
                     fixed(_topoOverlapMinArea, 4),
                     fixed(_topoSpikeAngle, 2),
                     fixed(_topoSpikeMinLength, 2)}
             .join(u':') +
         chipNote;
}

// The row is returned without a parent, so the caller has to take it over. The buttons and the
// chip become its children through the layout.
QWidget* MapTopologyPart::_buildTopologyToolbarContent(const std::shared_ptr<MapLayer>& target) {
  // Worked out once while building, so a button keeps its state until the toolbar is built again.
  // The order matters: target and its data are tested for null before isPolygon() is called.
  const bool enabled = !_topoBusy && !_map.edit().hasSession() && target && target->data &&
                       target->data->isPolygon();
  // A click can come after the map view is gone. The guard then reads as null and the click does
  // nothing, where a captured this would dangle.
  QPointer<MapViewState> guard(&_map);
  // A disabled button has no action.
  const auto action = [&](std::function<void(MapTopologyPart&)> fn) -> std::function<void()> {
    if (!enabled) return {};
    return [guard, fn = std::move(fn)] {
      if (guard && guard->mounted()) fn(guard->topology());
    };
  };
  const auto kindButton = [&](TopologyIssueKind kind, QFuture<void> (MapTopologyPart::*detect)(
                                                          const std::shared_ptr<MapLayer>&)) {
    // The detector is passed as a member pointer, so the four kinds share one construction. Its
    // future is dropped, because the click has nothing to do afterwards.
    auto* b =
        new ToolbarBtn(topologyIssueIcon(kind), topologyIssueLabel(kind),
                       QColor::fromRgba(topologyIssueColor(kind)),
                       action([target, detect](MapTopologyPart& t) { (void)(t.*detect)(target); }));
    // The highlight means that this kind has issues listed, so it also shows on a disabled button.
    b->setActive(_issueCount(kind) > 0);
    return b;
  };

  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("toolbar_topology"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(new ToolbarSelectionChip(_topologySummary(target).statusLabel()));
  layout->addWidget(new ToolbarBtn(
      LayerToolbarIcons::tuning(), QStringLiteral("参数"), QColor::fromRgba(0xFF0B63F6),
      action([target](MapTopologyPart& t) { (void)t._showTopologyParametersDialog(target); })));
  layout->addWidget(kindButton(TopologyIssueKind::gap, &MapTopologyPart::_runGapDetect));
  layout->addWidget(kindButton(TopologyIssueKind::overlap, &MapTopologyPart::_runOverlapDetect));
  layout->addWidget(kindButton(TopologyIssueKind::spike, &MapTopologyPart::_runSpikeDetect));
  layout->addWidget(kindButton(TopologyIssueKind::kink, &MapTopologyPart::_runKinkDetect));
  layout->addWidget(new ToolbarSep);
  layout->addWidget(new ToolbarBtn(
      LayerToolbarIcons::shieldCheck(), QStringLiteral("全检"), QColor::fromRgba(0xFF10B981),
      action([target](MapTopologyPart& t) { (void)t._runTopologyWorkbench(target); })));
  const bool hasResults = _topologyHasResults();
  // Needs both results and an enabled toolbar, since action() itself gives nothing while disabled.
  // The tooltip explains only the lack of results.
  auto* report = new ToolbarBtn(
      LayerActionIcons::trayDown(), QStringLiteral("报告"), QColor::fromRgba(0xFF0B61F4),
      hasResults ? action([](MapTopologyPart& t) { (void)t._exportTopologyReport(); })
                 : std::function<void()>());
  if (!hasResults) report->setTooltipText(QStringLiteral("请先运行拓扑质检"));
  layout->addWidget(report);
  return row;
}

// The counterpart of the assignments in _showTopologyParametersDialog. A new parameter has to be
// added in both places, or the dialog would open without its current value or its choice would be
// lost.
TopologyCheckParameters MapTopologyPart::_topologyParameters() const {
  TopologyCheckParameters p;
  p.gapTolerance = _topoGapTolerance;
  p.gapMinArea = _topoGapMinArea;
  p.gapMinWidthMm = _topoGapMinWidthMm;
  p.overlapMinArea = _topoOverlapMinArea;
  p.spikeAngle = _topoSpikeAngle;
  p.spikeMinLength = _topoSpikeMinLength;
  return p;
}

QFuture<void> MapTopologyPart::_showTopologyParametersDialog(
    const std::shared_ptr<MapLayer>& layer) {
  if (!_map.mounted() || !_ensurePolygonTopology(layer)) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(showTopologyParametersDialog(_map.host(), layer->name, _topologyParameters()), &_map,
               [this, layer, done](const QFuture<std::optional<TopologyParametersChoice>>& f) {
                 // A future without a result and a dialog closed without a choice both end up as
                 // no choice, which leaves the parameters untouched.
                 const std::optional<TopologyParametersChoice> choice =
                     resultOf(f).value_or(std::nullopt);
                 if (!choice || !_map.mounted()) return done.complete();
                 const TopologyCheckParameters& p = choice->parameters;
                 // The values are stored before the check below starts, so it runs with what was
                 // just chosen. The workbench becomes active even when the user only saves the
                 // parameters.
                 _map.setState([&] {
                   _topoGapTolerance = p.gapTolerance;
                   _topoGapMinArea = p.gapMinArea;
                   _topoGapMinWidthMm = p.gapMinWidthMm;
                   _topoOverlapMinArea = p.overlapMinArea;
                   _topoSpikeAngle = p.spikeAngle;
                   _topoSpikeMinLength = p.spikeMinLength;
                   _topologyWorkbenchActive = true;
                 });
                 // The check is started but not awaited: the returned future tells that the dialog
                 // is done, not that the check is.
                 if (choice->startCheck) (void)_runTopologyWorkbench(layer);
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
