/*
 * Builds a modal list of a data set's sub-layers, each with a ticked check box, and hands back the
 * ones left ticked. The constructor puts every layer index into one set; a tick or untick goes
 * through setChosen(), which edits that set and refreshes the load button. chosenLayers() then
 * filters the original list by the set, so the answer keeps list order whatever the order of
 * clicks was. The free function at the end opens the dialog and turns its closing code into the
 * future's answer.
 */
#include "features/open/layer_picker_dialog.h"

#include "core/theme/app_theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace terrakit {

namespace {

constexpr QRgb kKindIconColor = 0xFF0B61F4;
constexpr double kKindIconSize = 20;

// Each shape gets the same rounded stroke in `currentColor`, so the colour is not fixed here but
// left to whoever draws the icon.
AppSvgElement svg(const char* tag, std::initializer_list<QPair<QString, QString>> attrs) {
  AppSvgElement e;
  e.tag = QString::fromLatin1(tag);
  e.attributes = attrs;
  e.attributes.append({QStringLiteral("stroke"), QStringLiteral("currentColor")});
  e.attributes.append({QStringLiteral("strokeLinecap"), QStringLiteral("round")});
  e.attributes.append({QStringLiteral("strokeLinejoin"), QStringLiteral("round")});
  return e;
}

// One line of text, cut with an ellipsis to whatever width the layout gives it.
class ElidedLabel : public QLabel {
public:
  ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    // Ignored lets the layout make the label narrower than its text. With a policy that honours
    // the size hint, a long name would push its row wider than the list, which has no horizontal
    // scroll bar.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
    QLabel::setText(text);
  }
  QString fullText() const { return _full; }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }
  // A new font or style changes the glyph widths, so the cut is measured again even when the
  // label's own width stays the same.
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
  }

private:
  // Cuts from the kept full text, not from the text on show, so a shortened label gets its letters
  // back when it widens.
  void refit() { QLabel::setText(fontMetrics().elidedText(_full, Qt::ElideRight, width())); }
  QString _full;
};

}  // namespace

AppIconDescription layerGeometryKindIcon(int geom) {
  switch (geom) {
    case 0:
      return {svg("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3.5"}, {"fill", "currentColor"}}),
              svg("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "8"}})};
    case 1:
      return {svg("polyline", {{"points", "3 18 9 9 15 15 21 6"}})};
    case 2:
      return {svg("polygon", {{"points", "4 7 14 4 20 12 15 20 5 17"}})};
    default:
      return {svg("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "8"}})};
  }
}

QString layerGeometryKindText(int geom) {
  switch (geom) {
    case 0:
      return QStringLiteral("点");
    case 1:
      return QStringLiteral("线");
    case 2:
      return QStringLiteral("面");
    default:
      return QStringLiteral("未知");
  }
}

LayerPickerDialog::LayerPickerDialog(const QString& fileName, QList<LayerMeta> layers,
                                     QWidget* parent)
    : AppDialog(parent), _fileName(fileName), _layers(std::move(layers)) {
  setObjectName(QStringLiteral("layerPickerDialog"));
  setWindowTitle(QStringLiteral("选择要加载的图层"));
  // The index is the key of a row from here on, so it has to be unique within the list.
  for (const LayerMeta& m : std::as_const(_layers)) _selected.insert(m.index);

  _title = new QLabel(QStringLiteral("选择要加载的图层"), this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _file = new ElidedLabel(fileName, this);
  setAppTextStyle(_file, AppTextStyle::bodySmall);
  setAppTextColor(_file, AppColorRole::textSecondary);

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  for (const LayerMeta& m : std::as_const(_layers)) {
    auto* row = new QWidget(list);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 4, 2);
    h->setSpacing(8);
    auto* box = new QCheckBox(row);
    // Ticked before the signal is connected: toggled would otherwise reach updateLoadButton()
    // through setChosen() while _load is still null. Nothing is missed, as the set already holds
    // this index.
    box->setChecked(true);
    const int index = m.index;
    connect(box, &QCheckBox::toggled, this, [this, index](bool on) { setChosen(index, on); });
    _boxes << box;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new ElidedLabel(m.name, row);
    setAppTextStyle(name, AppTextStyle::bodyMedium);
    setAppTextColor(name, AppColorRole::textPrimary);
    auto* sub = new QLabel(layerGeometryKindText(m.geom) + QStringLiteral(" · ") +
                               QString::number(m.count) + QStringLiteral(" 要素"),
                           row);
    setAppTextStyle(sub, AppTextStyle::bodySmall);
    setAppTextColor(sub, AppColorRole::textMuted);
    texts->addWidget(name);
    texts->addWidget(sub);
    h->addWidget(box);
    h->addWidget(new AppIcon(layerGeometryKindIcon(m.geom), kKindIconSize,
                             QColor::fromRgba(kKindIconColor), kAppIconStrokeWidth, row));
    h->addLayout(texts, 1);
    rows->addWidget(row);
  }
  rows->addStretch(1);

  auto* scroll = new QScrollArea(this);
  // The scroll area takes ownership of `list`, which was created without a parent. Its layout has
  // to be in place before this call, or the list would not show.
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedWidth(kContentWidth);
  // The list grows with its rows up to the limit and scrolls beyond it.
  scroll->setFixedHeight(std::min(kMaxListHeight, list->sizeHint().height()));

  const AppDialogActions actions = appDialogActions(this, QString());
  _cancel = actions.cancel;
  _load = actions.confirm;
  auto* buttons = actions.row;
  // Needs _load, assigned just above, and gives the button its first caption and state: "加载 (5)"
  // and enabled for five layers, "加载 (0)" and disabled for an empty list.
  updateLoadButton();
  connect(_load, &QPushButton::clicked, this, [this] {
    if (!_selected.isEmpty()) accept();
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(4);
  layout->addWidget(_title);
  layout->addWidget(_file);
  layout->addSpacing(12);
  layout->addWidget(scroll);
  layout->addSpacing(12);
  layout->addLayout(buttons);
}

QList<LayerMeta> LayerPickerDialog::chosenLayers() const {
  QList<LayerMeta> out;
  for (const LayerMeta& m : _layers) {
    if (_selected.contains(m.index)) out << m;
  }
  return out;
}

void LayerPickerDialog::setChosen(int index, bool chosen) {
  if (chosen) {
    _selected.insert(index);
  } else {
    _selected.remove(index);
  }
  updateLoadButton();
}

void LayerPickerDialog::updateLoadButton() {
  _load->setText(QStringLiteral("加载 (") + QString::number(_selected.size()) +
                 QStringLiteral(")"));
  _load->setEnabled(!_selected.isEmpty());
}

QFuture<std::optional<QList<LayerMeta>>> showLayerPickerDialog(QWidget* context,
                                                               const QString& fileName,
                                                               const QList<LayerMeta>& layers) {
  using Answer = std::optional<QList<LayerMeta>>;
  auto* dialog = new LayerPickerDialog(fileName, layers, context);
  // Torn down without an answer (its window went): nothing is chosen.
  return openAppModalForAnswer<Answer>(
      dialog,
      [dialog](int code) {
        // The choice is read from the dialog itself, so this has to run while the dialog still
        // exists. Any closing code but Accepted gives no answer at all, which callers can tell
        // from a list.
        return code == QDialog::Accepted ? Answer(dialog->chosenLayers()) : std::nullopt;
      },
      std::nullopt);
}

}  // namespace terrakit
