#include "features/legal/privacy_consent_gate.h"

#include "core/async/when_finished.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_logo.h"
#include "core/widgets/app_message_banner.h"
#include "features/legal/public_document_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

constexpr int kCompactWidth = 600;

AppIconDescription shieldGlyph() {
  return {appSvgPath("M12 3l7 3v5c0 4.5-3 8.5-7 10-4-1.5-7-5.5-7-10V6z"),
          appSvgPath("M9 12l2 2 4-4")};
}
AppIconDescription laptopIcon() { return {appSvgPath("M5 5h14v10H5z"), appSvgPath("M3 19h18")}; }
AppIconDescription cloudIcon() {
  return {appSvgPath("M7 18a4 4 0 0 1-.5-8 5.5 5.5 0 0 1 10.6-1.5A4 4 0 0 1 17.5 18z")};
}
AppIconDescription keyIcon() {
  return {appSvgElement("circle", {{"cx", "8"}, {"cy", "15"}, {"r", "4"}}),
          appSvgPath("M11 12l9-9"), appSvgPath("M17 6l3 3")};
}
AppIconDescription documentIcon() {
  return {appSvgPath("M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"),
          appSvgPath("M14 3v5h5")};
}
AppIconDescription arrowIcon() { return {appSvgPath("M9 6l6 6-6 6")}; }
AppIconDescription checkIcon() { return {appSvgPath("M5 12l5 5 9-10")}; }

// The decorative background of the notice: a diagonal gradient and two soft glows.
class ConsentBackdrop : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, t.background);
    g.setColorAt(0.5, t.backdropMid);
    g.setColorAt(1, t.mapBackground);
    p.fillRect(rect(), g);
    const auto glow = [&](QPointF centre, double diameter, QColor colour) {
      QRadialGradient r(centre, diameter / 2);
      colour.setAlphaF(0.22);
      r.setColorAt(0, colour);
      colour.setAlphaF(0);
      r.setColorAt(1, colour);
      p.setPen(Qt::NoPen);
      p.setBrush(r);
      p.drawEllipse(centre, diameter / 2, diameter / 2);
    };
    glow(QPointF(width(), 0), 340, t.accentStart);
    glow(QPointF(0, height()), 380, t.accentEnd);
  }
};

// The card's surface with rounded corners; the header band wears the accent gradient.
class ConsentCard : public QWidget {
public:
  explicit ConsentCard(QWidget* parent) : QWidget(parent) {}
  double radius = 18;

protected:
  void paintEvent(QPaintEvent*) override {
    const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }
};

class HeaderBand : public QWidget {
public:
  using QWidget::QWidget;
  double radius = 18;

protected:
  void paintEvent(QPaintEvent*) override {
    const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, t.accentStart);
    g.setColorAt(1, t.accentEnd);
    QPainterPath path;
    const QRectF r(rect());
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
    path.lineTo(r.right() - radius, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.fillPath(path, g);
  }
};

QWidget* consentPoint(const AppIconDescription& icon, const QString& title, const QString& text,
                      const QColor& accent, bool dark, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* square = new QLabel(w);
  square->setFixedSize(38, 38);
  square->setAlignment(Qt::AlignCenter);
  square->setPixmap(renderAppIcon(icon, 18, accent));
  square->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                            .arg(appColorAt(accent, dark ? 0.18 : 0.11).name(QColor::HexArgb)));
  row->addWidget(square, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* t = new QLabel(title, w);
  setAppTextStyle(t, AppTextStyle::titleSmall);
  texts->addWidget(t);
  auto* e = new QLabel(
      QStringLiteral("<div style=\"line-height:155%\">%1</div>").arg(text.toHtmlEscaped()), w);
  e->setWordWrap(true);
  setAppTextStyle(e, AppTextStyle::bodySmall);
  setAppTextColor(e, AppColorRole::textMuted);
  texts->addWidget(e);
  row->addLayout(texts, 1);
  return w;
}

