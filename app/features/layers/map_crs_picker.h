#pragma once
// The coordinate-system picker: the CRS catalogue with a free-text search, the systems of the
// data at hand pinned to the top, and the data's own system marked "（原始）".
#include "core/widgets/app_dialogs.h"
#include "features/layers/map_crs.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace terrakit {

// The pinned systems first (a catalogue row where the catalogue knows the code, else a row of
// the system itself in the group "当前数据"; codes below 1 and repeats left out), then the rest of
// the catalogue in its order.
QList<CrsCatalogEntry> buildCrsPickerCatalog(const QList<LayerCrsSpec>& pinned, double centerLng);

struct CrsPickerOptions {
  int currentCode = 0;
  QString title = {};
  double centerLng = 102;
  std::optional<int> originalEpsg = {};
  QList<LayerCrsSpec> pinnedSpecs = {};
};

class CrsPickerDialog : public AppDialog {
  Q_OBJECT
public:
  explicit CrsPickerDialog(CrsPickerOptions options, QWidget* parent = nullptr);

  const QList<CrsCatalogEntry>& catalog() const { return _catalog; }
  // The rows shown for the current query.
  const QList<CrsCatalogEntry>& shownRows() const { return _shown; }
  std::optional<LayerCrsSpec> chosen() const { return _chosen; }

  QLineEdit* searchField() const { return _search; }
  QListWidget* list() const { return _list; }
  QLabel* emptyLabel() const { return _empty; }
  QPushButton* applyButton() const { return _apply; }
  QPushButton* cancelButton() const { return _cancel; }
  // The row's title as shown (label, plus "（原始）" for the data's own system).
  QString rowTitle(const CrsCatalogEntry& row) const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void setQuery(const QString& query);
  void choose(const LayerCrsSpec& crs);
  void applyCurrent();

  CrsPickerOptions _options;
  QList<CrsCatalogEntry> _catalog;
  QList<CrsCatalogEntry> _shown;
  std::optional<LayerCrsSpec> _chosen;
  QLineEdit* _search = nullptr;
  QListWidget* _list = nullptr;
  QLabel* _empty = nullptr;
  QPushButton* _apply = nullptr;
  QPushButton* _cancel = nullptr;
};

// Opens the picker over `context`'s window; nothing when it is cancelled or dismissed.
QFuture<std::optional<LayerCrsSpec>> showCrsPickerDialog(QWidget* context,
                                                         CrsPickerOptions options);

}  // namespace terrakit
