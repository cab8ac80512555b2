/*
 * Builds a small information dialog: a heading with an icon, the caller's rows, and a button that
 * closes it. Rows choose their font size from the metrics around them, so they measure again
 * whenever they are placed under another parent or shown.
 */
#include "core/widgets/app_info_dialog.h"

#include "core/theme/app_ui_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace terrakit {

namespace {
constexpr QRgb kIconBlue = 0xFF0B63F6;
constexpr QRgb kLabelGrey = 0xFF667085;
constexpr int kLabelWidth = 72;
}  // namespace

// The label column has a fixed width, so values line up from row to row; the value takes the
// remaining width and wraps.
AppInfoRow::AppInfoRow(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("infoRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(0);
  _label = new QLabel(label, this);
  _label->setObjectName(QStringLiteral("infoRowLabel"));
  _label->setFixedWidth(kLabelWidth);
  _label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette grey = _label->palette();
  grey.setColor(QPalette::WindowText, QColor::fromRgba(kLabelGrey));
  _label->setPalette(grey);
  _value = new QLabel(value, this);
  _value->setObjectName(QStringLiteral("infoRowValue"));
  _value->setWordWrap(true);
  _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(_label, 0, Qt::AlignTop);
  row->addWidget(_value, 1);
  applyMetrics();
}

// A row is usually built before it has its final parent, so the size found in the constructor may
// not be the one that applies in the dialog.
bool AppInfoRow::event(QEvent* e) {
  if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) applyMetrics();
  return QWidget::event(e);
}

void AppInfoRow::applyMetrics() {
  const double size = uiMetrics(this).bodyFontSize;
  QFont f = font();
  // Pixel sizes are whole numbers: 13.5 becomes 14.
  f.setPixelSize(int(std::lround(size)));
  _label->setFont(f);
  // Must follow the label's setFont, since both labels share `f` and only the value is semi-bold.
  f.setWeight(QFont::DemiBold);
  _value->setFont(f);
}

AppInfoDialog::AppInfoDialog(const AppIconDescription& icon, const QString& title,
                             const QList<QWidget*>& rows, QWidget* parent)
    : AppDialog(parent) {
  // The dialog has to be created with new, and a pointer to it must not be used after closing.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 16);
  col->setSpacing(12);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(new AppIcon(icon, 20, QColor::fromRgba(kIconBlue), kAppIconStrokeWidth, this));
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("infoDialogTitle"));
  QFont bold = titleLabel->font();
  bold.setWeight(QFont::DemiBold);
  titleLabel->setFont(bold);
  head->addWidget(titleLabel, 1);
  col->addLayout(head);
  auto* body = new QVBoxLayout;
  body->setSpacing(0);
  for (QWidget* r : rows) body->addWidget(r);
  // The rows become children of the dialog here, when their layout joins one that already belongs
  // to it. That parent change also makes each AppInfoRow measure its font again.
  col->addLayout(body);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("infoDialogClose"));
  // Lets Enter close the dialog.
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(close);
  col->addLayout(foot);
  setMinimumWidth(320);
}

}  // namespace terrakit