QPushButton* documentTile(const QString& title, const QString& objectName, QWidget* parent) {
  auto* tile = new QPushButton(parent);
  tile->setObjectName(objectName);
  tile->setAccessibleName(title);
  tile->setCursor(Qt::PointingHandCursor);
  tile->setMinimumHeight(44);
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(parent);
  tile->setStyleSheet(
      QStringLiteral("QPushButton { text-align: left; border: 1px solid %1; border-radius: 10px;"
                     " background: %2; padding: 0 12px; }"
                     "QPushButton:disabled { border-color: %3; background: transparent; }")
          .arg(appColorAt(t.primary, 0.45).name(QColor::HexArgb),
               appColorAt(t.primary, 0.06).name(QColor::HexArgb), t.border.name()));
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  row->addWidget(new AppIcon(documentIcon(), 18, std::nullopt, kAppIconStrokeWidth, tile));
  auto* label = new QLabel(title, tile);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(label, 1);
  row->addWidget(new AppIcon(arrowIcon(), 16, std::nullopt, kAppIconStrokeWidth, tile));
  return tile;
}

}  // namespace

PrivacyConsentGate::PrivacyConsentGate(bool initialAccepted, ConsentChangedOp onConsentChanged,
                                       ExitOp onExit, HomeBuilder homeBuilder, QWidget* parent)
    : QWidget(parent),
      _accepted(initialAccepted),
      _onConsentChanged(std::move(onConsentChanged)),
      _onExit(std::move(onExit)),
      _homeBuilder(std::move(homeBuilder)) {
  setObjectName(QStringLiteral("privacyConsentGate"));
  _openDocumentFn = [](QWidget* context, PublicDocumentType type) {
    showPublicDocumentDialog(context, type);
  };
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);

  _consent = new ConsentBackdrop(this);
  _consent->setObjectName(QStringLiteral("privacyConsentPage"));
  auto* pageCol = new QVBoxLayout(_consent);
  pageCol->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(_consent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  _cardHolder = new QWidget;
  _cardHolder->setAutoFillBackground(false);
  auto* holderCol = new QVBoxLayout(_cardHolder);
  holderCol->addStretch(1);
  auto* centred = new QHBoxLayout;
  centred->addStretch(1);
  centred->addWidget(_buildConsentCard(), 100);
  centred->addStretch(1);
  holderCol->addLayout(centred);
  holderCol->addStretch(1);
  scroll->setWidget(_cardHolder);
  pageCol->addWidget(scroll);
  _stack->addWidget(_consent);
  _layoutFor(false);
  _sync();
}

QWidget* PrivacyConsentGate::_buildConsentCard() {
  auto* card = new ConsentCard(_cardHolder);
  card->setObjectName(QStringLiteral("privacyConsentCard"));
  card->setMaximumWidth(560);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(_buildHeader());
  col->addWidget(_buildBody());
  col->addWidget(_buildFooter());
  return card;
}

QWidget* PrivacyConsentGate::_buildHeader() {
  auto* band = new HeaderBand(_cardHolder);
  band->setObjectName(QStringLiteral("privacyConsentHeader"));
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(22, 20, 22, 20);
  row->setSpacing(14);
  auto* logoFrame = new QWidget(band);
  logoFrame->setFixedSize(52, 52);
  auto* logoBox = new QVBoxLayout(logoFrame);
  logoBox->setContentsMargins(0, 0, 0, 0);
  logoBox->addWidget(new AppLogo(52, 0.24, logoFrame));
  row->addWidget(logoFrame);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* product = new QLabel(QStringLiteral("Terrakit"), band);
  product->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85); font-size: 12px;"));
  texts->addWidget(product);
  _heading = new QLabel(QStringLiteral("隐私保护说明"), band);
  _heading->setObjectName(QStringLiteral("privacyConsentTitle"));
  texts->addWidget(_heading);
  row->addLayout(texts, 1);
  auto* shield = new AppIcon(shieldGlyph(), 30, QColor(Qt::white), kAppIconStrokeWidth, band);
  _shield = shield;
  _shield->setObjectName(QStringLiteral("privacyConsentShield"));
  row->addWidget(_shield);
  return band;
}

