/*
 * Builds the form for an online terrain service, checks what was typed and hands back a draft. An
 * existing service, if given, fills the fields; otherwise they start empty at level 14. Slider
 * moves go through one setter that keeps the stored level and its label in step. A submit either
 * shows an error and leaves the form open, or stores the draft and accepts, after which the answer
 * callback reads that draft.
 */
#include "features/terrain/online_terrain_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {
// The slider's range and the clamp on a stored level share these ends; if they differed, the
// slider and the saved level could disagree.
constexpr int kMinZoom = 1;
constexpr int kMaxZoom = 22;
}  // namespace

// Text without a scheme, such as "tiles.json", can parse as a valid relative URL, so the scheme
// check is what turns it down. Only the form of the address is tested; nothing is fetched.
bool isTileJsonServiceUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

OnlineTerrainSourceFormDialog::OnlineTerrainSourceFormDialog(
    const std::optional<OnlineTerrainSource>& initial, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("onlineTerrainSourceDialog"));
  const bool editing = initial.has_value();
  // Set before the heading below is made, because the heading copies windowTitle().
  setWindowTitle(editing ? QStringLiteral("编辑在线地形") : QStringLiteral("添加在线地形"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 18, 20, 16);
  outer->setSpacing(10);
  auto* title = new QLabel(windowTitle(), this);
  title->setObjectName(QStringLiteral("dialogTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  outer->addWidget(title);

  auto* body = new QWidget(this);
  body->setFixedWidth(480);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  column->addWidget(new QLabel(QStringLiteral("名称"), body));
  _name = new QLineEdit(editing ? initial->name : QString(), body);
  _name->setObjectName(QStringLiteral("name"));
  column->addWidget(_name);

  column->addWidget(new QLabel(QStringLiteral("TileJSON URL"), body));
  _url = new QPlainTextEdit(editing ? initial->tileJsonUrl : QString(), body);
  _url->setObjectName(QStringLiteral("tileJsonUrl"));
  // The field is sized from its own font: a line spacing of 17 px allows 46 to 63 px, about two to
  // three lines for a long address.
  const int line = _url->fontMetrics().lineSpacing();
  _url->setMinimumHeight(2 * line + 12);
  _url->setMaximumHeight(3 * line + 12);
  column->addWidget(_url);

  auto* hint = new QLabel(QStringLiteral("服务需返回 Terrain-RGB 瓦片配置。"), body);
  hint->setStyleSheet(QStringLiteral("color: #888888; font-size: 12px;"));
  column->addWidget(hint);

  auto* zoomRow = new QHBoxLayout;
  zoomRow->addWidget(new QLabel(QStringLiteral("最大级别"), body));
  _slider = new QSlider(Qt::Horizontal, body);
  _slider->setObjectName(QStringLiteral("maxZoom"));
  _slider->setRange(kMinZoom, kMaxZoom);
  _slider->setSingleStep(1);
  _slider->setPageStep(1);
  zoomRow->addWidget(_slider, 1);
  _zoomLabel = new QLabel(body);
  _zoomLabel->setObjectName(QStringLiteral("maxZoomValue"));
  _zoomLabel->setMinimumWidth(24);
  zoomRow->addWidget(_zoomLabel);
  column->addLayout(zoomRow);

  _errorLabel = new QLabel(body);
  _errorLabel->setObjectName(QStringLiteral("error"));
  _errorLabel->setStyleSheet(QStringLiteral("color: #D32F2F;"));
  _errorLabel->setWordWrap(true);
  // Hidden until a submit fails, so the layout keeps no room for it before then.
  _errorLabel->hide();
  column->addWidget(_errorLabel);
  outer->addWidget(body);

  const auto actions =
      appDialogActions(this, editing ? QStringLiteral("保存") : QStringLiteral("添加"));
  _cancel = actions.cancel;
  _submitButton = actions.confirm;
  outer->addLayout(actions.row);
  connect(_submitButton, &QPushButton::clicked, this, [this] { _submit(); });

  // A stored level outside the slider's range (only a hand-edited preference holds one) is
  // shown at the nearest end, and saving keeps that clamped level.
  _setMaxZoom(std::clamp(editing ? initial->maxZoom : 14, kMinZoom, kMaxZoom));
  // Connected after the direct call above, which does not rely on the signal: setRange has already
  // moved the slider to 1, so a stored level of 1 would emit no valueChanged and leave the label
  // empty.
  connect(_slider, &QSlider::valueChanged, this, [this](int v) { _setMaxZoom(v); });
}

// Callers must pass a level within the slider's range: for 30 the slider would stop at 22 while
// _maxZoom and the label kept 30. After a slider move the value already matches and setValue is
// skipped; only the constructor's call moves the slider.
void OnlineTerrainSourceFormDialog::_setMaxZoom(int zoom) {
  _maxZoom = zoom;
  if (_slider->value() != zoom) _slider->setValue(zoom);
  _slider->setToolTip(QString::number(zoom));
  _zoomLabel->setText(QString::number(zoom));
}

// Only the first problem is reported, the name before the address. Trimming comes before the
// checks, so a name of blanks counts as empty and a line break pasted after the address does no
// harm.
void OnlineTerrainSourceFormDialog::_submit() {
  const QString name = _name->text().trimmed();
  const QString url = _url->toPlainText().trimmed();
  std::optional<QString> error;
  if (name.isEmpty())
    error = QStringLiteral("请填写名称");
  else if (!isTileJsonServiceUrl(url))
    error = QStringLiteral("请填写有效的 TileJSON 服务地址");
  if (error) {
    _error = error;
    _errorLabel->setText(*error);
    _errorLabel->show();
    return;
  }
  // Stored before accept(), which finishes the dialog, so the draft is in place when the answer
  // callback asks for it.
  _draft = OnlineTerrainSourceDraft{name, url, _maxZoom};
  accept();
}

// The dialog is parented to the top-level window around `context`, or has no parent when `context`
// is null. Any result code other than Accepted answers with none.
QFuture<std::optional<OnlineTerrainSourceDraft>> showOnlineTerrainSourceDialog(
    QWidget* context, const std::optional<OnlineTerrainSource>& initial) {
  auto* dialog = new OnlineTerrainSourceFormDialog(initial, context ? context->window() : nullptr);
  return openAppModalForAnswer<std::optional<OnlineTerrainSourceDraft>>(
      dialog,
      [dialog](int code) {
        return code == QDialog::Accepted ? dialog->draft()
                                         : std::optional<OnlineTerrainSourceDraft>();
      },
      std::optional<OnlineTerrainSourceDraft>());
}

}  // namespace terrakit
