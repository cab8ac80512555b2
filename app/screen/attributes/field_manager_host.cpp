/*
 * Changes the field list and records of a vector layer in memory, and runs the dialog through
 * which the user asks for those changes. Each change function makes its checks before touching
 * anything, alters names and records together inside one setState, and then marks the layer as
 * changed. The dialog's controller keeps only the search text and the selection; after a change it
 * rebuilds its list from the layer, whose fieldNames remains the single source. The dialog opens
 * only after the records have been prefetched and counted, since a rename or delete reaches just
 * the records held in memory.
 */
#include "screen/attributes/field_manager_host.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "features/attributes/field_manager.h"
#include "features/attributes/field_manager_dialog.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/attributes/field_calculator_host.h"
#include "screen/geometry_ops/layer_operation_runner.h"

#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

namespace terrakit {

// Order matters: "a, b" and "b, a" are different, which is how a reorder that moves something is
// told from one that does not. Comparing sizes first keeps the indexing in range.
bool _sameStringList(const QStringList& a, const QStringList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

QString _fieldNamesText(const QStringList& names) {
  QStringList quoted;
  for (const QString& n : names.mid(0, 6))
    quoted << QStringLiteral("「") + n + QStringLiteral("」");
  QString text = quoted.join(QStringLiteral("、"));
  // The number is the total, not the remainder: eight names give six quoted ones followed by a
  // count of 8.
  if (names.size() > 6) text += QStringLiteral("等 %1 个字段").arg(names.size());
  return text;
}

bool _refuseWhileEditing(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  const EditSession* session = map.editSession();
  // Compares layer identity, so a session open on another layer does not block field changes here.
  if (!session || session->layer != layer) return false;
  map.messages().warning(QStringLiteral("图层正在编辑中，请先完成或退出编辑再管理字段"));
  return true;
}

int _missingRecordCount(const MapLayer& layer) {
  if (!layer.data || !layer.sourcePath) return 0;
  const LayerData& data = *layer.data;
  int missing = 0;
  // Records live in two places: attrs covers the indices from 0 up to its size, and fetchedAttrs
  // holds single ones by index. With 10 features, 4 entries in attrs and 5 and 7 fetched, indices
  // 4 to 9 are checked and 4, 6, 8 and 9 are missing, so the answer is 4.
  for (int i = int(data.attrs.size()); i < data.featureCount; ++i) {
    if (!data.fetchedAttrs.contains(i)) ++missing;
  }
  return missing;
}

namespace {

void duplicateToast(MapViewState& map, const QString& name) {
  map.messages().toast(QStringLiteral("字段「") + name + QStringLiteral("」已存在"));
}

// The follow-ups of a dropped classification or filter: the layer is drawn and counted anew.
void restyle(MapViewState& map) {
  map.render()._scheduleGpu();
  map.render()._pushStats();
}

}  // namespace

bool _fieldAdd(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& name) {
  if (!layer || !layer->data || _refuseWhileEditing(map, layer)) return false;
  // The comparison is exact and case-sensitive, so "Name" can be added next to "name".
  if (layer->data->fieldNames.contains(name)) {
    duplicateToast(map, name);
    return false;
  }
  map.setState([&] {
    LayerData& data = *layer->data;
    data.fieldNames = QStringList(data.fieldNames) << name;
    // Records get the new key with an empty string, so that they agree with the field list.
    for (AttrMap* row : AttributeLoader::_allAttrMaps(data)) row->insert(name, QString());
  });
  map._markLayerChanged(*layer);
  map.labels()._reselectIfLabeled();
  return true;
}

bool _fieldRename(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& oldName,
                  const QString& newName, const FieldDependencyInfo& info) {
  // An unchanged name ends silently here; the duplicate check further down would otherwise
  // complain about the field's own name.
  if (!layer || !layer->data || oldName == newName) return false;
  if (_refuseWhileEditing(map, layer)) return false;
  if (layer->data->fieldNames.contains(newName)) {
    duplicateToast(map, newName);
    return false;
  }
  map.setState([&] {
    LayerData& data = *layer->data;
    QStringList names = data.fieldNames;
    // The new name takes the old one's place, so the column order is kept.
    const qsizetype at = names.indexOf(oldName);
    if (at >= 0) names[at] = newName;
    data.fieldNames = names;
    for (AttrMap* row : AttributeLoader::_allAttrMaps(data)) {
      // The value moves from the old key to the new one: a record with a = 1 renamed to b holds b
      // = 1 and no a. A record without the old key does not gain the new one.
      if (row->contains(oldName)) row->insert(newName, row->take(oldName));
    }
    if (info.usedByLabels && layer->labelConfig) {
      layer->labelConfig->template_ =
          renameFieldInLabelTemplate(layer->labelConfig->template_, oldName, newName);
      layer->labelTexts.reset();
    }
    if (info.usedByClassification && layer->classification) {
      // Only the field's name is replaced. The values are the same as before, so the classes and
      // feature colours stay valid, and so does the filter mask below.
      layer->classification = LayerClassification{newName, layer->classification->classes};
    }
    if (info.usedByFilter) {
      layer->filterSpec = renameFieldInFilterSpec(layer->filterSpec, oldName, newName);
    }
  });
  map._markLayerChanged(*layer);
  map.labels()._reselectIfLabeled();
  return true;
}

bool _fieldDelete(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& name,
                  std::optional<FieldDependencyInfo> info) {
  if (!layer || !layer->data || _refuseWhileEditing(map, layer)) return false;
  // Worked out before anything is removed, or taken from the caller, who has then already shown
  // these effects in a confirmation.
  const FieldDependencyInfo uses = info ? *info : _fieldDependencies(*layer, name);
  const bool dropStyle = uses.usedByClassification || uses.usedByFilter;
  map.setState([&] {
    LayerData& data = *layer->data;
    data.fieldNames = removeFieldNames(data.fieldNames, {name});
    for (AttrMap* row : AttributeLoader::_allAttrMaps(data)) row->remove(name);
    // Goes further than a change of values: the template names a field that no longer exists, so
    // the label configuration and anchors are dropped along with the cached texts.
    if (uses.usedByLabels) {
      layer->labelConfig.reset();
      layer->labelAnchors.reset();
      layer->labelTexts.reset();
    }
    if (uses.usedByClassification) {
      layer->featureColors.reset();
      layer->classification.reset();
    }
    if (uses.usedByFilter) {
      layer->filterMask.reset();
      layer->filterSpec = nullptr;
    }
    if (dropStyle) {
      map.layers().markChanged(LayerChange::style);
      map.layers().bumpStyleRevision();
    }
  });
  map._markLayerChanged(*layer);
  // Runs after setState, when classification and filter are already gone, so drawing and
  // statistics start from the new state.
  if (dropStyle) restyle(map);
  map.labels()._reselectIfLabeled();
  return true;
}

bool _fieldReorder(MapViewState& map, const std::shared_ptr<MapLayer>& layer, int from, int to) {
  if (!layer || !layer->data) return false;
  // The new order is computed before the edit session check, so dropping a field back where it was
  // causes neither a warning nor a rebuild. Labels are not selected again, as no name or value
  // changes.
  const QStringList next = reorderFieldNames(layer->data->fieldNames, from, to);
  if (_sameStringList(next, layer->data->fieldNames)) return false;
  if (_refuseWhileEditing(map, layer)) return false;
  map.setState([&] { layer->data->fieldNames = next; });
  map._markLayerChanged(*layer);
  return true;
}

namespace {

// The open dialog: its selection and search live here and die with it.
class FieldManagerController : public QObject {
public:
  // The map state is the parent, so a controller whose dialog is still open is destroyed with it
  // and the _map reference does not outlive its target.
  FieldManagerController(MapViewState& map, std::shared_ptr<MapLayer> layer, Completer<void> done)
      : QObject(&map), _map(map), _layer(std::move(layer)), _done(std::move(done)) {}

  void open() {
    _shell = new FieldManagerDialogShell(inputs(), nullptr, QString(), _map.host());
    _shell->setObjectName(QStringLiteral("fieldManagerDialog"));
    // Closing must destroy the shell, because its destroyed signal is what completes the caller's
    // future and releases the controller.
    _shell->setAttribute(Qt::WA_DeleteOnClose);
    connect(_shell, &QObject::destroyed, this, [this] {
      _done.complete();
      deleteLater();
    });
    rebuild();
    openAppModal(_shell);
  }

private:
  QStringList fields() const { return _layer->data ? _layer->data->fieldNames : QStringList(); }
  // Dragging reports positions in the list shown, which match fieldNames only when the whole list
  // is shown. A search therefore turns reordering off, though one of blanks alone counts as no
  // search.
  bool canReorder() const { return _search.trimmed().isEmpty() && fields().size() >= 2; }

  FieldManagerDialogShellInputs inputs() {
    const QStringList all = fields();
    FieldManagerDialogShellInputs in;
    in.subtitle = _layer->name;
    in.totalCount = int(all.size());
    in.shownCount = int(filterFieldNames(all, _search).size());
    in.selectedCount = int(_selected.size());
    in.canReorder = canReorder();
    in.searchChanged = [this](const QString& text) {
      _search = text;
      rebuild();
    };
    in.add = [this] { addField(); };
    // The callback stays unset while nothing is selected, so the shell receives no delete action
    // without targets.
    if (!_selected.isEmpty()) in.deleteSelected = [this] { deleteSelected(); };
    in.close = [this] {
      if (_shell) _shell->accept();
    };
    return in;
  }

  void rebuild() {
    if (!_shell) return;
    const QStringList all = fields();
    // Forgets selected names the layer no longer has, such as a field just renamed or deleted, so
    // the selected count stays right. Taking the iterator that erase returns keeps the loop valid.
    for (auto it = _selected.begin(); it != _selected.end();) {
      it = all.contains(*it) ? std::next(it) : _selected.erase(it);
    }
    _shell->update(inputs());
    _shell->setBody(fieldList());
  }

  QWidget* fieldList() {
    const QStringList all = fields();
    if (all.isEmpty()) return FieldManagerEmptyState::noFields();
    const QStringList shown = filterFieldNames(all, _search);
    if (shown.isEmpty()) return FieldManagerEmptyState::noMatches();
    if (canReorder()) {
      auto* list = new AppReorderableListView;
      list->setObjectName(QStringLiteral("fieldManagerList"));
      // The builder holds the list of names from this rebuild, so an index keeps its meaning until
      // the next rebuild replaces the widget.
      list->setItemBuilder([this, all](int i) { return fieldTile(all.value(i), true); });
      list->setItemCount(int(all.size()));
      list->setOnReorder([this](int from, int to) {
        // The drop ends inside the list's own handler: change the layer after it returns.
        QMetaObject::invokeMethod(
            this,
            [this, from, to] {
              // The rebuild follows even when the move is refused, which puts the list back into
              // the layer's order.
              _fieldReorder(_map, _layer, from, to);
              rebuild();
            },
            Qt::QueuedConnection);
      });
      return list;
    }
    // Used for search results and for a single field. The stretch at the end keeps a few tiles at
    // the top.
    auto* plain = new QWidget;
    plain->setObjectName(QStringLiteral("fieldManagerList"));
    auto* col = new QVBoxLayout(plain);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    for (const QString& n : shown) col->addWidget(fieldTile(n, false));
    col->addStretch(1);
    return plain;
  }

  QWidget* fieldTile(const QString& name, bool handle) {
    FieldManagerFieldTileInputs in;
    in.name = name;
    in.selected = _selected.contains(name);
    in.dragHandle = handle;
    in.selectionChanged = [this, name](bool on) {
      if (on)
        _selected.insert(name);
      else
        _selected.remove(name);
      rebuild();
    };
    in.rename = [this, name] { renameField(name); };
    in.remove = [this, name] { deleteField(name); };
    auto* tile = new FieldManagerFieldTile(in);
    tile->setObjectName(QStringLiteral("field_manager_field_") + name);
    if (handle && tile->dragHandle()) AppReorderableListView::markDragGrip(tile->dragHandle());
    return tile;
  }

  // Continues with `fn` only while the dialog and the map are still there.
  template <typename T, typename Fn>
  void then(const QFuture<T>& f, Fn fn) {
    // The guarded pointer becomes null if the dialog is closed while a prompt or confirmation is
    // still open, and the late answer is then ignored.
    QPointer<FieldManagerDialogShell> shell = _shell;
    whenFinished(f, this, [this, shell, fn](const QFuture<T>& done) {
      if (!shell || !_map.mounted()) return;
      fn(done);
    });
  }

  void addField() {
    then(_promptText(_map, QStringLiteral("添加字段"), QStringLiteral("字段名")),
         [this](const QFuture<std::optional<QString>>& f) {
           const auto name = resultOf(f).value_or(std::nullopt);
           // A cancelled prompt and an empty name are treated alike: nothing changes and no
           // message appears.
           if (!name || name->isEmpty()) return;
           _fieldAdd(_map, _layer, *name);
           rebuild();
         });
  }

  void renameField(const QString& oldName) {
    then(_promptText(_map, QStringLiteral("重命名字段"), QStringLiteral("新字段名"), oldName),
         [this, oldName](const QFuture<std::optional<QString>>& f) {
           const auto name = resultOf(f).value_or(std::nullopt);
           if (!name || name->isEmpty()) return;
           const QString newName = *name;
           const FieldDependencyInfo info = _fieldDependencies(*_layer, oldName);
           // Asks only when a usable new name would affect something. An unchanged or duplicate
           // name goes straight on, because _fieldRename turns it down itself and a confirmation
           // would be for nothing.
           if (!info.any() || newName == oldName || fields().contains(newName)) {
             _fieldRename(_map, _layer, oldName, newName, info);
             rebuild();
             return;
           }
           const QString impact = QStringLiteral("字段「") + oldName +
                                  QStringLiteral("」正在用于") +
                                  info.effectLabels().join(QStringLiteral("、")) +
                                  QStringLiteral("。继续重命名会把这些引用同步到「") + newName +
                                  QStringLiteral("」。");
           then(_confirmToolbarWrite(_map, QStringLiteral("同步并重命名"), impact,
                                     QStringLiteral("同步字段引用？")),
                [this, oldName, newName, info](const QFuture<bool>& ok) {
                  if (!futureBool(ok)) return;
                  _fieldRename(_map, _layer, oldName, newName, info);
                  rebuild();
                });
         });
  }

  void deleteField(const QString& name) {
    // The same result feeds the warning text and the deletion, so what is switched off is what the
    // user was told.
    const FieldDependencyInfo info = _fieldDependencies(*_layer, name);
    QString impact = QStringLiteral("将从图层「") + _layer->name +
                     QStringLiteral("」中删除字段「") + name +
                     QStringLiteral("」及所有要素的该字段值。删除后无法从应用内恢复。");
    if (info.any()) {
      impact += QStringLiteral("\n\n同时会关闭或清除：") +
                info.effectLabels().join(QStringLiteral("、")) + QStringLiteral("。");
    }
    then(_confirmToolbarWrite(_map, QStringLiteral("删除字段"), impact,
                              QStringLiteral("删除字段？")),
         [this, name, info](const QFuture<bool>& ok) {
           if (!futureBool(ok)) return;
           _fieldDelete(_map, _layer, name, info);
           _selected.remove(name);
           rebuild();
         });
  }

  void deleteSelected() {
    QStringList targets;
    // Walks the layer's fields rather than the set, which has no order, so names appear in column
    // order. Selected fields hidden by the current search are included as well.
    for (const QString& n : fields()) {
      if (_selected.contains(n)) targets << n;
    }
    if (targets.isEmpty()) return;
    QList<FieldDependencyInfo> infos;
    QStringList effects;
    for (const QString& n : targets) {
      infos << _fieldDependencies(*_layer, n);
      for (const QString& e : infos.last().effectLabels()) {
        // An effect is named once: two fields both used by labels add a single entry.
        if (!effects.contains(e)) effects << e;
      }
    }
    QString impact = QStringLiteral("将从图层「") + _layer->name + QStringLiteral("」中删除") +
                     _fieldNamesText(targets) +
                     QStringLiteral("及所有要素的对应字段值。删除后无法从应用内恢复。");
    if (!effects.isEmpty()) {
      impact += QStringLiteral("\n\n同时会关闭或清除：") + effects.join(QStringLiteral("、")) +
                QStringLiteral("。");
    }
    then(_confirmToolbarWrite(_map, QStringLiteral("删除 %1 个字段").arg(targets.size()), impact,
                              QStringLiteral("批量删除字段？")),
         [this, targets, infos](const QFuture<bool>& ok) {
           if (!futureBool(ok)) return;
           // The two lists run in parallel, and infos was filled before the first deletion. If a
           // and b both appear in the label template, deleting a clears the labels, and the
           // repeated reset for b does no harm.
           for (qsizetype i = 0; i < targets.size(); ++i) {
             _fieldDelete(_map, _layer, targets[i], infos[i]);
           }
           _selected.clear();
           rebuild();
         });
  }

  MapViewState& _map;
  std::shared_ptr<MapLayer> _layer;
  Completer<void> _done;
  QPointer<FieldManagerDialogShell> _shell;
  QSet<QString> _selected;
  QString _search;
};

}  // namespace

QFuture<void> _runFieldManager(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.host()) return QtFuture::makeReadyFuture();
  // Checked before the prefetch, so that no records are loaded for a dialog that would not open.
  if (_refuseWhileEditing(map, layer)) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(map.attributes()._prefetchAttrsIfNeeded(layer), &map,
               [&map, layer, done](const QFuture<void>&) {
                 if (!map.mounted() || !layer->data) {
                   done.complete();
                   return;
                 }
                 const LayerData& data = *layer->data;
                 // Catches a layer with features but not one record, including a layer without a
                 // source path, for which _missingRecordCount answers 0. A layer with no features
                 // passes, so its fields can still be managed.
                 if (data.featureCount > 0 && data.attrs.isEmpty() && data.fetchedAttrs.isEmpty()) {
                   map.messages().toast(QStringLiteral("属性未就绪，暂不可管理字段"));
                   done.complete();
                   return;
                 }
                 // A change of the field list on part of the records would leave the others
                 // with the old fields.
                 if (const int missing = _missingRecordCount(*layer); missing > 0) {
                   map.messages().error(
                       QStringLiteral("有 %1 条要素的属性未能读取，暂不可管理字段").arg(missing));
                   done.complete();
                   return;
                 }
                 (new FieldManagerController(map, layer, done))->open();
               });
  return done.future();
}

}  // namespace terrakit