QWidget* PrivacyConsentGate::_buildBody() {
  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  const bool dark = t.background.lightnessF() < 0.5;
  auto* body = new QWidget(_cardHolder);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(22, 18, 22, 6);
  col->setSpacing(14);
  auto* intro = new QLabel(QStringLiteral("请在使用Terrakit前了解我们如何处理必要信息。"), body);
  intro->setWordWrap(true);
  setAppTextStyle(intro, AppTextStyle::bodyMedium);
  col->addWidget(intro);
  col->addWidget(
      consentPoint(laptopIcon(), QStringLiteral("本地优先"),
                   QStringLiteral("GIS 文件读写、坐标转换和大部分空间分析默认在本机完成。"),
                   t.primary, dark, body));
  col->addWidget(consentPoint(
      cloudIcon(), QStringLiteral("按需联网"),
      QStringLiteral("账号、AI 助手、意见反馈、在线地图和地名查询会联网处理必要信息。"),
      t.secondary, dark, body));
  col->addWidget(
      consentPoint(keyIcon(), QStringLiteral("权限可控"),
                   QStringLiteral("设备权限只会在您主动使用对应功能时申请，可在系统设置中管理。"),
                   t.success, dark, body));
  auto* rule = new QFrame(body);
  rule->setFrameShape(QFrame::HLine);
  rule->setStyleSheet(QStringLiteral("color: %1;").arg(t.divider.name()));
  col->addWidget(rule);
  auto* full = new QLabel(QStringLiteral("完整条款"), body);
  setAppTextStyle(full, AppTextStyle::labelMedium);
  setAppTextColor(full, AppColorRole::textMuted);
  col->addWidget(full);
  _tiles = new QBoxLayout(QBoxLayout::LeftToRight);
  _tiles->setSpacing(10);
  _privacyTile =
      documentTile(QStringLiteral("《隐私政策》"), QStringLiteral("consentDocPrivacy"), body);
  _agreementTile =
      documentTile(QStringLiteral("《用户服务协议》"), QStringLiteral("consentDocAgreement"), body);
  connect(_privacyTile, &QPushButton::clicked, this,
          [this] { _openDocument(PublicDocumentType::privacyPolicy); });
  connect(_agreementTile, &QPushButton::clicked, this,
          [this] { _openDocument(PublicDocumentType::userServiceAgreement); });
  _tiles->addWidget(_privacyTile, 1);
  _tiles->addWidget(_agreementTile, 1);
  col->addLayout(_tiles);
  _errorHolder = new QWidget(body);
  auto* eh = new QVBoxLayout(_errorHolder);
  eh->setContentsMargins(0, 0, 0, 0);
  col->addWidget(_errorHolder);
  return body;
}

QWidget* PrivacyConsentGate::_buildFooter() {
  auto* footer = new QWidget(_cardHolder);
  _footer = new QBoxLayout(QBoxLayout::LeftToRight, footer);
  _footer->setContentsMargins(22, 12, 22, 20);
  _footer->setSpacing(10);
  _note = new QWidget(footer);
  auto* noteRow = new QHBoxLayout(_note);
  noteRow->setContentsMargins(0, 0, 0, 0);
  noteRow->setSpacing(6);
  noteRow->addWidget(
      new AppIcon(AppIcons::infoCircle(), 16, std::nullopt, kAppIconStrokeWidth, _note), 0,
      Qt::AlignTop);
  auto* noteText =
      new QLabel(QStringLiteral("同意后可在「设置 → 撤回隐私同意」中随时撤回。"), _note);
  noteText->setWordWrap(true);
  setAppTextStyle(noteText, AppTextStyle::bodySmall);
  setAppTextColor(noteText, AppColorRole::textMuted);
  noteRow->addWidget(noteText, 1);

  _declineButton = new QPushButton(QStringLiteral("不同意并退出"), footer);
  _declineButton->setObjectName(QStringLiteral("consentDecline"));
  _declineButton->setFixedHeight(42);
  connect(_declineButton, &QPushButton::clicked, this, [this] { _decline(); });

  const AppWorkbenchTheme& t = AppWorkbenchTheme::of(this);
  _acceptButton = new QPushButton(QStringLiteral("同意并继续"), footer);
  _acceptButton->setObjectName(QStringLiteral("consentAccept"));
  _acceptButton->setFixedHeight(42);
  _acceptButton->setDefault(true);
  _acceptButton->setIcon(appQIcon(checkIcon(), 16, Qt::white));
  _acceptButton->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                     " border-radius: 8px; padding: 0 18px; }"
                     "QPushButton:disabled { background: %2; }")
          .arg(t.primary.name(), appColorAt(t.primary, 0.6).name(QColor::HexArgb)));
  auto* spinRow = new QHBoxLayout(_acceptButton);
  spinRow->setContentsMargins(12, 0, 0, 0);
  _acceptSpinner = new AppSpinner(16, 2, QColor(Qt::white), _acceptButton);
  spinRow->addWidget(_acceptSpinner, 0, Qt::AlignVCenter);
  spinRow->addStretch(1);
  connect(_acceptButton, &QPushButton::clicked, this, [this] { _accept(); });
  return footer;
}

