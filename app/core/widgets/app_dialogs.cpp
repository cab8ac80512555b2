#include "core/widgets/app_dialogs.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_task_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

constexpr QRgb kBarrierColor = 0x8A000000;
constexpr int kWindowInset = 24;
constexpr int kProgressDialogWidth = 360;

// Dims the dialog's window and keeps input away from it while the dialog is up.
class AppModalBarrier : public QWidget {
public:
  AppModalBarrier(QDialog* dialog, QWidget* host, bool dismissible)
      : QWidget(host), _dialog(dialog), _host(host), _dismissible(dismissible) {
    setObjectName(QStringLiteral("appModalBarrier"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(host->rect());
    host->installEventFilter(this);
    qApp->installEventFilter(this);
    show();
    raise();
  }

  QDialog* dialog() const { return _dialog; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _host && event->type() == QEvent::Resize) {
      setGeometry(_host->rect());
      return false;
    }
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        // Input for the covered window (other than this barrier) goes nowhere.
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (!target && watched) target = qobject_cast<QWidget*>(watched->parent());
        if (target && target != this && target->window() == _host && !isAncestorOf(target))
          return true;
        break;
      }
      default:
        break;
    }
    return false;
  }

  void mousePressEvent(QMouseEvent*) override {
    if (!_dialog) return;
    if (_dismissible) {
      _dialog->reject();
    } else {
      _dialog->raise();
      _dialog->activateWindow();
    }
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kBarrierColor));
  }

private:
  QPointer<QDialog> _dialog;
  QWidget* _host;
  bool _dismissible;
};

// `text` with a zero-width space between the letters of every long run without a break (a
// layer named after its file, a path): a wrapped label breaks only between words, and such a
// run would make the whole text wider than the dialog and cut it on the right.
QString breakableLongWords(const QString& text) {
  static const QRegularExpression longRun(QStringLiteral("[^\\s\\x{2E80}-\\x{10FFFF}]{16,}"));
  QString out;
  qsizetype from = 0;
  for (auto it = longRun.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(from, m.capturedStart() - from);
    const QString run = m.captured();
    for (qsizetype i = 0; i < run.size(); ++i) {
      out += run[i];
      if (i + 1 < run.size()) out += QChar(0x200B);
    }
    from = m.capturedEnd();
  }
  return out + text.mid(from);
}

QLabel* makeLabel(const QString& text, AppTextStyle style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  setAppTextStyle(l, style);
  return l;
}

}  // namespace

// ---- Base and presentation -------------------------------------------------------------------

AppDialog::AppDialog(QWidget* parent, double cornerRadius)
    : QDialog(parent), _radius(cornerRadius) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  // The rounded card is painted here; the style sheet's dialog fill would square it.
  setStyleSheet(QStringLiteral("QDialog { background: transparent; }"));
}

void AppDialog::setHeightFollowsContent() {
  _followsContent = true;
  if (isVisible()) fitHeight();
}

QSize AppDialog::sizeHint() const {
  QLayout* l = layout();
  if (!_followsContent || !l) return QDialog::sizeHint();
  const int w = width();
  int h = l->hasHeightForWidth() ? l->totalHeightForWidth(w) : l->totalSizeHint().height();
  if (QWidget* p = parentWidget()) {
    const int room = p->window()->height() - 2 * kWindowInset;
    if (room > 0) h = std::min(h, room);
  }
  // Never lower than what the layout cannot do without (the buttons, a line of text).
  return {w, std::max(h, l->totalMinimumSize().height())};
}

void AppDialog::fitHeight() {
  const int h = sizeHint().height();
  if (h == height()) return;
  const QPoint centre = geometry().center();
  resize(width(), h);
  // Grown or shrunk where it stands: still centred where it was.
  if (isVisible()) move(pos() + centre - geometry().center());
}

void AppDialog::setVisible(bool visible) {
  if (_followsContent && visible && !isVisible() && layout()) {
    // Measured with the fonts and styles the text will be drawn in, before the dialog is
    // placed.
    ensurePolished();  // the children too
    layout()->activate();
    fitHeight();
  }
  QDialog::setVisible(visible);
}

bool AppDialog::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // The content asked for other room (a text wrapped anew, a font or style arrived, a row
  // shown): the layout has taken it in, the height follows.
  if (_followsContent && event->type() == QEvent::LayoutRequest && isVisible()) fitHeight();
  return handled;
}

void AppDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppWorkbenchTheme::of(this).surface);
  p.drawRoundedRect(QRectF(rect()), _radius, _radius);
}

