#include "main/home_shell.h"

#include <QLabel>
#include <QVBoxLayout>

namespace terrakit {

HomeShell::HomeShell(HomeShellArgs args, QWidget* parent) : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("homeShell"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto* placeholder = new QLabel(QStringLiteral("Terrakit"), this);
  placeholder->setAlignment(Qt::AlignCenter);
  col->addWidget(placeholder);
}

}  // namespace terrakit
