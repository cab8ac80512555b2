/*
 * Builds a modal form from the current check parameters and turns what was typed back into
 * parameters. The six fields come from one table, and their texts travel as a list in table order
 * to the reader, which finds each parameter by its position. Saving and starting share one path
 * and differ only in a flag. The result arrives through a future, so the state the buttons write
 * is shared with the callback that reads it when the dialog closes.
 */
#include "features/topology/topology_parameters_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "features/topology/topology_detect_dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>

namespace terrakit {

TopologyCheckParameters readTopologyParameters(const QStringList& t) {
  // Past the end of a short list this gives an empty text, so the reader needs no length check and
  // those parameters take their fallbacks.
  const auto at = [&t](qsizetype i) { return i < t.size() ? t[i] : QString(); };
  TopologyCheckParameters p;
  // Positions 0 to 5 follow the order of the fields table in the dialog below; moving a row there
  // without moving its index here would swap parameters silently.
  p.gapTolerance = topologyDecimalOr(at(0), 0.5);
  p.gapMinArea = topologyDecimalOr(at(1), 0);
  p.gapMinWidthMm = topologyDecimalOr(at(2), 0);
  // Left empty, the minimum overlap area means no minimum rather than its starting value.
  p.overlapMinArea = topologyDecimalOr(at(3), 0);
  p.spikeAngle = topologyDecimalOr(at(4), 1);
  p.spikeMinLength = topologyDecimalOr(at(5), 0.5);
  return p;
}

QFuture<std::optional<TopologyParametersChoice>> showTopologyParametersDialog(
    QWidget* parent, const QString& layerName, const TopologyCheckParameters& current) {
  using Answer = std::optional<TopologyParametersChoice>;
  // Without a parent no dialog is made: the caller gets a finished future holding no choice, the
  // same as after a cancel.
  if (!parent) return QtFuture::makeReadyFuture(Answer());
  auto* dialog = new AppDialog(parent);
  dialog->setObjectName(QStringLiteral("topologyParametersDialog"));
  dialog->setWindowTitle(QStringLiteral("检测参数"));
  dialog->setFixedWidth(kTopologyParametersDialogWidth);
  // The scope line and the hint wrap at this width: the dialog takes the height they need.
  dialog->setHeightFollowsContent();
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 14);
  col->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("检测参数"), dialog);
  setAppTextStyle(title, AppTextStyle::titleSmall);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  col->addWidget(title);
  auto* scope =
      new QLabel(QStringLiteral("检测范围：当前图层「") + layerName + QStringLiteral("」"), dialog);
  scope->setObjectName(QStringLiteral("topologyParametersScope"));
  // A layer name is free text; as plain text, a name such as <b>A</b> is shown literally instead
  // of being read as markup.
  scope->setTextFormat(Qt::PlainText);
  scope->setWordWrap(true);
  setAppTextStyle(scope, AppTextStyle::bodySmall);
  col->addWidget(scope);

  // The key becomes the edit's object name and the label serves as both caption and accessible
  // name. The order is the contract with readTopologyParameters.
  const struct {
    const char* key;
    const char* label;
    QString shown;
  } fields[] = {
      {"topoParamGapTolerance", "缝隙容差（m）",
       topologyDecimalText(current.gapTolerance.value_or(0.5))},
      {"topoParamGapMinArea", "最小面积（m²）", topologyDecimalText(current.gapMinArea)},
      {"topoParamGapMinWidth", "缝隙最小宽度（mm）", topologyDecimalText(current.gapMinWidthMm)},
      {"topoParamOverlapMinArea", "重叠最小面积（m²）",
       topologyDecimalText(current.overlapMinArea)},
      {"topoParamSpikeAngle", "突刺角度（°）", topologyDecimalText(current.spikeAngle)},
      {"topoParamSpikeMinLength", "突刺最小长度（m）", topologyDecimalText(current.spikeMinLength)},
  };
  QList<QLineEdit*> edits;
  QHBoxLayout* line = nullptr;
  for (const auto& f : fields) {
    // An even count of edits so far opens a new line: with six fields that happens at 0, 2 and 4,
    // giving three lines of two.
    if (edits.size() % 2 == 0) {
      line = new QHBoxLayout;
      line->setSpacing(10);
      col->addLayout(line);
    }
    // The label sits with the field in its outlined border, wrapping where the half row is
    // too narrow for it (large text) rather than being cut as a box's title would be.
    auto* box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("topoParamBox"));
    // The id selector keeps the border on the box itself; a rule without it would also frame the
    // caption and the edit inside.
    box->setStyleSheet(QStringLiteral("#topoParamBox{border:1px solid %1;border-radius:8px;}")
                           .arg(AppWorkbenchTheme::of(parent).border.name()));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(8, 4, 8, 4);
    inner->setSpacing(0);
    auto* caption = new QLabel(QString::fromUtf8(f.label), box);
    caption->setWordWrap(true);
    setAppTextStyle(caption, AppTextStyle::bodySmall);
    setAppTextColor(caption, AppColorRole::textMuted);
    inner->addWidget(caption);
    auto* edit = new QLineEdit(f.shown, box);
    edit->setObjectName(QString::fromLatin1(f.key));
    edit->setAccessibleName(QString::fromUtf8(f.label));
    edit->setFrame(false);
    // Only a hint to on-screen keyboards, not a validator: other text can still be typed, and the
    // reader's fallbacks deal with it.
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    inner->addWidget(edit);
    line->addWidget(box, 1);
    edits << edit;
  }

  auto* hint = new QLabel(
      QStringLiteral("缝隙最小宽度按毫米录入，检测时会自动按当前图层坐标口径换算。"), dialog);
  hint->setObjectName(QStringLiteral("topologyDialogHint"));
  hint->setWordWrap(true);
  setAppTextStyle(hint, AppTextStyle::bodySmall);
  setAppTextColor(hint, AppColorRole::textMuted);
  col->addWidget(hint);

  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
  cancel->setObjectName(QStringLiteral("topologyParamsCancel"));
  auto* save = new QPushButton(QStringLiteral("保存参数"), dialog);
  save->setObjectName(QStringLiteral("topologyParamsSave"));
  auto* start = new QPushButton(QStringLiteral("开始质检"), dialog);
  start->setObjectName(QStringLiteral("topologyParamsStart"));
  // Enter in a field therefore starts the check rather than just saving.
  start->setDefault(true);
  setAppButtonKind(start, AppButtonKind::filled);
  row->addWidget(cancel);
  row->addWidget(save);
  row->addWidget(start);
  col->addLayout(row);

  // Held by shared pointer because this function returns while the dialog is still open.
  auto answer = std::make_shared<Answer>();
  // The answer is stored before accept(), because closing the dialog is what leads to its being
  // read.
  const auto finishWith = [dialog, edits, answer](bool startCheck) {
    QStringList texts;
    for (QLineEdit* e : edits) texts << e->text();
    *answer = TopologyParametersChoice{readTopologyParameters(texts), startCheck};
    dialog->accept();
  };
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(save, &QPushButton::clicked, dialog, [finishWith] { finishWith(false); });
  QObject::connect(start, &QPushButton::clicked, dialog, [finishWith] { finishWith(true); });
  // Any code but Accepted gives no choice, so cancelling and dismissing look alike to the caller.
  return openAppModalForAnswer<Answer>(
      dialog, [answer](int code) { return code == QDialog::Accepted ? *answer : Answer(); },
      Answer());
}

}  // namespace terrakit