void openAppModal(QDialog* dialog, bool barrierDismissible) {
  QWidget* parent = dialog->parentWidget();
  QWidget* host = parent ? parent->window() : nullptr;
  if (host && host != dialog) {
    auto* barrier = new AppModalBarrier(dialog, host, barrierDismissible);
    QPointer<QWidget> hostGuard = host;
    QObject::connect(dialog, &QDialog::finished, barrier, [barrier, hostGuard] {
      barrier->deleteLater();
      if (hostGuard) hostGuard->activateWindow();
    });
    QObject::connect(dialog, &QObject::destroyed, barrier, &QObject::deleteLater);
  } else {
    // Nothing to cover: an ordinary application-modal window.
    dialog->setWindowModality(Qt::ApplicationModal);
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

QWidget* appModalBarrierOf(const QWidget* window) {
  if (!window) return nullptr;
  const QObjectList& children = window->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    auto* barrier = dynamic_cast<AppModalBarrier*>(*it);
    if (barrier && barrier->dialog() && barrier->isVisible()) return barrier;
  }
  return nullptr;
}

// ---- Confirmation ------------------------------------------------------------------------------

namespace {

// A scroll area whose height for a width is its content's, so that a window's layout can ask
// how high the whole of it would be.
class AppBodyScrollArea : public QScrollArea {
public:
  using QScrollArea::QScrollArea;
  bool hasHeightForWidth() const override { return widget() != nullptr; }
  int heightForWidth(int w) const override {
    QWidget* content = widget();
    if (!content) return QScrollArea::heightForWidth(w);
    const int frame = 2 * frameWidth();
    const int inner = std::max(1, w - frame);
    return (content->hasHeightForWidth() ? content->heightForWidth(inner)
                                         : content->sizeHint().height()) +
           frame;
  }
  QSize sizeHint() const override {
    const QSize hint = QScrollArea::sizeHint();
    return {hint.width(), heightForWidth(hint.width())};
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The content's layout changed (its fonts and styles came, a text wrapped anew): the
    // layout holding this area asks again how high it is.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      updateGeometry();
      fitScrollBar();
    }
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    fitScrollBar();
    QScrollArea::resizeEvent(event);
  }

private:
  // A scroll bar shown once (while the area was lower) narrows the content, whose text then
  // wraps onto more lines and keeps the bar even after the area has grown to the content's
  // whole height at its full width. The bar is allowed only where that height does not fit.
  void fitScrollBar() {
    QWidget* content = widget();
    if (!content) return;
    const QSize room = maximumViewportSize();
    const int needed = content->hasHeightForWidth() ? content->heightForWidth(room.width())
                                                    : content->sizeHint().height();
    const Qt::ScrollBarPolicy policy =
        needed <= room.height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  }
};

}  // namespace

QScrollArea* appBodyScrollArea(QWidget* parent, QWidget* content) {
  auto* scroll = new AppBodyScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  return scroll;
}

AppConfirmDialog::AppConfirmDialog(const AppConfirmDialogOptions& options, QWidget* parent)
    : AppDialog(parent), _options(options) {
  setObjectName(QStringLiteral("appConfirmDialog"));
  setWindowTitle(options.title);
  const AppFeedbackToneStyle tone = appFeedbackToneStyle(parent, options.tone);

  // The text scrolls when the window is too low for all of it; the buttons stay in view.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 24, 0, 24);
  outer->setSpacing(0);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 0, 24, 0);
  col->setSpacing(0);
  _icon = new AppIcon(tone.icon, 28, tone.foreground, kAppIconStrokeWidth, content);
  col->addWidget(_icon, 0, Qt::AlignHCenter);
  col->addSpacing(16);
  _title = makeLabel(options.title, AppTextStyle::headlineSmall, content);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _title->setAlignment(Qt::AlignHCenter);
  col->addWidget(_title);
  col->addSpacing(16);

  _message = new QLabel(content);
  _message->setTextFormat(Qt::RichText);
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppTextStyle(_message, AppTextStyle::bodyMedium);
  QString body = breakableLongWords(options.message).toHtmlEscaped();
  body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  _message->setText(QStringLiteral("<div style=\"line-height:160%\">%1</div>").arg(body));
  col->addWidget(_message);
  const QString impact = options.impact.trimmed();
  if (!impact.isEmpty()) {
    col->addSpacing(8);
    _impact = new AppMessageBanner(options.tone, QStringLiteral("影响范围"),
                                   breakableLongWords(impact), QString(), nullptr, content);
    col->addWidget(_impact);
  }
  col->addStretch(1);
  _body = appBodyScrollArea(this, content);
  _body->setObjectName(QStringLiteral("appConfirmBody"));
  outer->addWidget(_body, 1);
  outer->addSpacing(24);

  const AppDialogActions actions =
      appDialogActions(this, options.confirmLabel, this, options.cancelLabel);
  _cancel = actions.cancel;
  _confirm = actions.confirm;
  // A message to take note of, with nothing to decline: its one button closes it.
  if (options.cancelLabel.isEmpty()) _cancel->hide();
  if (options.tone == AppFeedbackTone::danger) {
    const QColor red = QColor::fromRgba(kDangerButton);
    _confirm->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border-color: %1; color: white; }"
                       "QPushButton:hover { background-color: %2; border-color: %2; }"
                       "QPushButton:pressed { background-color: %3; border-color: %3; }")
            .arg(red.name(), red.lighter(108).name(), red.darker(110).name()));
  }
  // Enter must not confirm a risky action by accident.
  for (QPushButton* b : {_cancel, _confirm}) b->setDefault(false);
  actions.row->setContentsMargins(24, 0, 24, 0);
  outer->addLayout(actions.row);
  connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);

  const int natural = QFontMetrics(appFont(parent, AppTextStyle::bodyMedium))
                          .horizontalAdvance(options.message.section(QLatin1Char('\n'), 0, 0));
  setFixedWidth(qBound(320, natural + 48 + 8, 480));
  setHeightFollowsContent();
}

