/*
 * Two modal dialogs ask how gaps or kinks are to be repaired, both built from the same headings,
 * hints and tappable strategy rows. A tap on a row writes its index into a shared integer and
 * updates the marks of the whole group. The confirm button turns that index, and for gaps the
 * typed limits, into the answer and then accepts the dialog. The answer is read only after
 * acceptance, so every other way of closing gives none.
 */
#include "features/topology/topology_repair_dialogs.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_dialogs.h"
#include "features/topology/topology_detect_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace terrakit {

namespace {

constexpr QRgb kChosenRing = 0xFF0B63F6;
constexpr QRgb kIdleRing = 0xFF98A2B3;

struct Choice {
  QString name;
  QString description;
};

// With semiBold set it makes a section heading, otherwise the heavier dialog title. The weight is
// set on the font after the text style, because it starts from the font that the style left on the
// label.
QLabel* headingOf(const QString& text, QWidget* parent, bool semiBold) {
  auto* label = new QLabel(text, parent);
  setAppTextStyle(label, semiBold ? AppTextStyle::labelLarge : AppTextStyle::titleSmall);
  QFont f = label->font();
  if (semiBold) {
    f.setWeight(QFont::DemiBold);
  } else {
    f.setBold(true);
  }
  label->setFont(f);
  return label;
}

QLabel* greyHint(const QString& text, QWidget* parent) {
  auto* hint = new QLabel(text, parent);
  hint->setObjectName(QStringLiteral("topologyDialogHint"));
  hint->setWordWrap(true);
  hint->setTextFormat(Qt::PlainText);
  setAppTextStyle(hint, AppTextStyle::bodySmall);
  setAppTextColor(hint, AppColorRole::textMuted);
  return hint;
}

// The strategy rows under `col`; `chosen` follows the taps. Answers the rows in order.
QList<TopologyChoiceRow*> addChoices(QVBoxLayout* col, QWidget* parent,
                                     const QList<Choice>& choices, std::shared_ptr<int> chosen) {
  // Shared by the callbacks of all rows, so that a tap also reaches rows added after the tapped
  // one. It holds plain pointers; the rows themselves belong to their parent widget.
  auto rows = std::make_shared<QList<TopologyChoiceRow*>>();
  for (qsizetype i = 0; i < choices.size(); ++i) {
    auto* row = new TopologyChoiceRow(
        choices[i].name, choices[i].description,
        [rows, chosen, i] {
          *chosen = int(i);
          // Makes the choice exclusive: tapping row 2 of three sets rows 0 and 1 to false and row
          // 2 to true, and only rows whose state changes repaint.
          for (qsizetype k = 0; k < rows->size(); ++k) (*rows)[k]->setChosen(k == i);
        },
        parent);
    row->setObjectName(QStringLiteral("topologyFixChoice%1").arg(i));
    // The starting mark comes from the caller's index, so that must be set before the rows are
    // made.
    row->setChosen(i == *chosen);
    *rows << row;
    col->addWidget(row);
  }
  return *rows;
}

QLineEdit* fieldIn(QVBoxLayout* cell, QWidget* parent, const QString& objectName,
                   const QString& label, const QString& shown) {
  auto* caption = new QLabel(label, parent);
  caption->setWordWrap(true);
  setAppTextStyle(caption, AppTextStyle::bodySmall);
  auto* edit = new QLineEdit(shown, parent);
  edit->setObjectName(objectName);
  // The caption is a separate label with no buddy link, so the edit carries the same text itself
  // for screen readers.
  edit->setAccessibleName(label);
  edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  cell->addWidget(caption);
  cell->addWidget(edit);
  return edit;
}

}  // namespace

