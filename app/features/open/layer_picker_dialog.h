#pragma once
// The choice of sub-layers of a multi-layer data set (GeoPackage, geodatabase, …): one row per
// sub-layer with its geometry kind and feature count, all ticked at first.
#include "core/mivo/mivo_native.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"

#include <QFuture>
#include <QList>
#include <QSet>

#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace terrakit {

// "点", "线", "面" for the geometry codes 0, 1, 2; "未知" otherwise.
QString layerGeometryKindText(int geom);
// The icon of a geometry kind: a dot, a polyline, a polygon; a ring for anything else.
AppIconDescription layerGeometryKindIcon(int geom);

class LayerPickerDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr int kContentWidth = 360;
  static constexpr int kMaxListHeight = 380;

  LayerPickerDialog(const QString& fileName, QList<LayerMeta> layers, QWidget* parent = nullptr);

  // The chosen sub-layer indexes; all listed ones at first.
  const QSet<int>& selected() const { return _selected; }
  // The listed sub-layers whose index is chosen, in list order.
  QList<LayerMeta> chosenLayers() const;

  QLabel* titleLabel() const { return _title; }
  QLabel* fileLabel() const { return _file; }
  QList<QCheckBox*> rowBoxes() const { return _boxes; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* loadButton() const { return _load; }

private:
  void setChosen(int index, bool chosen);
  void updateLoadButton();

  QString _fileName;
  QList<LayerMeta> _layers;
  QSet<int> _selected;
  QLabel* _title = nullptr;
  QLabel* _file = nullptr;
  QList<QCheckBox*> _boxes;
  QPushButton* _cancel = nullptr;
  QPushButton* _load = nullptr;
};

// Shows the picker over `context`'s window without blocking. None when it was cancelled or
// closed; else the chosen sub-layers in list order.
QFuture<std::optional<QList<LayerMeta>>> showLayerPickerDialog(QWidget* context,
                                                               const QString& fileName,
                                                               const QList<LayerMeta>& layers);

}  // namespace terrakit
