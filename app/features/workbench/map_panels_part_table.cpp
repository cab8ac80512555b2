// The attribute table's CSV export: every record written where the user says, once the export
// gate lets it.
#include "features/map/parts/map_panels_part.h"

#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "features/attributes/attribute_table_csv.h"
#include "features/export/export_formats.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"

#include <QSaveFile>

#include <numeric>

namespace terrakit {

QFuture<void> MapPanelsPart::_exportTableCsv(const std::shared_ptr<MapLayer>& layer) {
  Completer<void> done;
  if (!layer || !layer->data) {
    done.complete();
    return done.future();
  }
  whenFinished(
      ensureExportAllowed(_map.params()), &_map, [this, layer, done](const QFuture<bool>& gate) {
        if (!futureBool(gate) || !_map.mounted()) {  // the gate tells the user itself
          done.complete();
          return;
        }
        const int count = _tableSource(layer).rowCount;
        QList<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        whenFinished(_map.attributes()._ensureAttrsForIndicesAsync(layer, all), &_map,
                     [this, layer, done](const QFuture<void>&) {
                       if (!_map.mounted()) {
                         done.complete();
                         return;
                       }
                       const AttributeTableSource source = _tableSource(layer);
                       // A file with empty cells where records failed to load would pass for a
                       // complete table: nothing is written unless every record is at hand.
                       int missing = 0;
                       if (layer->sourcePath) {
                         for (int i = 0; i < source.rowCount; ++i) {
                           if (!source.recordIfLoaded(i)) ++missing;
                         }
                       }
                       if (missing > 0) {
                         error(QStringLiteral("导出失败: 有 %1 条要素的属性未能读取，请稍后重试")
                                   .arg(missing));
                         done.complete();
                         return;
                       }
                       const QStringList fields = layer->data->fieldNames;
                       const QByteArray bytes =
                           buildAttributeTableCsv(fields, source.rowCount,
                                                  [&](int i) { return source.recordIfLoaded(i); });
                       std::optional<QString> chosen;
                       if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
                         chosen = picker->saveFile(
                             QStringLiteral("导出属性表为 CSV"),
                             sanitizeExportFileName(layer->name) + QStringLiteral(".csv"),
                             {FileDialogFilter{QStringLiteral("CSV"), {QStringLiteral("csv")}}});
                       }
                       if (!chosen || chosen->isEmpty()) {
                         done.complete();
                         return;
                       }
                       const QString path = csvExportPath(*chosen);
                       QSaveFile file(path);
                       bool ok = file.open(QIODevice::WriteOnly);
                       ok = ok && file.write(bytes) == bytes.size();
                       ok = ok && file.commit();
                       if (ok) {
                         success(QStringLiteral("已导出 ") + path);
                       } else {
                         error(QStringLiteral("导出失败: ") + file.errorString());
                       }
                       done.complete();
                     });
      });
  return done.future();
}

}  // namespace terrakit