TopologyChoiceRow::TopologyChoiceRow(const QString& name, const QString& description,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  // The left margin leaves room for the painted ring: centred at 17 with radius 8 and a pen 2
  // wide, it ends at 26, which leaves 8 pixels before the text at 34.
  row->setContentsMargins(34, 6, 8, 6);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* title = new QLabel(name, this);
  title->setObjectName(QStringLiteral("choiceName"));
  setAppTextStyle(title, AppTextStyle::bodyMedium);
  auto* sub = new QLabel(description, this);
  sub->setObjectName(QStringLiteral("choiceDescription"));
  sub->setWordWrap(true);
  setAppTextStyle(sub, AppTextStyle::bodySmall);
  setAppTextColor(sub, AppColorRole::textMuted);
  text->addWidget(title);
  text->addWidget(sub);
  row->addLayout(text, 1);
}

// Changes only the mark and never calls the tap callback, so the group can update its rows from
// inside a tap without recursion.
void TopologyChoiceRow::setChosen(bool chosen) {
  if (_chosen == chosen) return;
  _chosen = chosen;
  update();
}

void TopologyChoiceRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ring = QColor::fromRgba(_chosen ? kChosenRing : kIdleRing);
  if (_chosen) {
    QColor tint = ring;
    tint.setAlphaF(0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  // The height is read on each paint, so the ring stays centred when a wrapped description makes
  // the row taller.
  const QPointF c(17, height() / 2.0);
  p.setPen(QPen(ring, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 8, 8);
  if (_chosen) {
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    p.drawEllipse(c, 4, 4);
  }
}

// Acts on the press, not the release. The row's labels don't handle mouse presses themselves, so a
// press on the text arrives here as well.
void TopologyChoiceRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && _onTap) _onTap();
}