void PrivacyConsentGate::_layoutFor(bool compact) {
  _compact = compact;
  QFont f = _heading->font();
  f.setBold(true);
  f.setPixelSize(compact ? 20 : 24);
  _heading->setFont(f);
  _heading->setStyleSheet(QStringLiteral("color: white;"));
  _shield->setVisible(!compact);
  _tiles->setDirection(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  while (_footer->count() > 0) delete _footer->takeAt(0);
  if (compact) {
    _footer->setDirection(QBoxLayout::TopToBottom);
    _footer->addWidget(_note);
    _footer->addWidget(_acceptButton);
    _footer->addWidget(_declineButton);
  } else {
    _footer->setDirection(QBoxLayout::LeftToRight);
    _footer->addWidget(_note, 1);
    _footer->addWidget(_declineButton);
    _footer->addWidget(_acceptButton);
  }
  if (auto* holder = _cardHolder->layout())
    holder->setContentsMargins(compact ? 12 : 32, compact ? 16 : 32, compact ? 12 : 32,
                               compact ? 16 : 32);
  if (auto* card = _cardHolder->findChild<ConsentCard*>()) card->radius = compact ? 16 : 18;
  if (auto* band = _cardHolder->findChild<HeaderBand*>()) band->radius = compact ? 16 : 18;
}

void PrivacyConsentGate::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = width() < kCompactWidth;
  if (compact != _compact) _layoutFor(compact);
  if (_withdrawBanner) {
    const int w = std::min(620, width() - 32);
    _withdrawBanner->setGeometry((width() - w) / 2, 16, w,
                                 _withdrawBanner->heightForWidth(w) > 0
                                     ? _withdrawBanner->heightForWidth(w)
                                     : _withdrawBanner->sizeHint().height());
  }
}

void PrivacyConsentGate::_sync() {
  if (_accepted) {
    if (!_home && _homeBuilder) {
      _home = _homeBuilder([self = QPointer<PrivacyConsentGate>(this)]() -> QFuture<void> {
        if (!self) return QtFuture::makeReadyFuture();
        return self->_withdraw();
      });
      if (_home) _stack->addWidget(_home);
    }
    if (_home) _stack->setCurrentWidget(_home);
  } else {
    _stack->setCurrentWidget(_consent);
    if (_home) {
      // The home and everything under it goes; later, since a dialog of the home may be the
      // one that asked for this.
      QWidget* home = _home;
      _home = nullptr;
      _stack->removeWidget(home);
      home->hide();
      home->deleteLater();
    }
  }
  _privacyTile->setEnabled(!_busy);
  _agreementTile->setEnabled(!_busy);
  _acceptButton->setEnabled(!_busy);
  _declineButton->setEnabled(!_busy);
  _acceptButton->setText(_busy ? QStringLiteral("处理中...") : QStringLiteral("同意并继续"));
  _acceptButton->setIcon(_busy ? QIcon() : appQIcon(checkIcon(), 16, Qt::white));
  _acceptSpinner->setVisible(_busy);

  const QString wanted = _error.value_or(QString());
  if (!_error && _errorBanner) {
    delete _errorBanner;
    _errorBanner = nullptr;
  } else if (_error && (!_errorBanner || _errorBanner->messageLabel()->text() != wanted)) {
    delete _errorBanner;
    _errorBanner = new AppMessageBanner(AppFeedbackTone::danger, QString(), wanted, QString(),
                                        nullptr, _errorHolder);
    _errorBanner->setObjectName(QStringLiteral("privacyConsentError"));
    _errorHolder->layout()->addWidget(_errorBanner);
  }

  if (!_withdrawError || !_accepted) {
    if (_withdrawBanner) _withdrawBanner->deleteLater();
    _withdrawBanner = nullptr;
  } else if (!_withdrawBanner) {
    _withdrawBanner = new AppMessageBanner(
        AppFeedbackTone::danger, QString(), *_withdrawError, QStringLiteral("关闭"),
        [self = QPointer<PrivacyConsentGate>(this)] {
          if (!self) return;
          self->_withdrawError.reset();
          self->_sync();
        },
        this);
    _withdrawBanner->setObjectName(QStringLiteral("privacyWithdrawError"));
    _withdrawBanner->show();
    _withdrawBanner->raise();
    QResizeEvent again(size(), size());
    resizeEvent(&again);
  }
}

