/*
 * Shows and edits the map's list of base map sources, and builds the toolbar for a single one. The
 * manager dialog works on a copy of the list for display, while each change goes to the map's own
 * layers and is followed by refresh(), which rebuilds the rows, saves the sources and redraws on
 * request. The XYZ form never alters a source: it hands back a new one, which the manager appends
 * or swaps in for the old. The toolbar finds its source by name once, when it is built, and its
 * buttons then act on that same object. Form and confirmation answers arrive later, so the dialog
 * is held by QPointer and checked before use.
 */
#include "screen/basemaps/basemap_manager.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "core/widgets/app_switch.h"
#include "features/basemaps/builtin_map_sources.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

namespace {

// Marks the user's own sources in the list; built-in ones take the theme's muted colour.
constexpr QRgb kUserSourceBlue = 0xFF1E88E5;
// The size of the list area inside the dialog, not of the dialog itself.
constexpr int kManagerWidth = 480;
constexpr int kManagerHeight = 420;

// Each icon is a plain function so that its address can go into the registration table at the end;
// a new icon here needs an entry there too.
AppIconDescription plusIcon() {
  return appStrokedIcon({appSvgPath("M12 5v14"), appSvgPath("M5 12h14")});
}
AppIconDescription layersIcon() {
  return appStrokedIcon({appSvgPath("M12 3l9 5-9 5-9-5 9-5z"), appSvgPath("M3 13l9 5 9-5")});
}
AppIconDescription gripIcon() {
  return appStrokedIcon({appSvgPath("M6 8h12"), appSvgPath("M6 12h12"), appSvgPath("M6 16h12")});
}
AppIconDescription fileIcon() {
  return appStrokedIcon({appSvgPath("M6 3h8l4 4v14H6z"), appSvgPath("M14 3v4h4")});
}
AppIconDescription globeIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                         appSvgPath("M3 12h18"), appSvgPath("M12 3c3 3 3 15 0 18"),
                         appSvgPath("M12 3c-3 3-3 15 0 18")});
}
AppIconDescription linkIcon() {
  return appStrokedIcon({appSvgPath("M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1"),
                         appSvgPath("M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1")});
}
AppIconDescription editIcon() { return appStrokedIcon({appSvgPath("M4 20h4L19 9l-4-4L4 16z")}); }
AppIconDescription trashIcon() {
  return appStrokedIcon(
      {appSvgPath("M4 7h16"), appSvgPath("M9 7V4h6v3"), appSvgPath("M6 7l1 13h10l1-13")});
}
AppIconDescription eyeIcon() {
  return appStrokedIcon({appSvgPath("M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"),
                         appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}})});
}
AppIconDescription eyeOffIcon() {
  return appStrokedIcon({appSvgPath("M3 3l18 18"),
                         appSvgPath("M10.6 6.1A10 10 0 0 1 12 6c6 0 10 6 10 6a17 17 0 0 1-3 3.6"),
                         appSvgPath("M6.6 6.6A17 17 0 0 0 2 12s4 6 10 6a9.7 9.7 0 0 0 4.4-1")});
}
AppIconDescription targetIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "7"}}),
                         appSvgPath("M12 2v4"), appSvgPath("M12 18v4"), appSvgPath("M2 12h4"),
                         appSvgPath("M18 12h4")});
}
// The stroke of length 0.01 is the dot of the "i".
AppIconDescription infoIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                         appSvgPath("M12 11v6"), appSvgPath("M12 7h.01")});
}
AppIconDescription toBackIcon() {
  return appStrokedIcon(
      {appSvgPath("M12 4v13"), appSvgPath("M6 12l6 6 6-6"), appSvgPath("M5 21h14")});
}
AppIconDescription settingsIcon() {
  return appStrokedIcon(
      {appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}}),
       appSvgPath("M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2")});
}

