/*
 * Lets the user search a list of coordinate systems and pick one, returning the answer as a
 * future. The full catalogue is built once per dialog with the pinned systems in front; each
 * change of the search text derives the shown rows from it and rebuilds the list widgets. A click
 * on a row or the apply button stores the choice and accepts the dialog, and the future's callback
 * then reads that choice.
 */
#include "features/layers/map_crs_picker.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QShowEvent>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr QRgb kProjectedColor = 0xFF10B981;
constexpr QRgb kGeographicColor = 0xFF20C7E8;

AppIconDescription globeIcon() {
  return {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}},
          {"path", {{"d", "M3 12h18"}}},
          {"path", {{"d", "M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18"}}}};
}

AppIconDescription gridIcon() {
  return {{"rect", {{"x", "4"}, {"y", "4"}, {"width", "16"}, {"height", "16"}, {"rx", "2"}}},
          {"path", {{"d", "M4 12h16M12 4v16"}}}};
}

AppIconDescription searchIcon() {
  return {{"circle", {{"cx", "11"}, {"cy", "11"}, {"r", "7"}}}, {"path", {{"d", "M20 20l-4-4"}}}};
}

}  // namespace

// Pinned systems come first in the caller's order, followed by the remaining catalogue rows by
// closeness. Each code appears once: pinning 4326, 0, 4326 adds a single row and removes 4326 from
// its usual place.
QList<CrsCatalogEntry> buildCrsPickerCatalog(const QList<LayerCrsSpec>& pinned, double centerLng) {
  const QList<CrsCatalogEntry> catalog = commonCrsCatalog(centerLng);
  QList<CrsCatalogEntry> rows;
  QSet<int> codes;
  for (const LayerCrsSpec& crs : pinned) {
    if (crs.epsg < 1 || codes.contains(crs.epsg)) continue;
    auto known = std::find_if(catalog.begin(), catalog.end(),
                              [&](const CrsCatalogEntry& e) { return e.crs.epsg == crs.epsg; });
    if (known != catalog.end()) {
      // The catalogue row replaces the pinned spec because it brings the group and search aliases.
      rows << *known;
    } else {
      rows << CrsCatalogEntry{crs,
                              crs.projected ? CrsKind::projected : CrsKind::geographic,
                              QStringLiteral("当前数据"),
                              {}};
    }
    codes.insert(crs.epsg);
  }
  for (const CrsCatalogEntry& e : catalog) {
    if (codes.contains(e.crs.epsg)) continue;
    codes.insert(e.crs.epsg);
    rows << e;
  }
  return rows;
}

CrsPickerDialog::CrsPickerDialog(CrsPickerOptions options, QWidget* parent)
    : AppDialog(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("crsPickerDialog"));
  setWindowTitle(_options.title);
  // Must precede the setQuery call at the end of the constructor, which filters this list.
  _catalog = buildCrsPickerCatalog(_options.pinnedSpecs, _options.centerLng);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(8);
  auto* title = new QLabel(_options.title, this);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPixelSize(16);
  title->setFont(tf);
  col->addWidget(title);

  _search = new QLineEdit(this);
  _search->setObjectName(QStringLiteral("crsPickerSearch"));
  _search->setPlaceholderText(QStringLiteral("搜索名称、EPSG、带号或中央经线"));
  _search->addAction(appQIcon(searchIcon(), 16, theme.textSecondary), QLineEdit::LeadingPosition);
  _search->setClearButtonEnabled(true);
  col->addWidget(_search);

  _list = new QListWidget(this);
  _list->setObjectName(QStringLiteral("crsPickerList"));
  // The list keeps no selection of its own: a click answers at once, and setQuery paints the mark
  // on the current row.
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setFrameShape(QFrame::NoFrame);
  col->addWidget(_list, 1);
  _empty = new QLabel(QStringLiteral("没有匹配的坐标系"), this);
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textMuted.name()));
  // Has the same stretch as the list. Only one of the two is visible at a time, so the message
  // takes the list's space and the buttons stay in place.
  col->addWidget(_empty, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _apply = new QPushButton(QStringLiteral("应用"), this);
  // Enter in the search field triggers this button, which confirms the current system and not the
  // first search hit.
  _apply->setDefault(true);
  _apply->setObjectName(QStringLiteral("filledButton"));
  actions->addWidget(_cancel);
  actions->addWidget(_apply);
  col->addLayout(actions);

  connect(_search, &QLineEdit::textChanged, this, &CrsPickerDialog::setQuery);
  connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // List rows and _shown are filled in the same order, so the row number serves as the index.
    const int row = _list->row(item);
    if (row >= 0 && row < _shown.size()) choose(_shown[row].crs);
  });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_apply, &QPushButton::clicked, this, &CrsPickerDialog::applyCurrent);

  // 560 wide and 72 % of the window high.
  const QWidget* window = parent ? parent->window() : nullptr;
  // A window 1000 high gives 720, and 840 with the 120 added below for the other controls. Without
  // a parent the base is 480, and small windows never go below 240. The 48 added to the width
  // equals the two side margins of 24.
  const int height = window ? int(window->height() * 0.72) : 480;
  resize(560 + 48, std::max(height, 240) + 120);
  // Fills the list for the first time; the search field starts empty and so sends no textChanged
  // signal by itself.
  setQuery(QString());
}

