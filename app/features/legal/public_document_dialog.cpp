#include "features/legal/public_document_dialog.h"

#include "core/theme/app_workbench_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

PublicDocumentDialog::PublicDocumentDialog(PublicDocumentType type, QWidget* parent)
    : AppDialog(parent), _type(type) {
  setObjectName(QStringLiteral("publicDocumentDialog"));
  setWindowTitle(publicDocumentTitle(type));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(publicDocumentTitle(type), this);
  QFont f = title->font();
  f.setBold(true);
  f.setPixelSize(16);
  title->setFont(f);
  header->addWidget(title, 1);
  col->addLayout(header);
  _body = new QLabel(QStringLiteral("请先配置服务地址。"), this);
  _body->setObjectName(QStringLiteral("publicDocumentBody"));
  _body->setAlignment(Qt::AlignCenter);
  _body->setMinimumSize(360, 120);
  _body->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
  col->addWidget(_body, 1);
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(close);
  col->addLayout(footer);
}

QString PublicDocumentDialog::bodyText() const { return _body->text(); }

QFuture<void> showPublicDocumentDialog(QWidget* context, PublicDocumentType type) {
  Completer<void> done;
  auto* dialog = new PublicDocumentDialog(type, context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog, [done] { done.complete(); });
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog, true);
  return done.future();
}

}  // namespace terrakit