// One line of plain text cut with an ellipsis at the label's width.
class ElidedLabel : public QLabel {
public:
  // The ignored horizontal policy lets the layout make the label narrower than its text; otherwise
  // a long URL would widen the whole row.
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // The width is a token 10 pixels in place of the text's own, while the height stays QLabel's so
  // that the line is not cut.
  QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

protected:
  // Takes the place of QLabel's own painting, so an alignment set on the label has no effect. The
  // text is cut afresh for the current width at each paint, and text() keeps the full string.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    // The colour group is chosen by hand because this painting bypasses QLabel's; it is what greys
    // the labels of a row whose source is unavailable.
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

QPushButton* iconButton(const AppIconDescription& icon, const QString& tooltip, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setIcon(appQIcon(icon, 16, AppWorkbenchTheme::of(parent).textSecondary,
                      AppWorkbenchTheme::of(parent).textMuted));
  b->setToolTip(tooltip);
  // The button has no text, so the tooltip also serves as its name for screen readers.
  b->setAccessibleName(tooltip);
  b->setCursor(Qt::PointingHandCursor);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // one of them, such as delete.
  b->setAutoDefault(false);
  b->setFixedSize(28, 28);
  setAppButtonKind(b, AppButtonKind::icon);
  return b;
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------------------

std::shared_ptr<BaseMapSource> baseMapByName(const QList<std::shared_ptr<BaseMapSource>>& list,
                                             const QString& name) {
  // An exact name wins over the whole list before any partial match is tried. With sources "AB"
  // and "A" in that order, "A" finds the second, although the first contains it.
  const QString n = name.trimmed();
  // Every string contains the empty one, so a blank name would otherwise match the first named
  // source.
  if (n.isEmpty()) return nullptr;
  for (const auto& s : list)
    if (s && s->name == n) return s;
  // Matches either way round: the source's name may contain the wanted one or be contained in it.
  // The first hit in list order wins, and unnamed sources are passed over because they would match
  // anything.
  for (const auto& s : list)
    if (s && !s->name.isEmpty() && (s->name.contains(n) || n.contains(s->name))) return s;
  return nullptr;
}

QString baseMapManagerSubtitle(const BaseMapSource& source) {
  // A local archive gets a fixed text, so its url is not shown in the row.
  if (source.isMbtiles()) return QStringLiteral("本地 MBTiles");
  // Built-in templates carry this installation's service keys: never show them.
  return BaseMapServiceSettings::current().mask(source.url);
}

// Gives the first problem found, or nothing when the form may be accepted. It expects trimmed
// input: a name made of spaces would pass the empty test.
std::optional<QString> xyzSourceFormError(const QString& name, const QString& url) {
  if (name.isEmpty()) return QStringLiteral("请填写名称");
  // The placeholders may stand in any order but must be in lower case. A URL with only {z} and {x}
  // is refused for want of {y}.
  for (const char* p : {"{z}", "{x}", "{y}"})
    if (!url.contains(QLatin1String(p)))
      return QStringLiteral("URL 必须包含 {z} / {x} / {y} 占位符");
  return std::nullopt;
}

// ---- XYZ source form ----------------------------------------------------------------------

XyzSourceFormDialog::XyzSourceFormDialog(std::shared_ptr<const BaseMapSource> initial,
                                         QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("xyzSourceFormDialog"));
  // A null initial source means a new one is being added; this decides the title, the button text
  // and the starting values.
  const bool editing = initial != nullptr;
  // Clamped to the slider's range so that field and slider start out equal. A stored 25 opens as
  // 22 and is saved as 22; a new source starts at 19.
  _maxZoom = editing ? std::clamp(initial->maxZoom, 1, 22) : 19;
  _flipY = editing && initial->flipY;
  const QString titleText = editing ? QStringLiteral("编辑 XYZ 源") : QStringLiteral("添加 XYZ 源");
  setWindowTitle(titleText);
  _title = new QLabel(titleText, this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);

  const auto fieldLabel = [this](const QString& text) {
    auto* l = new QLabel(text, this);
    l->setTextFormat(Qt::PlainText);
    setAppTextStyle(l, AppTextStyle::labelMedium);
    setAppTextColor(l, AppColorRole::textSecondary);
    return l;
  };

  _name = new QLineEdit(editing ? initial->name : QString(), this);
  _name->setObjectName(QStringLiteral("xyz_name"));
  _url = new QPlainTextEdit(editing ? initial->url : QString(), this);
  _url->setObjectName(QStringLiteral("xyz_url"));
  // Without this the editor would put a tab character into the URL instead of moving on to the
  // next field.
  _url->setTabChangesFocus(true);
  {
    // Keeps the URL box between two and three lines of text high. With a line spacing of 16, a
    // frame of 1 and a margin of 4, the extra is 2 + 8 + 4 = 14, so the height runs from 46 to 62.
    const QFontMetrics fm(_url->font());
    const int chrome = 2 * _url->frameWidth() + int(2 * _url->document()->documentMargin()) + 4;
    _url->setMinimumHeight(2 * fm.lineSpacing() + chrome);
    _url->setMaximumHeight(3 * fm.lineSpacing() + chrome);
  }
  auto* hint =
      new QLabel(QStringLiteral("示例：https://tiles.example.com/tiles/{z}/{x}/{y}.png"), this);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  setAppTextStyle(hint, AppTextStyle::bodySmall);
  setAppTextColor(hint, AppColorRole::textMuted);

  auto* zoomRow = new QHBoxLayout;
  zoomRow->setSpacing(8);
  zoomRow->addWidget(fieldLabel(QStringLiteral("最大级别")));
  _maxZoomSlider = new QSlider(Qt::Horizontal, this);
  _maxZoomSlider->setObjectName(QStringLiteral("xyz_max_zoom"));
  _maxZoomSlider->setRange(1, 22);
  _maxZoomSlider->setSingleStep(1);
  _maxZoomSlider->setPageStep(1);
  _maxZoomSlider->setValue(_maxZoom);
  // The slider gets its value before valueChanged is connected, so the tooltip and the number
  // beside it must be set by hand the first time.
  _maxZoomSlider->setToolTip(QString::number(_maxZoom));
  _maxZoomValue = new QLabel(QString::number(_maxZoom), this);
  _maxZoomValue->setObjectName(QStringLiteral("xyz_max_zoom_value"));
  setAppTextStyle(_maxZoomValue, AppTextStyle::titleSmall);
  _maxZoomValue->setMinimumWidth(24);
  _maxZoomValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // submit() reads _maxZoom and not the slider, so the field has to follow each move.
  connect(_maxZoomSlider, &QSlider::valueChanged, this, [this](int v) {
    _maxZoom = v;
    _maxZoomSlider->setToolTip(QString::number(v));
    _maxZoomValue->setText(QString::number(v));
  });
  zoomRow->addWidget(_maxZoomSlider, 1);
  zoomRow->addWidget(_maxZoomValue);

  auto* tmsRow = new QHBoxLayout;
  tmsRow->addWidget(fieldLabel(QStringLiteral("TMS（翻转 Y 轴）")), 1);
  _flipYSwitch = new AppSwitch(this);
  _flipYSwitch->setObjectName(QStringLiteral("xyz_flip_y"));
  _flipYSwitch->setCheckable(true);
  _flipYSwitch->setChecked(_flipY);
  // The switch was set from _flipY before this connection, so only later changes need to be copied
  // back.
  connect(_flipYSwitch, &QAbstractButton::toggled, this, [this](bool on) { _flipY = on; });
  tmsRow->addWidget(_flipYSwitch);

  _message = new QLabel(this);
  _message->setObjectName(QStringLiteral("xyz_message"));
  _message->setTextFormat(Qt::PlainText);
  _message->setWordWrap(true);
  setAppTextStyle(_message, AppTextStyle::bodySmall);
  setAppTextColor(_message, AppColorRole::danger);
  // Hidden until submit() finds a problem, so an untouched form shows no empty gap for it.
  _message->hide();

  _cancel = new QPushButton(QStringLiteral("取消"), this);
  setAppButtonKind(_cancel, AppButtonKind::text);
  _submit = new QPushButton(editing ? QStringLiteral("保存") : QStringLiteral("添加"), this);
  _submit->setObjectName(QStringLiteral("xyz_submit"));
  setAppButtonKind(_submit, AppButtonKind::filled);
  // With auto-default off, Enter in the name field does not press either button by way of
  // QDialog's default-button handling.
  for (QPushButton* b : {_cancel, _submit}) b->setAutoDefault(false);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The button goes through submit() and not straight to accept(), so the form closes as accepted
  // only after its input has been checked.
  connect(_submit, &QPushButton::clicked, this, [this] { submit(); });
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(_cancel);
  buttons->addWidget(_submit);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(8);
  layout->addWidget(_title);
  layout->addSpacing(4);
  layout->addWidget(fieldLabel(QStringLiteral("名称")));
  layout->addWidget(_name);
  layout->addWidget(fieldLabel(QStringLiteral("URL（含 {z}/{x}/{y}）")));
  layout->addWidget(_url);
  layout->addWidget(hint);
  layout->addLayout(zoomRow);
  layout->addLayout(tmsRow);
  layout->addWidget(_message);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // Only the width is fixed; the height stays free for the wrapped hint and error text.
  setFixedWidth(kWidth);
}

QString XyzSourceFormDialog::message() const { return _message->text(); }

void XyzSourceFormDialog::submit() {
  // Trimmed before the check, which tests only for emptiness, and the trimmed text is also what
  // gets stored.
  const QString name = _name->text().trimmed();
  const QString url = _url->toPlainText().trimmed();
  // A refused form stays open with all its input, and the user can submit again.
  if (const std::optional<QString> error = xyzSourceFormError(name, url)) {
    _message->setText(*error);
    _message->show();
    return;
  }
  // A new object is made even when editing, so the source being edited stays as it is if the
  // caller drops the answer.
  auto source = std::make_shared<BaseMapSource>();
  source->name = name;
  source->url = url;
  source->flipY = _flipY;
  source->maxZoom = _maxZoom;
  // A source starts hidden and fully opaque. These values stand for an added source; edit()
  // replaces them with those of the old one.
  source->visible = false;
  source->opacity = 1.0;
  source->userDefined = true;
  // Must be set before accept(), because showXyzSourceForm() reads it once the dialog reports
  // acceptance.
  _result = std::move(source);
  accept();
}

QFuture<std::shared_ptr<BaseMapSource>> showXyzSourceForm(
    QWidget* context, std::shared_ptr<const BaseMapSource> initial) {
  using Answer = std::shared_ptr<BaseMapSource>;
  auto* dialog = new XyzSourceFormDialog(std::move(initial), context);
  // A null source stands for "cancelled", so callers test the pointer and need no separate flag.
  // The result() read here is the form's source, not QDialog's integer code.
  return openAppModalForAnswer<Answer>(
      dialog,
      [dialog](int code) { return code == QDialog::Accepted ? dialog->result() : Answer(); },
      Answer());
}

// ---- Manager ------------------------------------------------------------------------------

BasemapManagerRow::BasemapManagerRow(std::shared_ptr<BaseMapSource> source, QWidget* parent)
    : QWidget(parent), _source(std::move(source)) {
  setObjectName(QStringLiteral("basemap_row"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 6, 8, 6);
  row->setSpacing(8);

  _grip = new AppIcon(gripIcon(), 18, theme.textMuted, kAppIconStrokeWidth, this);
  _grip->setObjectName(QStringLiteral("basemap_row_grip"));
  _grip->setCursor(Qt::OpenHandCursor);
  AppReorderableListView::markDragGrip(_grip);
  row->addWidget(_grip);

  // The file test comes first: an MBTiles source the user added shows the file icon, though still
  // in the blue of user sources.
  const AppIconDescription kind =
      _source->isMbtiles() ? fileIcon() : (_source->userDefined ? linkIcon() : globeIcon());
  auto* icon = new AppIcon(
      kind, 18, _source->userDefined ? QColor::fromRgba(kUserSourceBlue) : theme.textMuted,
      kAppIconStrokeWidth, this);
  row->addWidget(icon);

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  // Name and subtitle are cut to the row's width, so long texts leave room for the buttons on the
  // right.
  _name = new ElidedLabel(_source->name, this);
  _name->setObjectName(QStringLiteral("basemap_row_name"));
  setAppTextStyle(_name, AppTextStyle::titleSmall);
  _subtitle = new ElidedLabel(baseMapManagerSubtitle(*_source), this);
  _subtitle->setObjectName(QStringLiteral("basemap_row_subtitle"));
  setAppTextStyle(_subtitle, AppTextStyle::bodySmall);
  setAppTextColor(_subtitle, AppColorRole::textMuted);
  text->addWidget(_name);
  text->addWidget(_subtitle);
  row->addLayout(text, 1);

  // Only user-defined sources get the edit and delete buttons; the others carry a fixed label in
  // that place. The row itself changes nothing: it emits signals, which buildRow() connects to the
  // dialog.
  if (_source->userDefined) {
    _edit = iconButton(editIcon(), QStringLiteral("编辑"), this);
    _edit->setObjectName(QStringLiteral("basemap_row_edit"));
    _delete = iconButton(trashIcon(), QStringLiteral("删除"), this);
    _delete->setObjectName(QStringLiteral("basemap_row_delete"));
    connect(_edit, &QPushButton::clicked, this, &BasemapManagerRow::editRequested);
    connect(_delete, &QPushButton::clicked, this, &BasemapManagerRow::deleteRequested);
    row->addWidget(_edit);
    row->addWidget(_delete);
  } else {
    _builtIn = new QLabel(QStringLiteral("内置"), this);
    _builtIn->setObjectName(QStringLiteral("basemap_row_builtin"));
    setAppTextStyle(_builtIn, AppTextStyle::labelSmall);
    setAppTextColor(_builtIn, AppColorRole::textMuted);
    row->addWidget(_builtIn);
  }
  // A built-in service this installation has no host or key for is listed, greyed out.
  if (!_source->available) {
    // Only the icon and the two texts are disabled. The grip stays active, so an unavailable
    // source can still be moved in the list.
    for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(_name),
                       static_cast<QWidget*>(_subtitle)})
      w->setEnabled(false);
  }
}

