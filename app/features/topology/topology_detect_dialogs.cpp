/*
 * Builds the small modal forms that collect detection thresholds and hands the numbers back
 * through a QFuture. The three show functions only describe rows of fields, a hint and a reader;
 * openDetectDialog() makes the widgets, keeps the texts when the start button is pressed and runs
 * the reader on them afterwards. Texts reach the reader by position, so a change to a row's fields
 * needs the same change to the reader's indices.
 */
#include "features/topology/topology_detect_dialogs.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

namespace terrakit {

namespace {

// One input: `label` is also the field's accessible name, and `shown` is the text it starts with.
struct Field {
  QString objectName;
  QString label;
  QString shown;
};

// The dialog's frame: title, fields (`rows` of one or two fields side by side), hint, buttons.
// `read` turns the field texts into the answer on "开始检测".
template <typename T>
QFuture<std::optional<T>> openDetectDialog(QWidget* parent, const QString& objectName,
                                           const QString& title, const QList<QList<Field>>& rows,
                                           const QString& hint,
                                           std::function<T(const QStringList&)> read) {
  // Without a parent no dialog opens, and the caller gets a finished future that reads just like a
  // cancelled one.
  if (!parent) return QtFuture::makeReadyFuture(std::optional<T>());
  auto* dialog = new AppDialog(parent);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setFixedWidth(kTopologyDialogWidth);
  // The labels and the hint wrap at this width: the dialog takes the height they need then.
  dialog->setHeightFollowsContent();
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 14);
  col->setSpacing(10);
  auto* heading = new QLabel(title, dialog);
  setAppTextStyle(heading, AppTextStyle::titleSmall);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  col->addWidget(heading);

  // Filled row by row, left to right, which fixes the index of each text: in the gap dialog 0 is
  // the tolerance, 1 the area and 2 the width.
  QList<QLineEdit*> edits;
  for (const QList<Field>& row : rows) {
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    for (const Field& f : row) {
      auto* cell = new QVBoxLayout;
      cell->setSpacing(4);
      auto* label = new QLabel(f.label, dialog);
      label->setWordWrap(true);
      setAppTextStyle(label, AppTextStyle::bodySmall);
      auto* edit = new QLineEdit(f.shown, dialog);
      edit->setObjectName(f.objectName);
      edit->setAccessibleName(f.label);
      // Only a hint to input methods: other text can still be entered, and the reader deals with
      // it later.
      edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
      cell->addWidget(label);
      cell->addWidget(edit);
      // Equal stretch lets two fields in a row share the width evenly.
      line->addLayout(cell, 1);
      edits << edit;
    }
    col->addLayout(line);
  }

  auto* hintLabel = new QLabel(hint, dialog);
  hintLabel->setObjectName(QStringLiteral("topologyDialogHint"));
  hintLabel->setWordWrap(true);
  hintLabel->setTextFormat(Qt::PlainText);
  setAppTextStyle(hintLabel, AppTextStyle::bodySmall);
  setAppTextColor(hintLabel, AppColorRole::textMuted);
  col->addWidget(hintLabel);

  const AppDialogActions actions = appDialogActions(dialog, QStringLiteral("开始检测"));
  actions.confirm->setObjectName(QStringLiteral("topologyDetectStart"));
  actions.cancel->setObjectName(QStringLiteral("topologyDetectCancel"));
  col->addLayout(actions.row);

  // The texts are taken when "开始检测" is pressed; the dialog is gone by the time it answers.
  auto texts = std::make_shared<std::optional<QStringList>>();
  QObject::connect(actions.confirm, &QPushButton::clicked, dialog, [dialog, edits, texts] {
    // The texts are stored before accept() because the answer callback needs them and can no
    // longer ask the fields.
    QStringList values;
    for (QLineEdit* e : edits) values << e->text();
    *texts = values;
    dialog->accept();
  });
  if (!edits.isEmpty()) {
    QPointer<QLineEdit> first(edits.first());
    // Runs from the event loop, after this function has handed the dialog over. The field is also
    // the timer's context, so nothing fires if it is destroyed first.
    QTimer::singleShot(0, first, [first] {
      if (first) first->setFocus();
    });
  }
  return openAppModalForAnswer<std::optional<T>>(
      dialog,
      [texts, read](int code) -> std::optional<T> {
        // Both conditions count: a dialog accepted without a click on the start button has stored
        // no texts and answers nothing.
        if (code != QDialog::Accepted || !*texts) return std::nullopt;
        return read(**texts);
      },
      std::optional<T>());
}

}  // namespace

