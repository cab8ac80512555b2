/*
 * Supplies the dialogs and message texts that surround a layer operation. A loading dialog is
 * opened and tied to the task, the work starts a moment later so that the dialog can be painted,
 * and the dialog is closed through a guarded pointer. The prompts build a modal form or a list of
 * buttons and answer through a future, where an empty optional means that there is no usable
 * answer. Without a host widget or a mounted map no dialog is opened and a neutral answer is given
 * at once. Errors are turned into text by _errorText.
 */
#include "screen/geometry_ops/layer_operation_runner.h"

#include "core/agent/agent_tool.h"
#include "core/mivo/mivo_error.h"
#include "core/widgets/app_dialogs.h"
#include "features/layers/geojson_writer.h"
#include "features/map/map_view_state.h"

#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace terrakit {

namespace detail {

// Returns a guarded pointer because the dialog deletes itself on closing; holders then see null
// instead of a dangling address. A null pointer is also the answer when there is nowhere to show
// it.
QPointer<AppProgressDialog> openLoadingDialog(MapViewState& map, const QString& text,
                                              const TaskFeedbackPtr& feedback) {
  if (!map.host() || !map.mounted()) return {};
  auto* dialog = new AppProgressDialog(text, map.host());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->attachTask(feedback, map.clock());
  // A click beside the dialog must not dismiss it while the task is still running.
  openAppModal(dialog, /*barrierDismissible=*/false);
  return dialog;
}

// Once the delay has passed, exactly one of the two callbacks runs: `start` with the map as
// context, or `dropped` when the map is gone. A caller that has promised a future must settle it
// in both.
void afterLoadingPaint(MapViewState& map, const QPointer<AppProgressDialog>& dialog,
                       std::function<void(QObject* context)> start, std::function<void()> dropped) {
  constexpr qint64 kPaintDelayMs = 16;
  // The map may be destroyed during the delay, so the callback holds a guarded pointer and tests
  // it for null before asking mounted().
  QPointer<MapViewState> owner(&map);
  map.clock()->schedule(kPaintDelayMs,
                        [owner, dialog, start = std::move(start), dropped = std::move(dropped)] {
                          if (!owner || !owner->mounted()) {
                            closeLoadingDialog(dialog);
                            dropped();
                            return;
                          }
                          start(owner.data());
                        });
}

// A null pointer is accepted, so callers need not know whether a dialog was ever opened or has
// already been deleted.
void closeLoadingDialog(const QPointer<AppProgressDialog>& dialog) {
  if (dialog) dialog->finish();
}

}  // namespace detail

// Tries the types that carry a QString message() first; other exceptions fall back to what(), read
// as UTF-8.
QString _errorText(const std::exception& error) {
  if (const auto* e = dynamic_cast<const ToolStateError*>(&error)) return e->message();
  if (const auto* e = dynamic_cast<const MivoError*>(&error)) return e->message();
  if (const auto* e = dynamic_cast<const GeoJsonError*>(&error)) return e->message();
  return QString::fromUtf8(error.what());
}

// Rethrowing is the way to get the typed exception back out of the pointer. A null pointer and an
// exception not derived from std::exception both fall through to the generic text.
QString _errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return _errorText(e);
  } catch (...) {
  }
  return QStringLiteral("未知错误");
}

QFuture<bool> _confirmToolbarWrite(MapViewState& map, const QString& action, const QString& impact,
                                   const QString& title) {
  // With no place to ask, the answer is false, so a write is never taken as confirmed without the
  // user.
  if (!map.host() || !map.mounted()) return QtFuture::makeReadyFuture(false);
  AppConfirmDialogOptions o;
  o.title = title;
  o.message = QStringLiteral("请确认是否继续。");
  o.confirmLabel = action;
  o.tone = AppFeedbackTone::danger;
  o.impact = impact;
  o.cancelLabel = QStringLiteral("取消");
  o.barrierDismissible = true;
  return showAppConfirmDialog(map.host(), o);
}