BasemapManagerDialog::BasemapManagerDialog(MapViewState& map, QWidget* parent)
    : AppDialog(parent), _map(map) {
  setObjectName(QStringLiteral("basemapManagerDialog"));
  setWindowTitle(QStringLiteral("瓦片源管理 (XYZ)"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new AppIcon(layersIcon(), 20, theme.primary, kAppIconStrokeWidth, this));
  auto* title = new QLabel(QStringLiteral("瓦片源管理 (XYZ)"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  setAppTextColor(title, AppColorRole::textPrimary);
  header->addWidget(title, 1);
  _add = new QPushButton(appQIcon(plusIcon(), 16, QColor(Qt::white)), QStringLiteral("添加"), this);
  _add->setObjectName(QStringLiteral("basemap_add"));
  setAppButtonKind(_add, AppButtonKind::filled);
  _add->setAutoDefault(false);
  connect(_add, &QPushButton::clicked, this, [this] { add(); });
  header->addWidget(_add);

  _stack = new QStackedWidget(this);
  // A fixed size for both pages keeps the dialog from jumping when the last source is removed or
  // the first one is added.
  _stack->setFixedSize(kManagerWidth, kManagerHeight);
  _empty = new QLabel(QStringLiteral("暂无瓦片源，点击「添加」新建"), _stack);
  _empty->setObjectName(QStringLiteral("basemap_empty"));
  _empty->setAlignment(Qt::AlignCenter);
  setAppTextColor(_empty, AppColorRole::textMuted);
  _list = new AppReorderableListView(_stack);
  _list->setObjectName(QStringLiteral("basemap_list"));
  // The list asks for rows by index and buildRow() looks them up in _shown, so the builder has to
  // be in place before the first rebuild().
  _list->setItemBuilder([this](int i) { return buildRow(i); });
  _list->setOnReorder([this](int from, int to) { reorder(from, to); });
  _stack->addWidget(_empty);
  _stack->addWidget(_list);

  _close = new QPushButton(QStringLiteral("关闭"), this);
  _close->setObjectName(QStringLiteral("basemap_close"));
  setAppButtonKind(_close, AppButtonKind::text);
  _close->setAutoDefault(false);
  // Closing merely accepts: each change has been applied and saved by then, so there is nothing to
  // cancel.
  connect(_close, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(_close);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(12);
  layout->addLayout(header);
  layout->addWidget(_stack);
  layout->addLayout(buttons);
  // Comes last because it needs the stack, both of its pages and the row builder.
  rebuild();
}

// Gives the rows in list order. Positions for which the list has no row of this type are left out,
// so the result can be shorter than the item count.
QList<BasemapManagerRow*> BasemapManagerDialog::rows() const {
  QList<BasemapManagerRow*> out;
  for (int i = 0; i < _list->itemCount(); ++i)
    if (auto* r = qobject_cast<BasemapManagerRow*>(_list->row(i))) out << r;
  return out;
}

void BasemapManagerDialog::rebuild() {
  // The copy is renewed before the item count is set, since buildRow() takes its sources from it
  // by index.
  _shown = _map.layers().baseMaps();
  _stack->setCurrentWidget(_shown.isEmpty() ? static_cast<QWidget*>(_empty) : _list);
  _list->setItemCount(int(_shown.size()));
}

QWidget* BasemapManagerDialog::buildRow(int index) {
  if (index < 0 || index >= _shown.size()) return nullptr;
  const std::shared_ptr<BaseMapSource> source = _shown[index];
  auto* row = new BasemapManagerRow(source, _list->widget());
  // Both handlers hold the source itself and not its index, so they still mean the right one after
  // the list has been reordered.
  connect(row, &BasemapManagerRow::editRequested, this, [this, source] { edit(source); });
  connect(row, &BasemapManagerRow::deleteRequested, this, [this, source] { remove(source); });
  return row;
}

// To be called after the map's list has changed. It brings the dialog's rows, the map's state and
// the saved sources into line with that list; rerender adds a redraw, which reordering, editing
// and removing ask for.
void BasemapManagerDialog::refresh(bool rerender) {
  rebuild();
  // Only the state update depends on the map being mounted; the sources are saved either way.
  if (_map.mounted()) _map.setState();
  _map._persistCustomBasemaps();
  if (rerender) _map.render()._scheduleGpu();
}

void BasemapManagerDialog::reorder(int oldIndex, int newIndex) {
  // Checked against the map's own list, not the copy on display. An index outside it moves
  // nothing, and nothing is saved or redrawn.
  if (oldIndex < 0 || oldIndex >= _map.layers().baseMaps().size()) return;
  _map.layers().moveBaseMap(oldIndex, newIndex);
  refresh(true);
}

// The returned future completes once the form is closed, whether or not a source was added.
QFuture<void> BasemapManagerDialog::add() {
  Completer<void> done;
  QPointer<BasemapManagerDialog> self(this);
  whenFinished(showXyzSourceForm(this), this,
               [self, done](const QFuture<std::shared_ptr<BaseMapSource>>& f) {
                 const auto source = resultOf(f).value_or(nullptr);
                 // The dialog may have been destroyed while the form was open, and a cancelled
                 // form answers with null; in both cases the list stays as it is.
                 if (self && source) {
                   // The new source goes to the end of the list, the place sendBaseMapToBack()
                   // treats as the back.
                   self->_map.layers().appendBaseMap(source);
                   self->refresh();
                 }
                 done.complete();
               });
  return done.future();
}

// Opens the form filled from the old source and swaps the answer in at its place. As with add(),
// the future also completes when the form is cancelled.
QFuture<void> BasemapManagerDialog::edit(const std::shared_ptr<BaseMapSource>& old) {
  Completer<void> done;
  QPointer<BasemapManagerDialog> self(this);
  whenFinished(showXyzSourceForm(this, old), this,
               [self, done, old](const QFuture<std::shared_ptr<BaseMapSource>>& f) {
                 const auto source = resultOf(f).value_or(nullptr);
                 if (self && source) {
                   MapViewState& map = self->_map;
                   // The old source may have left the list while the form was open; the edited one
                   // is then dropped, not added as a new entry.
                   if (map.layers().baseMaps().contains(old)) {
                     // The form has no fields for visibility and opacity, so they are carried over
                     // before the swap; otherwise a visible source would turn hidden when edited.
                     source->visible = old->visible;
                     source->opacity = old->opacity;
                     map.layers().replaceBaseMap(old, source);
                     // The changed source has its own identity (its tiles are fetched anew);
                     // a selection of the old one moves over to it.
                     const auto& active = map.layers().nonLayerActive();
                     // The group is compared as well as the id, so a selection in another group
                     // that happens to have the same id is not touched.
                     if (active && active->group == ActiveSelectionGroup::onlineSatellite &&
                         active->id == old->id)
                       map.layers().setNonLayerActive(
                           ActiveSelection{ActiveSelectionGroup::onlineSatellite, source->id});
                   }
                   self->refresh(true);
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<void> BasemapManagerDialog::remove(const std::shared_ptr<BaseMapSource>& source) {
  Completer<void> done;
  AppConfirmDialogOptions options;
  options.title = QStringLiteral("删除瓦片源");
  options.message = QStringLiteral("确定删除「") + source->name + QStringLiteral("」？");
  options.confirmLabel = QStringLiteral("删除");
  options.tone = AppFeedbackTone::danger;
  QPointer<BasemapManagerDialog> self(this);
  whenFinished(showAppConfirmDialog(this, options), this,
               [self, done, source](const QFuture<bool>& f) {
                 // The source is removed only on a confirmed answer and while the dialog still
                 // exists.
                 if (self && futureBool(f)) {
                   MapViewState& map = self->_map;
                   // The removal and the repair of the selection share one state update, so that
                   // no update is made between them with the removed source still selected.
                   map.setState([&] {
                     map.layers().removeBaseMap(source);
                     map._reconcileActiveSelection();
                   });
                   self->refresh(true);
                 }
                 done.complete();
               });
  return done.future();
}

// ---- Toolbar ------------------------------------------------------------------------------

OnlineSatelliteToolbar::OnlineSatelliteToolbar(MapViewState& map, const QString& name,
                                               QWidget* parent)
    : QWidget(parent), _source(baseMapByName(map.layers().baseMaps(), name)) {
  // The source was looked up once, above, by exact or partial name. It may be null, in which case
  // the bar still appears, with a general title and most of its buttons disabled.
  setObjectName(QStringLiteral("toolbar_online_satellite_") + name);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);

  _chip = new QLabel(_source ? _source->name : QStringLiteral("卫星影像"), this);
  _chip->setObjectName(QStringLiteral("toolbar_online_satellite_chip"));
  _chip->setTextFormat(Qt::PlainText);
  setAppTextStyle(_chip, AppTextStyle::labelLarge);
  // The colours are written as #AARRGGBB, which style sheets accept, so a translucent theme colour
  // keeps its alpha.
  _chip->setStyleSheet(
      QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px;"
                     " padding: 3px 10px; }")
          .arg(theme.primarySoft.name(QColor::HexArgb), theme.primaryStrong.name(QColor::HexArgb)));
  row->addWidget(_chip);

  // Creates the button and also adds it to the row, so the order of the calls below is the order
  // on the bar.
  const auto button = [&](const AppIconDescription& icon, const QString& label, const char* key) {
    auto* b =
        new QPushButton(appQIcon(icon, 16, theme.textSecondary, theme.textMuted), label, this);
    b->setObjectName(QString::fromLatin1(key));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    setAppButtonKind(b, AppButtonKind::text);
    row->addWidget(b);
    return b;
  };
  // Read once, for the icon, the text and the click handler alike, so that the button does what
  // its label says.
  const bool visible = _source && _source->visible;
  _visibility = button(visible ? eyeIcon() : eyeOffIcon(),
                       visible ? QStringLiteral("隐藏") : QStringLiteral("显示"),
                       "toolbar_basemap_visibility");
  _visibility->setProperty("active", visible);
  _fit = button(targetIcon(), QStringLiteral("定位"), "toolbar_basemap_fit");
  _info = button(infoIcon(), QStringLiteral("信息"), "toolbar_basemap_info");
  _toBack = button(toBackIcon(), QStringLiteral("置底"), "toolbar_basemap_to_back");
  _manage = button(settingsIcon(), QStringLiteral("管理"), "toolbar_basemap_manage");
  row->addStretch(1);

  // These four act on the source and need one; managing the list does not, and depends on the edit
  // session instead.
  for (QPushButton* b : {_visibility, _fit, _info, _toBack}) b->setEnabled(_source != nullptr);
  _manage->setEnabled(!map.edit().hasSession());

  // The handlers check this pointer first, so a click after the map has been destroyed does
  // nothing.
  QPointer<MapViewState> m(&map);
  // The handlers hold a shared pointer of their own, so the source stays alive while the bar
  // exists, even if it is removed from the list.
  const std::shared_ptr<BaseMapSource> source = _source;
  // With a source that was visible at build time, every click on this bar sets it to hidden;
  // showing it again takes a newly built bar.
  connect(_visibility, &QPushButton::clicked, this, [m, source, visible] {
    if (!m || !source) return;
    // The opposite of what the toolbar showed when it was built.
    m->setState([&] { source->visible = !visible; });
    m->render()._scheduleGpu();
    // The 3D terrain is told separately, in addition to the redraw scheduled above; a change of
    // base map has to do both.
    m->terrain3D()._bumpDrapeEpoch();
  });
  connect(_fit, &QPushButton::clicked, this, [m, source] {
    if (m && source) fitBaseMapSource(*m, *source);
  });
  // The bar only reports the request; buildOnlineSatelliteToolbarContent() connects it to the part
  // that shows the information.
  connect(_info, &QPushButton::clicked, this, [this] {
    if (_source) emit tileInfoRequested(_source);
  });
  connect(_toBack, &QPushButton::clicked, this, [m, source] {
    if (m && source) sendBaseMapToBack(*m, source);
  });
  // The session is tested again at the click, because editing may have begun after the bar was
  // built and the button enabled.
  connect(_manage, &QPushButton::clicked, this, [m] {
    if (m && !m->edit().hasSession()) openBasemapManager(*m);
  });
}

// ---- The map view's operations ------------------------------------------------------------

QFuture<void> openBasemapManager(MapViewState& map) {
  Completer<void> done;
  // A disposed map gets no dialog, but the caller still receives a finished future.
  if (map.disposed()) {
    done.complete();
    return done.future();
  }
  auto* dialog = new BasemapManagerDialog(map, map.host());
  // The way the dialog was closed does not matter, so any code becomes true; the future only tells
  // that it is closed.
  whenFinished(openAppModalForAnswer<bool>(
                   dialog, [](int) { return true; }, true),
               &map, [done](const QFuture<bool>&) { done.complete(); });
  return done.future();
}

QWidget* buildOnlineSatelliteToolbarContent(MapViewState& map, const QString& name) {
  auto* bar = new OnlineSatelliteToolbar(map, name);
  // The map is the connection's context object, so Qt drops the connection when the map is
  // destroyed and the reference held by the handler is not used after that.
  QObject::connect(bar, &OnlineSatelliteToolbar::tileInfoRequested, &map,
                   [&map](const std::shared_ptr<BaseMapSource>& source) {
                     LayerToolbarPart(map)._showTileInfo(source);
                   });
  return bar;
}

// Moves the view to the bounds given by the source's tile metadata. Without metadata, or when it
// yields no bounds, the whole world is shown instead.
void fitBaseMapSource(MapViewState& map, const BaseMapSource& source) {
  const std::optional<Json> meta = map._tileMeta(source);
  const auto box = meta ? tileMercatorBoundsFromMeta(*meta) : std::nullopt;
  if (!box) {
    map.camera().fitWorld();
    return;
  }
  map._fitBounds(*box);
}

void sendBaseMapToBack(MapViewState& map, const std::shared_ptr<BaseMapSource>& source) {
  // Finds the source by pointer, not by name, so an edited copy of it does not count as the same
  // one.
  const qsizetype at = map.layers().baseMaps().indexOf(source);
  // A source that is no longer listed, or is already last, needs no move and no redraw. With four
  // sources, one at index 1 moves to index 3, and one at index 3 returns here.
  if (at < 0 || at == map.layers().baseMaps().size() - 1) return;
  map.setState([&] { map.layers().moveBaseMap(int(at), int(map.layers().baseMaps().size()) - 1); });
  map.render()._scheduleGpu();
  map.terrain3D()._bumpDrapeEpoch();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// A namespace-scope object, so the registration happens during static initialisation without a
// call from elsewhere. Each text key repeats the name of its function and has to be changed along
// with it.
const AppIconRegistration kRegisteredIcons("basemap_manager", {{"plusIcon", &plusIcon},
                                                               {"layersIcon", &layersIcon},
                                                               {"gripIcon", &gripIcon},
                                                               {"fileIcon", &fileIcon},
                                                               {"globeIcon", &globeIcon},
                                                               {"linkIcon", &linkIcon},
                                                               {"editIcon", &editIcon},
                                                               {"trashIcon", &trashIcon},
                                                               {"eyeIcon", &eyeIcon},
                                                               {"eyeOffIcon", &eyeOffIcon},
                                                               {"targetIcon", &targetIcon},
                                                               {"infoIcon", &infoIcon},
                                                               {"toBackIcon", &toBackIcon},
                                                               {"settingsIcon", &settingsIcon}});
}  // namespace

}  // namespace terrakit