AppDialogActions appDialogActions(QDialog* dialog, const QString& confirmText, QWidget* parent,
                                  const QString& cancelText) {
  QWidget* owner = parent ? parent : dialog;
  AppDialogActions a;
  a.cancel = new QPushButton(cancelText, owner);
  setAppButtonKind(a.cancel, AppButtonKind::text);
  a.confirm = new QPushButton(confirmText, owner);
  setAppButtonKind(a.confirm, AppButtonKind::filled);
  for (QPushButton* b : {a.cancel, a.confirm}) b->setAutoDefault(false);
  QObject::connect(a.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  a.row = new QHBoxLayout;
  a.row->setSpacing(8);
  a.row->addStretch(1);
  a.row->addWidget(a.cancel);
  a.row->addWidget(a.confirm);
  return a;
}

QFuture<bool> showAppConfirmDialog(QWidget* context, const AppConfirmDialogOptions& options) {
  auto* dialog = new AppConfirmDialog(options, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  struct State {
    QPromise<bool> promise;
    bool done = false;
    void deliver(bool value) {
      if (done) return;
      done = true;
      promise.addResult(value);
      promise.finish();
    }
  };
  auto state = std::make_shared<State>();
  state->promise.start();
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [state](int result) { state->deliver(result == QDialog::Accepted); });
  // Torn down without an answer (its window closed): that is a no.
  QObject::connect(dialog, &QObject::destroyed, [state] { state->deliver(false); });
  QFuture<bool> future = state->promise.future();
  openAppModal(dialog, options.barrierDismissible);
  return future;
}

bool execAppConfirmDialog(QWidget* context, const AppConfirmDialogOptions& options) {
  QFuture<bool> future = showAppConfirmDialog(context, options);
  if (!future.isFinished()) {
    QEventLoop loop;
    QObject guard;
    future.then(&guard, [&loop](bool) { loop.quit(); });
    loop.exec();
  }
  return future.result();
}

// ---- Form shell --------------------------------------------------------------------------------

AppFormDialogShell::AppFormDialogShell(const QString& title, const QString& subtitle,
                                       QWidget* field, const QList<QPushButton*>& actions,
                                       double maxWidth, QWidget* parent)
    : AppDialog(parent), _field(field), _maxWidth(qMin(maxWidth, 520.0)) {
  setObjectName(QStringLiteral("appFormDialogShell"));
  setWindowTitle(title);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(_scroll);

  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(0);
  _title = makeLabel(title, AppTextStyle::titleLarge, content);
  setAppTextColor(_title, AppColorRole::textPrimary);
  col->addWidget(_title);
  if (!subtitle.trimmed().isEmpty()) {
    col->addSpacing(3);
    _subtitle = makeLabel(subtitle.trimmed(), AppTextStyle::bodySmall, content);
    // The same grey in every theme.
    _subtitle->setStyleSheet(QStringLiteral("color: #667085;"));
    col->addWidget(_subtitle);
  }
  col->addSpacing(12);
  if (field) col->addWidget(field);
  if (!actions.isEmpty()) {
    col->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch(1);
    for (QPushButton* b : actions) {
      b->setAutoDefault(false);
      row->addWidget(b);
    }
    col->addLayout(row);
  }
  _scroll->setWidget(content);
}

QSize AppFormDialogShell::sizeHint() const {
  QSize avail(1 << 20, 1 << 20);
  if (QWidget* p = parentWidget())
    avail = p->window()->size() - QSize(2 * kWindowInset, 2 * kWindowInset);
  const int w = qMax(200, qMin(int(_maxWidth), avail.width()));
  QWidget* content = _scroll->widget();
  const int h =
      content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
  return QSize(w, qMax(80, qMin(h, avail.height())));
}

void AppFormDialogShell::showEvent(QShowEvent* event) {
  resize(sizeHint());
  AppDialog::showEvent(event);
}

// ---- Progress ----------------------------------------------------------------------------------

AppProgressDialog::AppProgressDialog(const QString& message, QWidget* parent) : AppDialog(parent) {
  setObjectName(QStringLiteral("appProgressDialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 20);
  col->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new AppSpinner(24, 2.4, std::nullopt, this), 0, Qt::AlignVCenter);
  _message = makeLabel(message, AppTextStyle::bodyMedium, this);
  row->addWidget(_message, 1);
  col->addLayout(row);
  // One width whatever the message: the lines wrap within it, and the dialog takes the height
  // they need as the progress line grows (a step's name, larger counts).
  setFixedWidth(kProgressDialogWidth);
  setHeightFollowsContent();
}

void AppProgressDialog::attachTask(TaskFeedbackPtr feedback, AppClock* clock) {
  if (_watcher) return;
  _watcher = new TaskFeedbackWatcher(std::move(feedback), clock, this);
  auto* col = static_cast<QVBoxLayout*>(layout());
  _detail = makeLabel(QString(), AppTextStyle::bodySmall, this);
  _detail->setObjectName(QStringLiteral("taskDetail"));
  setAppTextColor(_detail, AppColorRole::textMuted);
  col->addWidget(_detail);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("taskCancel"));
  setAppButtonKind(_cancel, AppButtonKind::text);
  col->addWidget(_cancel, 0, Qt::AlignRight);
  connect(_cancel, &QPushButton::clicked, this, [this] {
    _watcher->feedback()->cancel();
    refreshTask();
  });
  connect(_watcher, &TaskFeedbackWatcher::progressChanged, this, &AppProgressDialog::refreshTask);
  refreshTask();
}

void AppProgressDialog::refreshTask() {
  if (!_watcher) return;
  _detail->setText(AppTaskProgress::detailText(_watcher->processed(), _watcher->total(),
                                               _watcher->elapsedSeconds(), _watcher->stepName(),
                                               _watcher->stepUnit()));
  const bool cancelled = _watcher->feedback()->isCancelled();
  _cancel->setEnabled(!cancelled);
  _cancel->setText(cancelled ? QStringLiteral("正在取消…") : QStringLiteral("取消"));
}

void AppProgressDialog::setMessage(const QString& message) { _message->setText(message); }

QString AppProgressDialog::message() const { return _message->text(); }

void AppProgressDialog::finish() {
  _finishing = true;
  done(QDialog::Accepted);
}

void AppProgressDialog::reject() {
  // Escape and the barrier do nothing; only finish() closes the dialog.
  if (_finishing) QDialog::reject();
}

void AppProgressDialog::closeEvent(QCloseEvent* event) {
  if (!_finishing) event->ignore();
}

namespace {

// The clear area's height follows its content: measured again whenever the content's layout
// changes (its style polished, its font set, rows shown or hidden), never kept from the first
// measure, which is taken before the content has its style and fonts.
class AppClearScrollArea : public QScrollArea {
public:
  AppClearScrollArea(QWidget* parent, int maxHeight) : QScrollArea(parent), _maxHeight(maxHeight) {}

  void hold(QWidget* content) {
    setWidget(content);  // which watches the content's events here
    follow();
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) follow();
    return QScrollArea::eventFilter(watched, event);
  }

private:
  void follow() {
    // Without a limit the area takes the room its layout gives it.
    if (_maxHeight <= 0 || !widget()) return;
    const int h = std::min(_maxHeight, widget()->sizeHint().height());
    if (h != minimumHeight() || h != maximumHeight()) setFixedHeight(h);
  }

  int _maxHeight;
};

}  // namespace

QScrollArea* appClearScrollArea(QWidget* parent, QWidget* content, int maxHeight) {
  auto* scroll = new AppClearScrollArea(parent, maxHeight);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  if (content) {
    content->setAutoFillBackground(false);
    scroll->hold(content);
  }
  return scroll;
}

QFuture<std::optional<QString>> openAppModalForText(QDialog* dialog, QLineEdit* field) {
  QPointer<QLineEdit> guard(field);
  QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
  return openAppModalForAnswer<std::optional<QString>>(
      dialog,
      [guard](int code) -> std::optional<QString> {
        if (code != QDialog::Accepted || !guard) return std::nullopt;
        return guard->text().trimmed();
      },
      std::optional<QString>());
}

}  // namespace terrakit
