#include "features/topology/topology_busy_layer.h"

#include "core/async/task_feedback_watcher.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_task_progress.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr QRgb kDim = 0x2E000000;  // black at 18 %
// The card's width where the map has room; its lines wrap within it rather than being cut.
constexpr int kCardWidth = 340;
constexpr int kCardInset = 16;  // the least room left between the card and the map's edges

// A white card with rounded corners.
class BusyCard : public QWidget {
public:
  explicit BusyCard(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, Qt::white);
  }
};

}  // namespace

TopologyBusyLayer::TopologyBusyLayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("topologyBusyLayer"));
  setAttribute(Qt::WA_NoSystemBackground);
  _card = new BusyCard(this);
  _card->setObjectName(QStringLiteral("topologyBusyCard"));
  _message = new QLabel(_card);
  _message->setObjectName(QStringLiteral("topologyBusyMessage"));
  _message->setTextFormat(Qt::PlainText);
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  QFont font = _message->font();
  font.setWeight(QFont::DemiBold);
  _message->setFont(font);
  QPalette palette = _message->palette();
  palette.setColor(QPalette::WindowText, QColor(0xFF1F2937));
  _message->setPalette(palette);

  auto* v = new QVBoxLayout(_card);
  v->setContentsMargins(28, 22, 28, 20);
  v->setSpacing(12);
  v->addWidget(new AppSpinner(28, 2.6, std::nullopt, _card), 0, Qt::AlignHCenter);
  v->addWidget(_message);
  _detail = new QLabel(_card);
  _detail->setObjectName(QStringLiteral("topologyBusyDetail"));
  _detail->setTextFormat(Qt::PlainText);
  _detail->setAlignment(Qt::AlignCenter);
  // The line grows with the step's name, the counts and the seconds: it wraps.
  _detail->setWordWrap(true);
  QPalette grey = _detail->palette();
  grey.setColor(QPalette::WindowText, QColor(0xFF667085));
  _detail->setPalette(grey);
  _detail->hide();
  v->addWidget(_detail);
  _cancel = new QPushButton(QStringLiteral("取消"), _card);
  _cancel->setObjectName(QStringLiteral("topologyBusyCancel"));
  _cancel->setCursor(Qt::PointingHandCursor);
  _cancel->hide();
  connect(_cancel, &QPushButton::clicked, this, [this] {
    _cancel->setEnabled(false);  // one request is enough; the work stops at its next check
    if (onCancel) onCancel();
  });
  v->addWidget(_cancel, 0, Qt::AlignHCenter);
  // A line that wraps anew, a font or a style that arrives: the card takes its new height.
  _card->installEventFilter(this);

  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  hide();
}

void TopologyBusyLayer::setBusy(bool busy, const QString& message, TaskFeedbackPtr task) {
  if (!busy) task.reset();
  if (task != _task) {
    _task = task;
    if (_watcher) _watcher->deleteLater();
    _watcher = nullptr;
    _cancel->setEnabled(true);
    _cancel->setVisible(bool(_task));
    _detail->setVisible(bool(_task));
    if (_task) {
      auto* watcher = new TaskFeedbackWatcher(_task, nullptr, this);
      _watcher = watcher;
      const auto show = [this, watcher] {
        _detail->setText(AppTaskProgress::detailText(watcher->processed(), watcher->total(),
                                                     watcher->elapsedSeconds(), watcher->stepName(),
                                                     watcher->stepUnit()));
      };
      connect(watcher, &TaskFeedbackWatcher::progressChanged, this, show);
      show();
    }
  }
  if (!busy) {
    hide();
    return;
  }
  _message->setText(message.isEmpty() ? QStringLiteral("处理中…") : message);
  show();
  raise();
  placeCard();
}

void TopologyBusyLayer::placeCard() {
  const int w = std::max(0, std::min(kCardWidth, width() - 2 * kCardInset));
  // Measured in the fonts and styles the text is drawn in.
  _card->ensurePolished();
  QLayout* l = _card->layout();
  l->activate();
  const int h = std::min(l->totalHeightForWidth(w), std::max(0, height() - 2 * kCardInset));
  const QRect placed((width() - w) / 2, (height() - h) / 2, w, h);
  if (_card->geometry() != placed) _card->setGeometry(placed);
}

QString TopologyBusyLayer::shownMessage() const {
  return isVisible() ? _message->text() : QString();
}

void TopologyBusyLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kDim));
}

bool TopologyBusyLayer::event(QEvent* event) {
  switch (event->type()) {
    // Everything the pointer does over the map ends here.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::NativeGesture:
    case QEvent::ContextMenu:
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

bool TopologyBusyLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (watched == _card && event->type() == QEvent::LayoutRequest && isVisible()) placeCard();
  return QWidget::eventFilter(watched, event);
}

void TopologyBusyLayer::resizeEvent(QResizeEvent*) { placeCard(); }

}  // namespace terrakit