QString CrsPickerDialog::rowTitle(const CrsCatalogEntry& row) const {
  QString text = row.crs.label;
  // The mark is added to the displayed text only, so neither the search text nor the spec handed
  // back contains it.
  if (_options.originalEpsg && row.crs.epsg == *_options.originalEpsg)
    text += QStringLiteral("（原始）");
  return text;
}

void CrsPickerDialog::setQuery(const QString& query) {
  // Replaced together with the list below. Updating one without the other would make a click
  // choose the wrong system.
  _shown = searchCrsCatalog(_catalog, query);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  _list->clear();
  for (const CrsCatalogEntry& row : _shown) {
    const bool current = row.crs.epsg == _options.currentCode;
    // Constructing the item with the list as parent also appends it.
    auto* item = new QListWidgetItem(_list);
    auto* w = new QWidget;
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(10);
    const bool projected = row.kind == CrsKind::projected;
    line->addWidget(new AppIcon(projected ? gridIcon() : globeIcon(), 18,
                                QColor::fromRgba(projected ? kProjectedColor : kGeographicColor)));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(rowTitle(row));
    title->setObjectName(QStringLiteral("crsRowTitle"));
    auto* subtitle = new QLabel(row.group + QStringLiteral(" · ") + row.areaHint());
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textMuted.name()));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    line->addLayout(texts, 1);
    if (current) {
      line->addWidget(new AppIcon(AppIcons::checkCircle(), 18, theme.primary));
      // Without this the widget would not paint the palette's window colour, and the highlight
      // would stay invisible.
      w->setAutoFillBackground(true);
      QPalette pal = w->palette();
      pal.setColor(QPalette::Window, theme.primarySoft);
      w->setPalette(pal);
      QFont f = title->font();
      f.setBold(true);
      title->setFont(f);
    }
    // Taken after the labels, icons and bold font are in place, because the list sizes the row
    // from the item and not from the widget. setItemWidget then hands the widget over to the list.
    item->setSizeHint(w->sizeHint());
    _list->setItemWidget(item, w);
  }
  _list->setVisible(!_shown.isEmpty());
  _empty->setVisible(_shown.isEmpty());
}

void CrsPickerDialog::choose(const LayerCrsSpec& crs) {
  // Stored before accept, since the answer is read from here once the dialog has finished.
  _chosen = crs;
  accept();
}

void CrsPickerDialog::applyCurrent() {
  // The current row of the whole picker catalogue, whatever the search hides; without one
  // the dialog stays open.
  for (const CrsCatalogEntry& row : _catalog) {
    if (row.crs.epsg == _options.currentCode) {
      choose(row.crs);
      return;
    }
  }
}

void CrsPickerDialog::showEvent(QShowEvent* event) {
  // The base class handles the event first; focus then goes to the search field so that typing
  // filters right away.
  AppDialog::showEvent(event);
  _search->setFocus();
}

QFuture<std::optional<LayerCrsSpec>> showCrsPickerDialog(QWidget* context,
                                                         CrsPickerOptions options) {
  auto* dialog = new CrsPickerDialog(std::move(options), context);
  return openAppModalForAnswer<std::optional<LayerCrsSpec>>(
      dialog,
      [dialog](int code) {
        // Any result other than Accepted gives an empty optional, so callers can tell cancelling
        // from a choice. The callback reads from the dialog, which therefore has to be alive when
        // it runs.
        return code == QDialog::Accepted ? dialog->chosen() : std::optional<LayerCrsSpec>();
      },
      std::optional<LayerCrsSpec>());
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("map_crs_picker", {{"globeIcon", &globeIcon},
                                                              {"gridIcon", &gridIcon},
                                                              {"searchIcon", &searchIcon}});
}  // namespace

}  // namespace terrakit