QFuture<std::optional<FixGapsParams>> showFixGapsDialog(QWidget* parent,
                                                        std::optional<double> toleranceM) {
  // Without a parent the caller gets a finished future with no parameters, as if the dialog had
  // been cancelled.
  if (!parent) return QtFuture::makeReadyFuture(std::optional<FixGapsParams>());
  auto* dialog = new AppDialog(parent);
  dialog->setObjectName(QStringLiteral("topologyFixGapsDialog"));
  dialog->setWindowTitle(QStringLiteral("缝隙修复"));
  dialog->setFixedWidth(kFixGapsDialogWidth);
  // As high as the options need at this width; they scroll when the window is too low for
  // them, and the buttons stay in view.
  dialog->setHeightFollowsContent();
  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(0, 0, 0, 14);
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(20, 18, 20, 4);
  col->setSpacing(10);
  col->addWidget(headingOf(QStringLiteral("缝隙修复"), body, false));
  col->addWidget(headingOf(QStringLiteral("修复策略"), body, true));
  // The zero-based row index, shared by the rows and the confirm handler; 0 preselects the first
  // strategy.
  auto chosen = std::make_shared<int>(0);
  // The order of these rows is part of the result: the confirm handler derives the method number
  // from the position, so a new or moved row changes what is sent.
  addChoices(col, body,
             {{QStringLiteral("最近边法"), QStringLiteral("归属到共享边界最长的面")},
              {QStringLiteral("面积优先法"), QStringLiteral("归属到面积最小的相邻面")},
              {QStringLiteral("Snap容差法"), QStringLiteral("所有面扩展后重新分配")}},
             chosen);
  auto* pair = new QHBoxLayout;
  pair->setSpacing(10);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  QLineEdit* maxArea = fieldIn(left, body, QStringLiteral("topoFixMaxArea"),
                               QStringLiteral("最大面积(m²,0=不限)"), QStringLiteral("0"));
  // The field starts at 5, but an emptied one is read as 0, which lifts the width limit instead of
  // restoring the 5.
  QLineEdit* maxWidth = fieldIn(right, body, QStringLiteral("topoFixMaxWidth"),
                                QStringLiteral("最大宽度(m,0=不限)"), QStringLiteral("5"));
  pair->addLayout(left, 1);
  pair->addLayout(right, 1);
  col->addLayout(pair);
  auto* tolCell = new QVBoxLayout;
  // The caller's tolerance is only the starting text. With 2 passed in and the field then emptied,
  // the answer is 0.5, not 2.
  QLineEdit* tolerance =
      fieldIn(tolCell, body, QStringLiteral("topoFixTolerance"), QStringLiteral("容差(m)"),
              topologyDecimalText(toleranceM.value_or(0.5)));
  col->addLayout(tolCell);
  col->addWidget(
      greyHint(QStringLiteral("只修复面积和宽度均小于设定值的缝隙。设为 0 表示不限制。"), body));
  outer->addWidget(appBodyScrollArea(dialog, body), 1);

  const AppDialogActions actions = appDialogActions(dialog, QStringLiteral("开始修复"));
  actions.confirm->setObjectName(QStringLiteral("topologyFixStart"));
  actions.cancel->setObjectName(QStringLiteral("topologyFixCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(20, 0, 20, 0);
  buttons->addLayout(actions.row);
  outer->addLayout(buttons);

  auto answer = std::make_shared<std::optional<FixGapsParams>>();
  // Rows count from 0 and the methods from 1, so the third row, index 2, gives method 3. Texts are
  // read here, at the click, so the last edits count.
  QObject::connect(actions.confirm, &QPushButton::clicked, dialog,
                   [dialog, answer, chosen, maxArea, maxWidth, tolerance] {
                     *answer = FixGapsParams{*chosen + 1, topologyDecimalOr(maxArea->text(), 0),
                                             topologyDecimalOr(maxWidth->text(), 0),
                                             topologyDecimalOr(tolerance->text(), 0.5)};
                     dialog->accept();
                   });
  return openAppModalForAnswer<std::optional<FixGapsParams>>(
      dialog,
      [answer](int code) -> std::optional<FixGapsParams> {
        return code == QDialog::Accepted ? *answer : std::nullopt;
      },
      std::optional<FixGapsParams>());
}

// The answer has three states: none when the dialog was cancelled, false to keep all the pieces
// and true to keep only the largest. Callers must test for a value before using the flag.
QFuture<std::optional<bool>> showFixKinksDialog(QWidget* parent) {
  if (!parent) return QtFuture::makeReadyFuture(std::optional<bool>());
  auto* dialog = new AppDialog(parent);
  dialog->setObjectName(QStringLiteral("topologyFixKinksDialog"));
  dialog->setWindowTitle(QStringLiteral("扭结修复"));
  dialog->setFixedWidth(kFixKinksDialogWidth);
  // The strategies' descriptions and the hint wrap at this width: the dialog takes their
  // height.
  dialog->setHeightFollowsContent();
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 14);
  col->setSpacing(10);
  col->addWidget(headingOf(QStringLiteral("扭结修复"), dialog, false));
  col->addWidget(headingOf(QStringLiteral("修复策略"), dialog, true));
  auto chosen = std::make_shared<int>(0);
  // The confirm handler compares the index with 1, so keeping only the largest piece has to stay
  // the second row.
  addChoices(
      col, dialog,
      {{QStringLiteral("保留全部碎片"),
        QStringLiteral("蝴蝶结拆分为多部件（MultiPolygon），不丢失面积")},
       {QStringLiteral("只保留最大面"), QStringLiteral("丢弃拆分后的小碎片，适合明显误绘的小瓣")}},
      chosen);
  col->addWidget(greyHint(QStringLiteral("只处理存在自相交的要素，正常要素不会被改动。"), dialog));
  const AppDialogActions actions = appDialogActions(dialog, QStringLiteral("开始修复"));
  actions.confirm->setObjectName(QStringLiteral("topologyFixStart"));
  actions.cancel->setObjectName(QStringLiteral("topologyFixCancel"));
  col->addLayout(actions.row);

  auto answer = std::make_shared<std::optional<bool>>();
  // An untouched dialog confirms index 0 and so answers false, the choice that drops no area.
  QObject::connect(actions.confirm, &QPushButton::clicked, dialog, [dialog, answer, chosen] {
    *answer = *chosen == 1;
    dialog->accept();
  });
  return openAppModalForAnswer<std::optional<bool>>(
      dialog,
      [answer](int code) -> std::optional<bool> {
        // The stored flag counts only with an accepted close; otherwise the result is empty, which
        // is not the same as false.
        return code == QDialog::Accepted ? *answer : std::nullopt;
      },
      std::optional<bool>());
}

}  // namespace terrakit
