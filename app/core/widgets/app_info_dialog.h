#pragma once
// The information dialogs of layers (tiles, rasters): an icon beside the title, label/value
// rows and "关闭".
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace terrakit {

// One label/value row: the label in a grey column 72 px wide, the value in semi-bold and
// selectable. Its text takes the body size of the metrics around it once it is placed.
class AppInfoRow : public QWidget {
  Q_OBJECT
public:
  AppInfoRow(const QString& label, const QString& value, QWidget* parent = nullptr);

  QLabel* labelLabel() const { return _label; }
  QLabel* valueLabel() const { return _value; }

protected:
  bool event(QEvent* e) override;

private:
  void applyMetrics();

  QLabel* _label;
  QLabel* _value;
};

// The dialog; `rows` are taken over. It deletes itself when closed.
class AppInfoDialog : public AppDialog {
  Q_OBJECT
public:
  AppInfoDialog(const AppIconDescription& icon, const QString& title, const QList<QWidget*>& rows,
                QWidget* parent);
};

}  // namespace terrakit