void PrivacyConsentGate::_openDocument(PublicDocumentType type) {
  if (_busy || !_openDocumentFn) return;
  _openDocumentFn(this, type);
}

void PrivacyConsentGate::_accept() {
  if (_busy) return;
  _busy = true;
  _error.reset();
  _sync();
  QFuture<void> stored;
  try {
    stored = _onConsentChanged ? _onConsentChanged(true) : QtFuture::makeReadyFuture();
  } catch (...) {
    stored = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  QPointer<PrivacyConsentGate> self(this);
  whenFinished(stored, this, [self](QFuture<void> f) {
    if (!self) return;
    bool ok = true;
    try {
      f.waitForFinished();
      ok = !f.isCanceled();
    } catch (...) {
      ok = false;
    }
    self->_busy = false;
    if (ok) {
      self->_accepted = true;
    } else {
      self->_error = QStringLiteral("同意状态保存失败，请重试。");
    }
    self->_sync();
    if (ok) emit self->acceptedChanged(true);
  });
}

void PrivacyConsentGate::_decline() {
  if (_busy) return;
  _busy = true;
  _error.reset();
  _sync();
  QFuture<void> exiting;
  try {
    exiting = _onExit ? _onExit() : QtFuture::makeReadyFuture();
  } catch (...) {
    exiting = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  QPointer<PrivacyConsentGate> self(this);
  whenFinished(exiting, this, [self](QFuture<void> f) {
    if (!self) return;
    self->_busy = false;
    try {
      f.waitForFinished();
    } catch (...) {
      self->_error = QStringLiteral("无法退出应用，请重试。");
    }
    self->_sync();
  });
}

QFuture<void> PrivacyConsentGate::_withdraw() {
  Completer<void> done;
  if (_withdrawError) {
    _withdrawError.reset();
    _sync();
  }
  QFuture<void> stored;
  try {
    stored = _onConsentChanged ? _onConsentChanged(false) : QtFuture::makeReadyFuture();
  } catch (...) {
    stored = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  QPointer<PrivacyConsentGate> self(this);
  whenFinished(stored, this, [self, done](QFuture<void> f) {
    if (!self) {
      done.complete();
      return;
    }
    try {
      f.waitForFinished();
      if (f.isCanceled()) throw std::runtime_error("cancelled");
    } catch (...) {
      self->_withdrawError = QStringLiteral("撤回失败，请重试。");
      self->_sync();
      done.complete();
      return;
    }
    self->_accepted = false;
    self->_busy = true;
    self->_error.reset();
    self->_sync();
    emit self->acceptedChanged(false);
    QFuture<void> exiting;
    try {
      exiting = self->_onExit ? self->_onExit() : QtFuture::makeReadyFuture();
    } catch (...) {
      exiting = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    whenFinished(exiting, self.data(), [self, done](QFuture<void> e) {
      if (self) {
        self->_busy = false;
        try {
          e.waitForFinished();
        } catch (...) {
          self->_error = QStringLiteral("无法退出应用，请重试。");
        }
        self->_sync();
      }
      done.complete();
    });
  });
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("privacy_consent_gate", {{"shieldGlyph", &shieldGlyph},
                                                                    {"laptopIcon", &laptopIcon},
                                                                    {"cloudIcon", &cloudIcon},
                                                                    {"keyIcon", &keyIcon},
                                                                    {"documentIcon", &documentIcon},
                                                                    {"arrowIcon", &arrowIcon},
                                                                    {"checkIcon", &checkIcon}});
}  // namespace

}  // namespace terrakit