// The 'f' format keeps exponents out of the field: 0.0000001 is not shown as 1e-07. A whole number
// gets its point added, so 1 becomes "1.0", while "nan" and "inf" stay as they are.
QString topologyDecimalText(double value) {
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !text.contains(u'.')) text += QStringLiteral(".0");
  return text;
}

// Reads in the C locale whatever the user's is, so "0.5" is a number but "0,5" gives the fallback,
// as does an empty field.
double topologyDecimalOr(const QString& text, double fallback) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  // "nan" and "inf" read as numbers here but are no threshold.
  return ok && std::isfinite(v) ? v : fallback;
}

// An unset tolerance marks the first use: 0.5 and "0.01" are then offered and `minAreaM2` is not
// shown. `minWidthMm` is shown either way.
QFuture<std::optional<GapDetectParams>> showDetectGapsDialog(QWidget* parent,
                                                             std::optional<double> toleranceM,
                                                             double minAreaM2, double minWidthMm) {
  const QString hint = QStringLiteral(
      "只报告\"宽度 ≤ 容差\"的细长缝隙；面积/宽度小于下限的发丝级"
      "微缝（亚毫米数字化裂缝，肉眼不可见）将被忽略。");
  return openDetectDialog<GapDetectParams>(
      parent, QStringLiteral("topologyGapDialog"), QStringLiteral("缝隙检测"),
      {{{QStringLiteral("topoGapTolerance"), QStringLiteral("检测容差 / 最大宽度（m）"),
         topologyDecimalText(toleranceM.value_or(0.5))}},
       {{QStringLiteral("topoGapMinArea"), QStringLiteral("最小面积(m²,0不限)"),
         toleranceM ? topologyDecimalText(minAreaM2) : QStringLiteral("0.01")},
        {QStringLiteral("topoGapMinWidth"), QStringLiteral("最小宽度(mm,0不限)"),
         topologyDecimalText(minWidthMm)}}},
      hint, [](const QStringList& t) {
        // The fallbacks are fixed, not the values first shown: a cleared area field gives 0, which
        // means no limit, even where "0.01" was offered.
        return GapDetectParams{topologyDecimalOr(t[0], 0.5), topologyDecimalOr(t[1], 0),
                               topologyDecimalOr(t[2], 0)};
      });
}

// Two answers must be kept apart: 0 means detect without a limit, and an empty optional means the
// user backed out.
QFuture<std::optional<double>> showDetectOverlapsDialog(QWidget* parent, double minAreaM2) {
  return openDetectDialog<double>(
      parent, QStringLiteral("topologyOverlapDialog"), QStringLiteral("重叠检测"),
      {{{QStringLiteral("topoOverlapMinArea"), QStringLiteral("最小面积（m²，0=不限）"),
         topologyDecimalText(minAreaM2)}}},
      QStringLiteral("面积小于此值的碎屑重叠（共享边轻微交叉产生的数字化噪声）将被忽略。"),
      [](const QStringList& t) { return topologyDecimalOr(t[0], 0); });
}

QFuture<std::optional<SpikeDetectParams>> showDetectSpikesDialog(QWidget* parent, double angleDeg,
                                                                 double minLengthM) {
  return openDetectDialog<SpikeDetectParams>(
      parent, QStringLiteral("topologySpikeDialog"), QStringLiteral("突刺/细长条检测"),
      {{{QStringLiteral("topoSpikeAngle"), QStringLiteral("角度阈值（°）"),
         topologyDecimalText(angleDeg)},
        {QStringLiteral("topoSpikeMinLength"), QStringLiteral("最小长度（m）"),
         topologyDecimalText(minLengthM)}}},
      QStringLiteral(
          "检测两类边界异常：Spike（单顶点尖刺，夹角小于阈值且突出长度达标）与 "
          "Sliver（两壁平行贴合的细长突出/天线）。阈值 1° 只抓真突刺，调大可抓可疑锐角。"),
      [](const QStringList& t) {
        // An unreadable angle gives 1 and an unreadable length 0.5, whatever values the dialog
        // opened with.
        return SpikeDetectParams{topologyDecimalOr(t[0], 1), topologyDecimalOr(t[1], 0.5)};
      });
}

}  // namespace terrakit
