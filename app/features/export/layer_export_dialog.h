#pragma once
// The export dialog of one vector layer: the file format, the features (all, or those the
// filter shows) and the coordinate system to write in.
#include "core/widgets/app_dialogs.h"
#include "features/layers/map_crs.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

class QPushButton;

namespace terrakit {

struct LayerExportChoice {
  QString formatId;  // one of the nine export formats
  QString scope;     // "all" or "filtered"
  LayerCrsSpec crs;

  bool operator==(const LayerExportChoice&) const = default;
};

class LayerExportDialog : public AppDialog {
  Q_OBJECT
public:
  // The dialog's one width: its layout, and so where "导出" sits, never depends on the layer.
  static constexpr int kWidth = 480;

  // `proposed` starts as the choice and is pinned first in the CRS picker; `centerLng` orders
  // the picker's catalogue.
  LayerExportDialog(bool hasFilter, LayerCrsSpec proposed, double centerLng,
                    QWidget* parent = nullptr);

  LayerExportChoice choice() const { return _choice; }
  // One chip per format, in the formats' order; "全部要素" and, with a filter, "当前筛选".
  const QList<QPushButton*>& formatChips() const { return _formatChips; }
  const QList<QPushButton*>& scopeChips() const { return _scopeChips; }
  QPushButton* crsButton() const { return _crsButton; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* exportButton() const { return _export; }
  // Takes a picked system as the choice (what the picker's answer does).
  void setCrs(const LayerCrsSpec& crs);

protected:
  // Fixes the height the layout takes at kWidth once the chips have their style, so that the
  // buttons sit at the same place for every layer and every opening.
  void showEvent(QShowEvent* event) override;

private:
  void pickCrs();
  void refresh();

  LayerExportChoice _choice;
  LayerCrsSpec _proposed;
  double _centerLng;
  QList<QPushButton*> _formatChips;
  QList<QPushButton*> _scopeChips;
  QPushButton* _crsButton = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _export = nullptr;
};

// Opens the dialog over `context`'s window; the choice on "导出", none otherwise.
QFuture<std::optional<LayerExportChoice>> showLayerExportDialog(QWidget* context, bool hasFilter,
                                                                const LayerCrsSpec& proposed,
                                                                double centerLng);

}  // namespace terrakit
