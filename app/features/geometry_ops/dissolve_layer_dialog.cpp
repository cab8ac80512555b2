/*
 * Asks which features to dissolve and by which field, and hands the answer on as a future. The
 * whole answer lives in _scope and _field; the rows only picture it. A click on a row changes one
 * of the two and calls rebuild(), which throws the rows away and makes new ones from that state.
 * The start button passes both values to the submit callback, and the callback that
 * showDissolveLayerDialog supplies stores them and accepts the dialog. Any other way of closing
 * gives no options.
 */
#include "features/geometry_ops/dissolve_layer_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

namespace terrakit {

namespace {

// Bounds of the content's width, without the dialog's side margins; fitWidth() picks a value
// between them.
constexpr int kMinContentWidth = 280;
constexpr int kMaxContentWidth = 520;
constexpr int kFieldListMaxHeight = 240;
constexpr double kMarkSize = 16;

AppIconDescription searchIcon() {
  return {appSvgPath("M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z"), appSvgPath("M21 21l-4.35-4.35")};
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  setAppTextStyle(l, AppTextStyle::titleSmall);
  setAppTextColor(l, AppColorRole::textPrimary);
  return l;
}

// Empties a layout together with its widgets. takeAt() hands each item to the caller, so the item
// is deleted here; a stretch has no widget and only its item goes. The widgets must go through
// deleteLater(): rebuild() runs inside the click handler of a row in such a layout, and deleting
// that row at once would destroy the sender while its signal is still being delivered.
void clearLayout(QVBoxLayout* box) {
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace

QString dissolveLayerScopeName(DissolveLayerScope scope) {
  switch (scope) {
    case DissolveLayerScope::all:
      return QStringLiteral("all");
    case DissolveLayerScope::filtered:
      return QStringLiteral("filtered");
    case DissolveLayerScope::selected:
      return QStringLiteral("selected");
  }
  // Reached only by a value outside the enumeration; the name is then a null string.
  return {};
}

QString dissolveLayerScopeText(DissolveLayerScope scope) {
  return QStringLiteral("DissolveLayerScope.") + dissolveLayerScopeName(scope);
}

QString dissolveLayerScopeLabel(DissolveLayerScope scope) {
  switch (scope) {
    case DissolveLayerScope::all:
      return QStringLiteral("全部要素");
    case DissolveLayerScope::filtered:
      return QStringLiteral("当前筛选");
    case DissolveLayerScope::selected:
      return QStringLiteral("已选要素");
  }
  return {};
}

// The list is never empty, which the dialog's constructor relies on when it takes the first entry
// as the starting scope. A selection without a filter gives all, selected.
QList<DissolveLayerScope> availableDissolveLayerScopes(bool hasFilter, bool hasSelection) {
  QList<DissolveLayerScope> out{DissolveLayerScope::all};
  if (hasFilter) out << DissolveLayerScope::filtered;
  if (hasSelection) out << DissolveLayerScope::selected;
  return out;
}

DissolveChoiceRow::DissolveChoiceRow(const QString& label, bool chosen, QWidget* parent)
    : QAbstractButton(parent), _chosen(chosen) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  // The row does not toggle itself: its mark is fixed at construction, and a new choice shows
  // because rebuild() replaces the row.
  setCheckable(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The 12 beside the mark is the 4 in front of it and the 8 behind it in paintEvent(), so the text
// starts at 28 in both places; change them together. The last 8 is room at the right. The height
// is at least 20 + 12 = 32, however small the font.
QSize DissolveChoiceRow::sizeHint() const {
  const QFontMetrics fm(appFont(this, AppTextStyle::bodyMedium));
  return {int(kMarkSize) + 12 + fm.horizontalAdvance(text()) + 8, std::max(fm.height(), 20) + 12};
}

void DissolveChoiceRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  if (underMouse()) p.fillRect(rect(), appColorAt(theme.primary, 0.06));
  // Centred vertically: in a row 32 high the 16 high mark starts at 8.
  const QRectF mark(4, (height() - kMarkSize) / 2, kMarkSize, kMarkSize);
  if (_chosen) {
    p.setPen(QPen(theme.primary, 1.6));
    p.setBrush(Qt::NoBrush);
    // A stroke is drawn half to each side of its path, so an inset of 0.8, half the pen's 1.6,
    // keeps the ring inside the mark's square. The dot below is inset by 4 on each side, which
    // leaves it 8 wide.
    p.drawEllipse(mark.adjusted(0.8, 0.8, -0.8, -0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(theme.primary);
    p.drawEllipse(mark.adjusted(4, 4, -4, -4));
  } else {
    p.setPen(QPen(theme.textMuted, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark.adjusted(0.8, 0.8, -0.8, -0.8));
  }
  p.setFont(appFont(this, AppTextStyle::bodyMedium));
  p.setPen(theme.textPrimary);
  const QRect textRect(int(mark.right()) + 8, 0, width() - int(mark.right()) - 8, height());
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

QStringList DissolveLayerDialog::matchingFields(const QStringList& fields, const QString& search) {
  const QString needle = search.trimmed().toLower();
  // A search of blanks alone counts as no search and shows every field. Otherwise the matches keep
  // the order of the fields; " Na" finds both "NAME" and "county_name".
  if (needle.isEmpty()) return fields;
  QStringList out;
  for (const QString& f : fields)
    if (f.toLower().contains(needle)) out << f;
  return out;
}

// Members are initialised in the order the header declares them, so _scopes must stay declared
// before _scope, which reads its first entry. rebuild() and fitWidth() come last because they use
// the boxes, the search box and the scroll area made here.
DissolveLayerDialog::DissolveLayerDialog(const QString& layerName, const QStringList& fieldNames,
                                         bool hasFilter, bool hasSelection, Submit submit,
                                         QWidget* parent)
    : AppDialog(parent),
      _fields(fieldNames),
      _scopes(availableDissolveLayerScopes(hasFilter, hasSelection)),
      _submit(std::move(submit)),
      _scope(_scopes.first()) {
  setObjectName(QStringLiteral("dissolveLayerDialog"));
  const QString title = QStringLiteral("融合 - ") + layerName;
  setWindowTitle(title);
  _title = new QLabel(title, this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);

  // Made without a parent; the scroll area below becomes its owner through setWidget().
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* note = new QLabel(
      QStringLiteral("相邻或相交的面会合并；不相邻的同值图斑会保留为多条结果。"), _content);
  note->setWordWrap(true);
  setAppTextStyle(note, AppTextStyle::bodySmall);
  setAppTextColor(note, AppColorRole::textSecondary);
  column->addWidget(note);
  column->addSpacing(6);
  column->addWidget(heading(QStringLiteral("范围"), _content));
  _scopeBox = new QVBoxLayout;
  _scopeBox->setSpacing(0);
  column->addLayout(_scopeBox);
  column->addSpacing(6);
  column->addWidget(heading(QStringLiteral("融合方式"), _content));
  _fieldBox = new QVBoxLayout;  // holds the no-field row
  _fieldBox->setSpacing(0);
  column->addLayout(_fieldBox);

  _search = new QLineEdit(_content);
  _search->setPlaceholderText(QStringLiteral("搜索字段"));
  _search->setAccessibleName(QStringLiteral("搜索字段"));
  _search->setClearButtonEnabled(true);
  _search->addAction(appQIcon(searchIcon(), 16, AppWorkbenchTheme::of(this).textMuted),
                     QLineEdit::LeadingPosition);
  // Typing changes only which rows are shown. A chosen field that the search hides stays in _field
  // and is still submitted.
  connect(_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
  column->addWidget(_search);

  _fieldList = new QWidget;
  auto* listColumn = new QVBoxLayout(_fieldList);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  auto* fieldScroll = new QScrollArea(_content);
  fieldScroll->setObjectName(QStringLiteral("dissolveFieldList"));
  fieldScroll->setWidget(_fieldList);
  fieldScroll->setWidgetResizable(true);
  fieldScroll->setFrameShape(QFrame::NoFrame);
  fieldScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A long field list scrolls within this height instead of stretching the whole content.
  fieldScroll->setMaximumHeight(kFieldListMaxHeight);
  column->addWidget(fieldScroll);
  column->addStretch(1);

  auto* scroll = new QScrollArea(this);
  _scroll = scroll;
  scroll->setWidget(_content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  const AppDialogActions actions = appDialogActions(this, QStringLiteral("开始融合"));
  _cancel = actions.cancel;
  _start = actions.confirm;
  auto* buttons = actions.row;
  // The values are read at the click, so they are the latest choice. Closing the dialog is left to
  // the callback.
  connect(_start, &QPushButton::clicked, this, [this] {
    if (_submit) _submit(DissolveLayerOptions{_field, _scope});
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(8);
  layout->addWidget(_title);
  // Only the content scrolls and takes spare height; the title and the buttons stay outside it and
  // remain in view.
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);

  rebuild();
  fitWidth();
}

void DissolveLayerDialog::showEvent(QShowEvent* event) {
  // Measured again at every show, as the parent window may have changed its width since
  // construction.
  fitWidth();
  AppDialog::showEvent(event);
}

// The 48 is the layout's left and right margins, 24 each. A window 400 wide gives content of 352,
// one of 1000 is held to 520 and one of 300 is raised to 280. Without a parent the sum comes out
// at the maximum.
void DissolveLayerDialog::fitWidth() {
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const int available = window ? window->width() : kMaxContentWidth + 48;
  const int width = std::clamp(available - 48, kMinContentWidth, kMaxContentWidth);
  _content->setFixedWidth(width);
  // The area is as wide as the content and a scroll bar: its size hint, read before the
  // content had its width, would leave the dialog narrower and cut the note at the right.
  _scroll->setMinimumWidth(width + _scroll->verticalScrollBar()->sizeHint().width());
}

void DissolveLayerDialog::rebuild() {
  clearLayout(_scopeBox);
  _scopeRows.clear();
  for (DissolveLayerScope s : std::as_const(_scopes)) {
    auto* row = new DissolveChoiceRow(dissolveLayerScopeLabel(s), s == _scope, _content);
    // The scope is captured by value because the handler runs long after the loop. Its rebuild()
    // queues the clicked row for deletion, so nothing after that call may rely on the row.
    connect(row, &QAbstractButton::clicked, this, [this, s] {
      _scope = s;
      rebuild();
    });
    _scopeBox->addWidget(row);
    _scopeRows << row;
  }

  clearLayout(_fieldBox);
  // _field starts without a value, so this is the row chosen at first.
  _noFieldRow = new DissolveChoiceRow(QStringLiteral("相邻面融合（不按字段）"), !_field.has_value(),
                                      _content);
  connect(_noFieldRow, &QAbstractButton::clicked, this, [this] {
    _field.reset();
    rebuild();
  });
  _fieldBox->addWidget(_noFieldRow);

  // The cast holds because the constructor gives _fieldList a QVBoxLayout; another layout type
  // there must change this line too.
  auto* list = static_cast<QVBoxLayout*>(_fieldList->layout());
  clearLayout(list);
  _fieldRows.clear();
  // The old label has just been queued for deletion, so the pointer must not outlive this call.
  _noMatch = nullptr;
  const QStringList shown = matchingFields(_fields, _search->text());
  // Also the case for a layer without fields, even when the search is empty.
  if (shown.isEmpty()) {
    _noMatch = new QLabel(QStringLiteral("没有匹配字段"), _fieldList);
    setAppTextStyle(_noMatch, AppTextStyle::bodySmall);
    setAppTextColor(_noMatch, AppColorRole::textMuted);
    list->addWidget(_noMatch);
  }
  for (const QString& name : shown) {
    // An empty _field equals no name, so no field row is marked while the no-field row is.
    auto* row =
        new DissolveChoiceRow(QStringLiteral("按字段：") + name, _field == name, _fieldList);
    connect(row, &QAbstractButton::clicked, this, [this, name] {
      _field = name;
      rebuild();
    });
    list->addWidget(row);
    _fieldRows << row;
  }
  // clearLayout() took the former stretch away as well; without a new one, spare height would
  // spread the rows apart.
  list->addStretch(1);
}

QFuture<std::optional<DissolveLayerOptions>> showDissolveLayerDialog(QWidget* context,
                                                                     const QString& layerName,
                                                                     const QStringList& fieldNames,
                                                                     bool hasFilter,
                                                                     bool hasSelection) {
  using Answer = std::optional<DissolveLayerOptions>;
  // Shared by the submit callback, which writes it, and the answer function, which reads it after
  // this function has returned.
  auto chosen = std::make_shared<Answer>();
  // The callback has to exist before the dialog it closes, so it gets this holder, filled in once
  // the dialog is constructed. The QPointer turns null if the dialog is destroyed first.
  auto self = std::make_shared<QPointer<QDialog>>();
  // The opener's submit closes the dialog with the options as its result.
  auto* dialog = new DissolveLayerDialog(
      layerName, fieldNames, hasFilter, hasSelection,
      [chosen, self](const DissolveLayerOptions& options) {
        *chosen = options;
        if (*self) (*self)->accept();
      },
      context);
  *self = dialog;
  return openAppModalForAnswer<Answer>(
      dialog, [chosen](int code) { return code == QDialog::Accepted ? *chosen : Answer(); },
      Answer());
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("dissolve_layer_dialog", {{"searchIcon", &searchIcon}});
}  // namespace

}  // namespace terrakit