namespace {

// The one-field form: the line edit (with an optional unit after it), "取消" and "确定"; the
// answer is the trimmed text on "确定" or Enter.
QFuture<std::optional<QString>> promptForm(MapViewState& map, const QString& title,
                                           const QString& subtitle, const QString& label,
                                           const QString& initial, const QString& suffix,
                                           bool decimal) {
  if (!map.host() || !map.mounted()) {
    return QtFuture::makeReadyFuture(std::optional<QString>());
  }
  // Created without a parent: adding the widgets to the layouts makes `field` their owner once
  // `row` has joined `col`, and `field` itself is handed to the dialog shell.
  auto* field = new QWidget;
  auto* col = new QVBoxLayout(field);
  col->setContentsMargins(0, 0, 0, 0);
  if (!label.isEmpty()) col->addWidget(new QLabel(label));
  auto* row = new QHBoxLayout;
  auto* edit = new QLineEdit(initial);
  edit->setObjectName(QStringLiteral("promptField"));
  edit->setAccessibleName(label.isEmpty() ? title : label);
  // Just a hint for on-screen keyboards; it rejects nothing, so _promptNumber has to check the
  // text afterwards.
  if (decimal) edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  edit->selectAll();
  row->addWidget(edit, 1);
  if (!suffix.isEmpty()) row->addWidget(new QLabel(suffix));
  col->addLayout(row);
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setFlat(true);
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("promptConfirm"));
  auto* dialog = new AppFormDialogShell(title, subtitle, field, {cancel, ok}, 520, map.host());
  dialog->setObjectName(QStringLiteral("promptDialog"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(edit, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  return openAppModalForText(dialog, edit);
}

}  // namespace

// Whole numbers lose their decimals, others get the shortest text that reads back as the same
// value: 5.0 gives "5", 0.05 gives "0.05". The limit of 1e15 keeps the cast well inside the range
// of qint64; infinities and NaN skip the cast too.
QString _trimNum(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
    return QString::number(qint64(value));
  }
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QFuture<std::optional<double>> _promptNumber(MapViewState& map) {
  return promptForm(map, QStringLiteral("优化顶点"), QStringLiteral("输入本次处理使用的数值参数。"),
                    QString(), _trimNum(0.05), QStringLiteral("米(清理容差)"), true)
      .then([](const std::optional<QString>& text) -> std::optional<double> {
        if (!text) return std::nullopt;
        bool ok = false;
        const double v = text->toDouble(&ok);
        if (!ok || !std::isfinite(v)) return std::nullopt;
        return v;
      });
}

QFuture<std::optional<QString>> _promptText(MapViewState& map, const QString& title,
                                            const QString& label, const QString& initial) {
  return promptForm(map, title, QString(), label, initial, QString(), false);
}

QFuture<std::optional<QString>> _promptChoice(MapViewState& map, const QString& title,
                                              const QList<LayerOpChoice>& choices) {
  if (!map.host() || !map.mounted()) {
    return QtFuture::makeReadyFuture(std::optional<QString>());
  }
  auto* dialog = new AppDialog(map.host());
  dialog->setObjectName(QStringLiteral("choiceDialog"));
  dialog->setWindowTitle(title);
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 14);
  auto* heading = new QLabel(title);
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  col->addWidget(heading);
  // Shared between the button handlers and the answer function, which run after this function has
  // returned.
  auto chosen = std::make_shared<std::optional<QString>>();
  for (const LayerOpChoice& c : choices) {
    auto* b = new QPushButton(c.label);
    b->setFlat(true);
    b->setObjectName(QStringLiteral("choice_") + c.key);
    b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 4px;"));
    // The key is stored before accept(), because accepting ends the dialog and the answer is read
    // from `chosen` afterwards. It is captured by value, as `c` refers into the caller's list.
    QObject::connect(b, &QPushButton::clicked, dialog, [dialog, chosen, key = c.key] {
      *chosen = key;
      dialog->accept();
    });
    col->addWidget(b);
  }
  return openAppModalForAnswer<std::optional<QString>>(
      dialog,
      [chosen](int code) -> std::optional<QString> {
        // Any other way of closing the dialog gives none, so a caller sees a key just when a
        // button was pressed.
        return code == QDialog::Accepted ? *chosen : std::nullopt;
      },
      std::optional<QString>());
}

}  // namespace terrakit
